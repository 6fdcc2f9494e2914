// The drop list, the drop grants and the breadth-first folder walk.
#include "commands/files_drop.h"
#include "commands/common/module.h"

#include <algorithm>
#include <cerrno>
#include <deque>

#include <dirent.h>
#include <fcntl.h>

#include "base/posix.h"
#include "commands/grants.h"
#include "commands/common/mime_types.h"
#include "commands/common/path_parts.h"
#include "commands/common/unicode_text.h"
#include "platform/linux/fs_open.h"

namespace zelk {

namespace {

using Clock = std::chrono::steady_clock;

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Entries whose age in whole seconds is 60 or more go (59.999 s stays).
void prune_expired_drops(DropAllowlist& list, Clock::time_point now) {
  std::erase_if(list.entries, [&](const DropAllowlist::Entry& e) {
    auto age = e.at > now ? Clock::duration::zero() : now - e.at;
    return std::chrono::duration_cast<std::chrono::seconds>(age) >= kDropAllowlistAge;
  });
}

void forget_dropped_path(DropAllowlist& list, std::string_view path) {
  std::erase_if(list.entries, [&](const DropAllowlist::Entry& e) { return e.path == path; });
}

}  // namespace

void record_dropped_paths(DropAllowlist& list, const std::vector<std::string>& paths, Clock::time_point now) {
  std::lock_guard lock(list.mutex);
  prune_expired_drops(list, now);
  for (const auto& p : paths) {
    if (p.empty() || has_nul(p)) continue;
    auto opened = linux_fs::open_canonical(p);
    if (!opened) continue;
    forget_dropped_path(list, opened->path);
    list.entries.push_back({std::move(opened->path), now});
  }
  if (list.entries.size() > kDropAllowlistMax)
    list.entries.erase(list.entries.begin(), list.entries.end() - static_cast<std::ptrdiff_t>(kDropAllowlistMax));
}

bool take_recent_drop(DropAllowlist& list, std::string_view canonical, Clock::time_point now) {
  std::lock_guard lock(list.mutex);
  prune_expired_drops(list, now);
  auto it = std::find_if(list.entries.begin(), list.entries.end(), [&](const DropAllowlist::Entry& e) { return e.path == canonical; });
  if (it == list.entries.end()) return false;
  list.entries.erase(it);
  return true;
}

// --- listings -----------------------------------------------------------------

ordered_json to_json(const DroppedEntry& e) {
  return ordered_json{{"path", e.path},
                      {"name", e.name},
                      {"isDir", e.is_dir},
                      {"parent", e.parent ? ordered_json(*e.parent) : ordered_json(nullptr)},
                      {"size", e.size},
                      {"mimeType", e.mime_type},
                      {"mtime", e.mtime ? ordered_json(*e.mtime) : ordered_json(nullptr)}};
}

ordered_json to_json(const DropScanResult& r) {
  ordered_json entries = ordered_json::array();
  for (const auto& e : r.entries) entries.push_back(to_json(e));
  return ordered_json{
      {"entries", std::move(entries)}, {"rejected", r.rejected}, {"truncated", r.truncated}, {"incomplete", r.incomplete}};
}

DroppedEntry make_dropped_entry(std::string_view path, const std::optional<std::string>& parent, const struct stat& st) {
  DroppedEntry e;
  e.path = utf8_lossy(path);
  e.name = utf8_lossy(final_name(path).value_or(""));
  e.is_dir = S_ISDIR(st.st_mode);  // a link's own metadata is never a folder
  if (parent) e.parent = utf8_lossy(*parent);
  e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
  e.mime_type = e.is_dir ? "folder" : std::string(mime_for_path(path));
  e.mtime = posix::mtime_unix_ms(st);
  return e;
}

void add_incomplete_path(DropScanResult& r, std::string_view path) {
  if (r.incomplete.size() < kDropIncompleteMax)
    r.incomplete.push_back(utf8_lossy(path));
  else
    r.truncated = true;
}

namespace {

// The names of one folder's entries, read whole; `unreadable` when the
// listing reported an error part way.
struct Listing {
  std::vector<std::string> names;
  bool unreadable = false;
};

Listing list_folder(int dir_fd) {
  Listing out;
  int again = ::dup(dir_fd);
  if (again < 0) {
    out.unreadable = true;
    return out;
  }
  DIR* d = ::fdopendir(again);
  if (!d) {
    ::close(again);
    out.unreadable = true;
    return out;
  }
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) {
      if (errno != 0) out.unreadable = true;
      break;
    }
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    out.names.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

}  // namespace

void walk_dropped_dir(const std::string& root, DropScanResult& r, std::span<const std::string> own_dirs) {
  walk_dir_page(root, r, std::nullopt, kDropEntriesMax, own_dirs);
  // A drop lists one page only: past it, the listing says it was cut.
  if (r.next) {
    r.next.reset();
    r.truncated = true;
  }
}

void walk_dir_page(const std::string& root, DropScanResult& r, const std::optional<WalkCursor>& after,
                   std::size_t limit, std::span<const std::string> own_dirs) {
  // Before the cursor's folder is reached the walk only finds the folders to
  // enter (the order is the same as on the first page); entries are answered
  // from the cursor on.
  bool answering = !after.has_value();
  std::size_t taken = 0;
  WalkCursor last;  // the last entry answered, as bytes
  std::deque<std::pair<std::string, std::size_t>> queue{{root, 0}};
  while (!queue.empty()) {
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    // No link is followed anywhere on the way: a folder replaced by a link
    // since it was listed is reported, not entered.
    auto fd = linux_fs::open_no_links(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) {
      add_incomplete_path(r, folder);
      continue;
    }
    Listing listing = list_folder(fd->get());
    if (listing.unreadable) add_incomplete_path(r, folder);
    std::sort(listing.names.begin(), listing.names.end());
    const bool cursor_here = after && !answering && folder == after->folder;
    for (const auto& name : listing.names) {
      if (name.starts_with('.')) continue;
      const bool answer = answering || (cursor_here && name > after->name);
      const std::string child = folder == "/" ? "/" + name : folder + "/" + name;
      struct stat st {};
      if (::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode) ||
          is_sensitive_path(child, own_dirs)) {
        if (answer) add_incomplete_path(r, child);
        continue;
      }
      if (answer) {
        if (taken >= limit) {
          r.next = std::move(last);
          return;
        }
        r.entries.push_back(make_dropped_entry(child, folder, st));
        ++taken;
        last = {folder, name};
      }
      if (S_ISDIR(st.st_mode) && depth + 1 < kDropWalkDepth) queue.emplace_back(child, depth + 1);
    }
    if (cursor_here) answering = true;
  }
  // The cursor's folder was never met (gone, or moved): the rest cannot be told apart from what was answered.
  if (!answering) r.truncated = true;
}

Result<DropScanResult> grant_dropped_entries(sqlite3* db, DropAllowlist& list, const std::vector<std::string>& paths,
                                             Clock::time_point now, std::span<const std::string> own_dirs) {
  DropScanResult r;
  const std::size_t count = std::min(paths.size(), kDropInputMax);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& p = paths[i];
    if (p.empty() || has_nul(p)) {
      ++r.rejected;
      continue;
    }
    auto opened = linux_fs::open_canonical(p);
    // A canonical path that is not UTF-8 can never be a grant key.
    if (!opened || !linux_fs::is_valid_utf8(opened->path) || !take_recent_drop(list, opened->path, now)) {
      ++r.rejected;
      continue;
    }
    if (is_sensitive_path(opened->path, own_dirs)) {
      ++r.rejected;
      continue;
    }
    auto st = linux_fs::stat_fd(opened->fd.get());
    if (!st) {
      ++r.rejected;
      continue;
    }
    if (r.entries.size() >= kDropEntriesMax) {
      r.truncated = true;
      break;
    }
    ZELK_CHECK(insert_path_grant(db, opened->path, "drop"));
    r.entries.push_back(make_dropped_entry(opened->path, std::nullopt, *st));
    if (S_ISDIR(st->st_mode)) walk_dropped_dir(opened->path, r, own_dirs);
  }
  return r;
}

namespace {

Reply cmd_grant_dropped_paths(CommandCall& c) {
  const auto now = Clock::now();  // the 60 s are measured to the start of the call
  ZELK_TRY(paths, c.arg<std::vector<std::string>>("paths"));
  ZELK_TRY(pool, command_pool(c));
  auto list = c.state<DropAllowlist>();
  if (!list) return fail("DropAllowlist chưa sẵn sàng");
  return c.app.blocking().run([&]() -> Reply {
    ZELK_TRY(conn, (*pool)->get());
    ZELK_TRY(r, grant_dropped_entries(conn->get(), *list, *paths, now, own_dirs_of(**pool)));
    return Answer::ordered(to_json(*r));
  });
}

}  // namespace

const Module& files_drop_module() {
  static const Module module{
      "files_drop",
      {
        {"grant_dropped_paths", RunMode::Task, cmd_grant_dropped_paths},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
