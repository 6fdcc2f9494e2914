/*
 * Turns a file's new bytes into a finished file in one visible step, and clears away what
 * interrupted runs left behind. A write claims a fresh name in the target's folder, fills and
 * flushes that file, renames it over the target and then flushes the folder; this order is what
 * keeps a half-written target from being seen. The name is the only record of who made a file: one
 * parser reads the process id back out of it, and both the name test and the stale test rest on
 * that parser.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "base/posix.h"

namespace zelk {

namespace fs = std::filesystem;
using posix::os_error_text;
using posix::UniqueFd;

namespace {

std::uint64_t random_u64() {
  std::uint64_t v = 0;
  if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    // Only uniqueness matters here; O_EXCL catches the rare clash.
    v = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
  }
  return v;
}

// The writer's process id in a reserved name, or 0 when there is none.
long writer_pid(std::string_view name) {
  // With the prefix, "412-00ab" gives 412. No digits, no dash after them, or an eleventh digit
  // gives 0, as does a process id of 0 itself, so callers treat 0 as "not ours".
  if (!name.starts_with(kTempPrefix)) return 0;
  name.remove_prefix(kTempPrefix.size());
  long pid = 0;
  std::size_t i = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 10; ++i) pid = pid * 10 + (name[i] - '0');
  if (i == 0 || i >= name.size() || name[i] != '-') return 0;
  return pid;
}

// Signal 0 delivers nothing and only asks whether the process exists. EPERM means it exists but
// belongs to another user, so it counts as alive.
bool process_alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

bool is_stale(const fs::path& p, std::string_view name) {
  const long pid = writer_pid(name);
  if (pid <= 0) return false;
  struct stat st {};
  // A link is judged by its own time, not its target's; a path that cannot be read is kept.
  if (::lstat(p.c_str(), &st) != 0) return false;
  const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
  // Age is tested before the process id, so a day-old file goes even if its number is in use
  // again, by this process too.
  if (age > std::chrono::hours(24)) return true;
  if (pid == ::getpid()) return false;
  return !process_alive(pid);
}

}  // namespace

std::string temp_file_name() { return fmt::format("{}{}-{:016x}", kTempPrefix, ::getpid(), random_u64()); }

bool is_temp_file_name(std::string_view name) { return writer_pid(name) > 0; }

bool is_stale_temp_file(const fs::path& path) { return is_stale(path, path.filename().string()); }

std::size_t remove_stale_temp_files(const fs::path& dir, bool recursive) {
  // Paths are gathered first and removed after the walk, so the iterator never steps through a
  // folder that is being changed.
  std::vector<fs::path> stale;
  std::error_code ec;
  const auto opts = fs::directory_options::skip_permission_denied;
  if (recursive) {
    for (fs::recursive_directory_iterator it(dir, opts, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (is_temp_file_name(name)) {
        if (is_stale(it->path(), name)) stale.push_back(it->path());
        // A reserved folder is handled as a whole: its contents are not searched, whether it is
        // stale or still in use.
        it.disable_recursion_pending();
      }
    }
  } else {
    for (fs::directory_iterator it(dir, opts, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (is_temp_file_name(name) && is_stale(it->path(), name)) stale.push_back(it->path());
    }
  }
  std::size_t removed = 0;
  for (const auto& p : stale) {
    std::error_code rec;
    // A removed folder counts once, however many entries it held.
    if (fs::remove_all(p, rec) > 0 && !rec) ++removed;
  }
  return removed;
}

Result<fs::path> create_temp_file(const fs::path& dir, unsigned mode) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path p = (dir.empty() ? fs::path(".") : dir) / temp_file_name();
    UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd) {
      // The umask may have narrowed the mode given to open, so it is set again exactly.
      if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
        // Saved first, because unlink may overwrite errno.
        int e = errno;
        ::unlink(p.c_str());
        return fail(os_error_text(e));
      }
      return p;
    }
    // Only a name clash is worth another try; any other error would come back with a new name too.
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

// The temporary file shares the target's folder because rename cannot cross file systems. If the
// target is a symbolic link, the link itself is replaced, not the file it points to.
Status write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  // The companion gets a reserved name of its own, never derived from the
  // target's: a caller's "a.tmp" is just another file.
  ZELK_TRY(tmp, create_temp_file(path.parent_path(), mode));
  // The error text is built as the argument, before the unlink here can change errno.
  auto cleanup = [&](std::string text) {
    ::unlink(tmp->c_str());
    return fail(std::move(text));
  };
  {
    UniqueFd fd(::open(tmp->c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return cleanup(os_error_text(errno));
    if (auto w = posix::write_all(fd.get(), bytes); !w) return cleanup(w.error());
    // Flushed before the rename; otherwise a crash could leave the new name on disk with missing
    // content.
    if (::fsync(fd.get()) != 0) return cleanup(os_error_text(errno));
  }
  if (::rename(tmp->c_str(), path.c_str()) != 0) return cleanup(os_error_text(errno));
  // The rename itself reaches the disk with the folder's entry.
  (void)fsync_dir(path.parent_path());
  return {};
}

Status fsync_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  return {};
}

Status fsync_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  return {};
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only these two errors mean the flag is unsupported; EEXIST and the rest are real answers and
  // go to the caller.
  if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
  // A file system without the flag: a hard link cannot replace either (files only).
  if (::link(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
  ::unlink(from.c_str());
  return {};
}

Status exchange_paths(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace zelk
