/*
 * File helpers that read whole files under a size limit, compare paths by component and copy
 * folder trees. Copying is mutually recursive: copy_dir_recursive makes the target folder and
 * copy_entries fills it, returning to the former for each subfolder. A failure stops the copy and
 * leaves what was already copied in place.
 */
#include "commands/common/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/encoding.h"
#include "base/posix.h"

namespace zelk::plugins {

// Flushes each line so that it appears at once even when the stream is a pipe, which is normally
// fully buffered.
void console_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
  ZELK_TRY(opened, posix::open_regular_file(path.string()));
  // From here the descriptor has no owner, so each return below must close it first.
  int fd = opened->release();
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail(errno_text(e));
    }
    if (n == 0) break;
    // Checked before appending, so the result never exceeds the limit; a file of exactly max_bytes
    // is accepted.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return fail(fmt::format("file is larger than {} bytes", max_bytes));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto bytes = read_file_bytes(path, max_bytes);
  if (!bytes) return bytes;
  ZELK_CHECK(encoding::validate_utf8(*bytes));
  return bytes;
}

// Compares whole components, so "/a/bc" is not within "/a/b", while a path is within itself.
// Nothing is resolved: links and ".." must be dealt with beforehand.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  std::vector<std::filesystem::path> a, b;
  for (const auto& c : inner) if (!c.empty()) a.push_back(c);
  for (const auto& c : outer) if (!c.empty()) b.push_back(c);
  if (b.size() > a.size()) return false;
  return std::equal(b.begin(), b.end(), a.begin());
}

namespace {

// Copies one file through a temporary file and a rename, so the target holds
// the old or the new content, never a partial one.
Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  ZELK_TRY(bytes, read_file_bytes(from));
  return write_file_atomic(to, *bytes);
}

}  // namespace

Status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to, ec);
  if (ec) return fail(ec.message());
  // Passes no skip name, so a name skipped by copy_entries is skipped only at its top level.
  return copy_entries(from, to, "", "");
}

Status copy_entries(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view skip,
                    std::string_view file_error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    if (!skip.empty() && it->path().filename() == skip) continue;
    std::error_code tec;
    // Looks at the entry itself, not at a link's target, so links are left out and cannot lead the
    // copy outside the tree or into a loop.
    const auto type = it->symlink_status(tec).type();
    const fs::path target = to / it->path().filename();
    if (type == fs::file_type::symlink) continue;
    if (type == fs::file_type::directory) {
      if (auto s = copy_dir_recursive(it->path(), target); !s) return s;
    } else if (auto s = copy_file_replacing(it->path(), target); !s) {
      // A given file_error replaces the cause with that text and the source path, but only for
      // files directly in this folder; subfolders report their own errors.
      return file_error.empty() ? s : fail(fmt::format("{} {}", file_error, it->path().string()));
    }
  }
  // A failed open or increment turns the iterator into the end value and leaves the loop, so the
  // error has to be picked up here.
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace zelk::plugins
