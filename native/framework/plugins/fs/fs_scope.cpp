/*
 * Decides whether a path lies in the allowed set. Entries and queries both pass through
 * canonical_path before they are compared, so matching is a plain comparison of path components.
 * Entries come from the constructor's patterns and later from allow; check walks them under the
 * same mutex and returns the canonical path, which callers should use in place of their own text.
 */
#include "framework/plugins/fs/fs_scope.h"

namespace zelk::plugins {

namespace fs = std::filesystem;

Result<fs::path> canonical_path(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return fail("invalid path");
  fs::path p(path);
  if (!p.is_absolute()) return fail("path must be absolute");
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) return fail(ec.message());
  return c;
}

namespace {
// True when `p` lies strictly below `base` (both canonical).
bool below(const fs::path& base, const fs::path& p) {
  // Compares whole components, not characters, so "/a/bc" is not below "/a/b".
  auto b = base.begin(), e = base.end();
  auto i = p.begin();
  for (; b != e; ++b, ++i) {
    if (i == p.end() || *i != *b) return false;
  }
  // Equal paths run out here and are not below; an empty component, left by a trailing slash, does
  // not count either.
  return i != p.end() && !(i->empty());
}
}  // namespace

FsScope::FsScope(const std::vector<std::string>& patterns, const fs::path& app_cache) {
  for (std::string p : patterns) {
    if (p.starts_with("$APPCACHE")) {
      if (app_cache.empty()) continue;  // no cache folder: the entry allows nothing
      p = app_cache.string() + p.substr(9);
    }
    Depth depth = Depth::Exact;
    if (p.ends_with("/**")) {
      depth = Depth::Recursive;
      p.resize(p.size() - 3);
    } else if (p.ends_with("/*")) {
      depth = Depth::Children;
      p.resize(p.size() - 2);
    }
    // A pattern that can't be made canonical, such as a relative one, is dropped and allows
    // nothing.
    if (auto c = canonical_path(p)) entries_.push_back({*c, depth});
  }
}

void FsScope::allow(const fs::path& path, Depth depth) {
  // Done before locking, so the mutex is not held during file-system work.
  auto c = canonical_path(path.string());
  if (!c) return;
  std::lock_guard lock(mutex_);
  entries_.push_back({*c, depth});
}

void FsScope::allow_picked(const fs::path& path, bool recursive) {
  std::error_code ec;
  bool dir = fs::is_directory(path, ec);
  allow(path, Depth::Exact);
  // A folder needs this second entry because Children and Recursive leave out the base itself.
  if (dir) allow(path, recursive ? Depth::Recursive : Depth::Children);
}

Result<fs::path> FsScope::check(const std::string& path) const {
  auto forbidden = [&] { return fail("forbidden path: " + path); };
  auto c = canonical_path(path);
  if (!c) return forbidden();
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    switch (e.depth) {
      case Depth::Exact:
        if (*c == e.base) return *c;
        break;
      case Depth::Children:
        // The parent of "/" is "/" itself, so the parent test alone would accept the root as its
        // own child; below() rules that out.
        if (c->parent_path() == e.base && below(e.base, *c)) return *c;
        break;
      case Depth::Recursive:
        if (below(e.base, *c)) return *c;
        break;
    }
  }
  return forbidden();
}

std::vector<FsScope::Entry> FsScope::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace zelk::plugins
