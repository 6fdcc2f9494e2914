/*
 * Opens files by path, or by relative path below a folder descriptor, and returns descriptors
 * owned by UniqueFd or the text of errno. One route follows links and then asks the kernel,
 * through /proc/self/fd, where the descriptor ended up; reopen_for_reading turns such a descriptor
 * into a readable one. The other route refuses links during the lookup itself with openat2, and
 * uses plain open calls where the kernel lacks it.
 */
#include "platform/linux/fs_open.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zelk::linux_fs {

namespace {

std::string fd_link(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

Result<std::string> read_link(const std::string& link) {
  std::vector<char> buf(512);
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(os_error_text(errno));
    // readlink cuts silently and adds no terminating zero, so a full buffer may hold a shortened
    // path: 511 bytes in a 512-byte buffer are returned, 512 are read again with 1024.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Result<OpenedPath> open_canonical(const std::string& path) {
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  OpenedPath out{UniqueFd(fd), {}};
  ZELK_TRY(link, read_link(fd_link(fd)));
  // A file unlinked after the open reads back as "<path> (deleted)": a
  // name nobody can reach any more, never to be mistaken for a real one.
  ZELK_TRY(st, stat_fd(fd));
  if (st->st_nlink == 0 || link->empty() || (*link)[0] != '/') return fail(os_error_text(ENOENT));
  out.path = std::move(*link);
  return out;
}

Result<UniqueFd> reopen_for_reading(const UniqueFd& opened) {
  int fd = ::open(fd_link(opened.get()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

namespace {

int openat2_call(int dir, const char* path, int flags, unsigned mode, std::uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 answers EINVAL to a mode without a creating flag, where open would ignore it.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

}  // namespace

Result<UniqueFd> open_no_links(const std::string& path, int flags, unsigned mode) {
  int fd = openat2_call(AT_FDCWD, path.c_str(), flags, mode, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  // Only ENOSYS leads here. Retrying after ELOOP would let open follow a link in a middle
  // component that openat2 had just refused.
  if (fd < 0 && errno == ENOSYS) fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

Result<UniqueFd> open_beneath(int dir, const std::string& rel, int flags, unsigned mode) {
  int fd = openat2_call(dir, rel.c_str(), flags, mode, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  if (fd < 0 && errno == ENOSYS) {
    // Checks the text alone, so "a/../b" is refused although it stays inside `dir`, while "a..b"
    // passes.
    if (rel.empty() || rel[0] == '/' || rel == ".." || rel.starts_with("../") || rel.find("/../") != std::string::npos ||
        rel.ends_with("/.."))
      return fail(os_error_text(EXDEV));
    fd = ::openat(dir, rel.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  }
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

Result<struct stat> stat_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  return st;
}

}  // namespace zelk::linux_fs
