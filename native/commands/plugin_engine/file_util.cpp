/*
 * Reads whole files under a size cap, replaces files in one step and compares paths by component.
 * The two readers build on each other: read_utf8_file takes the bytes from read_file_bytes and
 * only adds the encoding check. System call failures come back as the system's own text, without
 * the path.
 */
#include "commands/plugin_engine/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "lib/encoding.h"

namespace zelk::plugins {

std::string errno_text(int err) { return std::strerror(err); }

Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(errno_text(e));
    }
    if (n == 0) break;
    // Tested before appending, so `out` never grows past the cap. A file of exactly `max_bytes`
    // passes; one byte more is refused.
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
  if (auto v = encoding::validate_utf8(*bytes); !v) return fail(v.error());
  return bytes;
}

// Readers see either the old content or the whole new one. The parent folder must exist, and the
// new file does not inherit the old one's mode.
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  std::random_device rd;
  auto tmp = path;
  // The temporary name lies beside the target because rename() is atomic only within one file
  // system.
  tmp += fmt::format(".tmp-{:08x}", rd());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text(errno));
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(errno_text(e));
    }
    off += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the final name does not point at content that was
  // never stored.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(e));
  }
  return {};
}

// Whole components are compared, so "/a/bc" is not within "/a/b", while a path is within itself.
// Links and ".." are not resolved; callers normalise first.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  std::vector<std::filesystem::path> a, b;
  // A trailing slash yields an empty last component, which would make "/a/b/" differ from "/a/b".
  for (const auto& c : inner) if (!c.empty()) a.push_back(c);
  for (const auto& c : outer) if (!c.empty()) b.push_back(c);
  if (b.size() > a.size()) return false;
  return std::equal(b.begin(), b.end(), a.begin());
}

}  // namespace zelk::plugins
