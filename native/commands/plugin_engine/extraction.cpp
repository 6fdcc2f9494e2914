/*
 * Turns a plugin zip into a checked folder that can take the place of the installed one.
 * stage_plugin_zip reads the manifest first, then plans the entries in memory, and creates the
 * staging folder only once the whole plan has passed. extract_plugin_zip runs that step, commits
 * the staged tree and then announces the code entry, so a refusal while staging returns before the
 * commit is tried. PackageCopy stands apart: it owns a temporary copy of a package file, whose
 * path a caller can pass in as the zip.
 */
#include "commands/plugin_engine/extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/common/file_util.h"
#include "base/posix.h"
#include "commands/plugin_engine/package_reader.h"
#include "commands/common/plugin_id.h"
#include "commands/plugin_engine/plugin_swap.h"
#include "base/atomic_file.h"
#include "base/encoding.h"

namespace fs = std::filesystem;

namespace zelk::plugins {

namespace {

// Empty pieces are dropped, so "a//b/" gives "a" and "b". Comparing such lists instead of raw text
// keeps the prefix "pkg" from matching "pkg2/x.js".
std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    auto c = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!c.empty()) out.emplace_back(c);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// The entry's place inside the plugin folder: the base prefix removed when
// the path lies under it (component by component), "." and ".." resolved.
std::string target_of(const std::string& safe_path, const std::vector<std::string>& prefix) {
  auto parts = components(safe_path);
  std::size_t skip = 0;
  // The size test must come first, because std::equal reads as many parts as the prefix has. A
  // path outside the prefix keeps all its parts and is still extracted.
  if (!prefix.empty() && parts.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), parts.begin()))
    skip = prefix.size();
  std::vector<std::string> out;
  for (std::size_t i = skip; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") {
      // A ".." with nothing left to remove is dropped, so the result cannot climb out of the
      // plugin folder: with the prefix "pkg", "pkg/dist/../../index.js" becomes "index.js".
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(parts[i]);
  }
  std::string t;
  for (const auto& c : out) t += (t.empty() ? "" : "/") + c;
  return t;
}

// One archive entry that passed planning. `index` is its position in the archive, which differs
// from its position in the plan once an entry has been skipped.
struct PlannedEntry {
  std::size_t index;
  std::string target;  // relative to the plugin folder; empty = the folder itself
  bool is_dir;
  std::uint64_t declared;
};

// The top-level names of `dir` for an error text, such as ["dist", "plugin.json"]. A folder that
// cannot be listed gives "[]".
std::string listing_of(const fs::path& dir) {
  nlohmann::json names = nlohmann::json::array();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    // dump() below throws on text that is not UTF-8, so such names are left out.
    if (encoding::validate_utf8(n)) names.push_back(n);
  }
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i].dump();
  return out + "]";
}

// The code entry in `folder`: `main`, else the first fallback that exists.
// A `main` that climbs out of the folder never counts as existing.
std::optional<std::string> resolve_code_entry(const fs::path& folder, const std::string& main) {
  auto exists_inside = [&](const std::string& rel) {
    // Both paths are normalised before the comparison, so ".." is judged by where it leads:
    // "dist/../index.js" stays inside the folder, "../x.js" does not.
    fs::path p = (folder / rel).lexically_normal();
    std::error_code ec;
    return path_within(p, folder.lexically_normal()) && fs::exists(p, ec);
  };
  if (exists_inside(main)) return main;
  for (const char* f : kFallbackEntries)
    if (exists_inside(f)) return std::string(f);
  return std::nullopt;
}

// `total` runs across all files of the package. This entry's bytes are added to it even when the
// write fails, and the file is left for the owner of the staging folder.
Status write_entry(const ZipArchive& zip, const PlannedEntry& e, const fs::path& file, std::uint64_t& total) {
  // O_EXCL refuses a path that already exists, which also catches two names the plan saw as
  // different but the file system treats as one. O_NOFOLLOW refuses a link in the last component.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("Cannot write {}", file.string()));
  std::uint64_t written = 0;
  auto st = zip.read(e.index, e.declared, [&](std::string_view chunk) -> Status {
    written += chunk.size();
    // The cap is tested again on the bytes really unpacked, before the chunk is written, so it
    // does not depend on the sizes the archive declares.
    if (total + written > kMaxTotalBytes)
      return fail(fmt::format("Tổng dung lượng giải nén vượt giới hạn ({} MB) — nghi ngờ zip bomb", kMaxTotalBytes >> 20));
    // write() may take only part of the chunk, so the loop goes on from `off` until all of it is
    // out.
    std::size_t off = 0;
    while (off < chunk.size()) {
      ssize_t n = ::write(fd, chunk.data() + off, chunk.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno_text(errno));
      off += static_cast<std::size_t>(n);
    }
    return {};
  });
  // Flushed only after a complete write, so that an earlier error is not replaced by one from
  // fsync.
  if (st && ::fsync(fd) != 0) st = fail(errno_text(errno));
  ::close(fd);
  total += written;
  // An error text that begins with "entry " is replaced by one giving the entry's name and
  // declared size; other errors pass through unchanged.
  if (!st && st.error().starts_with("entry "))
    return fail(fmt::format("File trong zip lớn hơn kích thước khai báo: {} ({} bytes khai báo)",
                            zip.entry(e.index).name, e.declared));
  return st;
}

}  // namespace

Result<PackageCopy> PackageCopy::make(const std::string& source, const fs::path& plugins_dir) {
  // Only a regular file is copied: a pipe or a device is refused at once.
  auto opened = posix::open_regular_file(source);
  if (!opened) {
    // The refusal of a non-regular file keeps its own text; other failures to open share one
    // message with the path as given.
    if (opened.error().ends_with(posix::kNotRegularFileText)) return fail(opened.error());
    return fail(fmt::format("Cannot open zip file: {}", source));
  }
  int in = opened->release();
  auto root = plugin_staging_root(plugins_dir);
  if (!root) {
    ::close(in);
    return fail(root.error());
  }
  auto made = create_temp_file(*root, 0600);
  if (!made) {
    ::close(in);
    return fail(made.error());
  }
  // From here the object owns the temporary file, so each early return below also removes it
  // through the destructor.
  PackageCopy copy{*made};
  int out = ::open(made->c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (out < 0) {
    // errno is saved first because close() may overwrite it.
    int e = errno;
    ::close(in);
    return fail(errno_text(e));
  }
  char buf[65536];
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(in);
      ::close(out);
      return fail(fmt::format("Cannot open zip file: {}", source));
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        int e = errno;
        ::close(in);
        ::close(out);
        return fail(errno_text(e));
      }
      off += w;
    }
  }
  ::close(in);
  ::close(out);
  return copy;
}

// A moved-from copy has an empty path, so the file is unlinked once, by the last owner.
PackageCopy::~PackageCopy() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<StagedPackage> stage_plugin_zip(const std::string& zip_path, const fs::path& plugins_dir,
                                       const ExtractOptions& options) {
  ZELK_TRY(zip, open_package(zip_path));
  auto found = find_manifest_in_zip(*zip);
  if (!found) return fail(found.error());
  const PluginManifest& m = found->manifest;
  const std::string& file = found->entry_name;
  // Parsing only proves that these fields are present; an empty string gets that far and is
  // refused here.
  if (m.id.empty()) return fail(fmt::format("{}, field `id`: required", file));
  if (m.name.empty()) return fail(fmt::format("{}, field `name`: required", file));
  if (m.version.empty()) return fail(fmt::format("{}, field `version`: required", file));
  if (m.main.empty()) return fail(fmt::format("{}, field `main`: required, such as \"dist/index.js\"", file));
  ZELK_CHECK(check_installable_manifest(m, found->text, file));
  if (options.expected_id && *options.expected_id != m.id) return fail(options.id_mismatch_error);
  // The count covers the whole archive, including entries the plan will skip.
  if (zip->size() > kMaxZipEntries)
    return fail(fmt::format("Zip có quá nhiều file ({}, tối đa {})", zip->size(), kMaxZipEntries));

  // Plan every entry before anything is written: names, sizes, collisions.
  const auto prefix = components(found->base_prefix);
  std::vector<PlannedEntry> plan;
  std::set<std::string> files, dirs;
  std::uint64_t declared_total = 0;
  for (std::size_t i = 0; i < zip->size(); ++i) {
    const ZipEntry& e = zip->entry(i);
    auto safe = safe_entry_path(e.name, e.raw_name_has_nul);
    if (!safe || e.is_symlink) continue;  // never written, counted or checked
    if (!e.is_dir) {
      if (e.declared_size > kMaxEntryBytes)
        return fail(fmt::format("File trong zip quá lớn: {} ({} bytes, tối đa {})", *safe, e.declared_size,
                                kMaxEntryBytes));
      // The sum cannot overflow: each size was capped just above, and the total is tested after
      // each addition. Six files of 50 MiB reach exactly 300 MiB and pass; one more byte is
      // refused.
      declared_total += e.declared_size;
      if (declared_total > kMaxTotalBytes)
        return fail(fmt::format("Tổng dung lượng giải nén vượt giới hạn ({} MB) — nghi ngờ zip bomb",
                                kMaxTotalBytes >> 20));
    }
    std::string target = target_of(*safe, prefix);
    if (e.is_dir) {
      if (!target.empty()) dirs.insert(target);
    } else {
      if (target.empty()) continue;  // a file named like the prefix folder itself
      // Names are compared after the prefix and dots are resolved, so with the prefix "pkg" the
      // entries "pkg/a.js" and "a.js" collide. Without this the outcome would hang on archive
      // order.
      if (!files.insert(target).second)
        return fail(fmt::format("Nhiều mục trong zip cùng ghi vào '{}' — gói bị từ chối", target));
      // Records each parent folder the file implies: "a/b/c.js" adds "a" and "a/b".
      for (std::size_t s = target.find('/'); s != std::string::npos; s = target.find('/', s + 1))
        dirs.insert(target.substr(0, s));
    }
    plan.push_back({i, target, e.is_dir, e.declared_size});
  }
  // One path cannot be both file and folder, as with "lib" and "lib/x.js". This waits until all
  // entries are known, since either may come first. A folder listed twice is harmless.
  for (const auto& f : files)
    if (dirs.contains(f)) return fail(fmt::format("Nhiều mục trong zip cùng ghi vào '{}' — gói bị từ chối", f));

  // Write into a fresh staging folder.
  auto stage = StagedTree::make(plugins_dir, m.id);
  if (!stage) return fail(fmt::format("Cannot create plugin directory: {}", (plugins_dir / m.id).string()));
  // stage->tree() names a folder that does not exist yet; mkdir creates it and fails if something
  // is already there.
  const fs::path staged = stage->tree();
  if (::mkdir(staged.c_str(), 0755) != 0)
    return fail(fmt::format("Cannot create plugin directory: {}", (plugins_dir / m.id).string()));

  std::size_t file_count = 0;
  std::uint64_t total = 0;
  for (const auto& e : plan) {
    ZELK_CHECK(zip->can_open(e.index));
    fs::path dest = e.target.empty() ? staged : staged / e.target;
    std::error_code ec;
    if (e.is_dir) {
      fs::create_directories(dest, ec);
      if (ec) return fail(ec.message());
      continue;
    }
    // An archive need not list its folders, so the parents are created for each file; existing
    // ones are no error.
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return fail(ec.message());
    ZELK_CHECK(write_entry(*zip, e, dest, total));
    ++file_count;
  }
  console_line(stdout, fmt::format("[PluginInstall] Extracted {} files for plugin '{}' (base: '{}')", file_count, m.id,
                         found->base_prefix));

  // Checked on the files as written, since skipped entries never reach the disk. The entry found
  // may differ from the declared `main`, so both are returned.
  auto entry = resolve_code_entry(staged, m.main);
  if (!entry)
    return fail(fmt::format(
        "Plugin main entry '{}' not found after extraction. Extracted files: {}. Check that plugin.json 'main' field "
        "matches the actual file path in the zip.",
        m.main, listing_of(staged)));

  // An update's rollback point is the folder it replaces, built inside the
  // staged tree: a refused or failed update leaves the old backup as it was.
  if (options.backup_current) {
    const fs::path current = plugins_dir / m.id;
    const fs::path backup = staged / ".backup";
    std::error_code ec;
    // The package may carry a ".backup" of its own. It is cleared first, because mkdir would fail
    // on it and its files would mix with the real rollback copy.
    fs::remove_all(backup, ec);
    if (ec || ::mkdir(backup.c_str(), 0755) != 0) return fail("Failed to create backup directory");
    ZELK_CHECK(copy_entries(current, backup, ".backup", "Failed to backup"));
  }
  return StagedPackage{std::move(*stage), plugin_info_from(m, false), *entry, m.main};
}

Result<PluginInfo> extract_plugin_zip(const std::string& zip_path, const fs::path& plugins_dir,
                                      const ExtractOptions& options) {
  ZELK_TRY(staged, stage_plugin_zip(zip_path, plugins_dir, options));
  ZELK_CHECK(commit_staged_tree(staged->tree, plugins_dir, nullptr, {}, true));
  // The line prints the final path under `plugins_dir`, which holds this tree only after the
  // commit.
  announce_code_entry(*staged, plugins_dir);
  return staged->info;
}

void announce_code_entry(const StagedPackage& staged, const fs::path& plugins_dir) {
  console_line(stdout, fmt::format("[PluginInstall] Main entry resolved: {} (declared: '{}')",
                                   (plugins_dir / staged.info.id / staged.entry).string(), staged.declared_main));
}

void list_plugin_dirs(const fs::path& plugins_dir, std::vector<std::string>& names) {
  std::error_code ec;
  for (fs::directory_iterator it(plugins_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one unreadable entry from ending the loop, which stops as soon
    // as `ec` is set.
    std::error_code sec;
    if (!fs::is_directory(it->path(), sec)) continue;
    std::string n = it->path().filename().string();
    if (encoding::validate_utf8(n)) names.push_back(std::move(n));
  }
}

}  // namespace zelk::plugins
