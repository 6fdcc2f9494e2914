#include "platform/linux/fs_open.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zelk::linux_fs {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

namespace {

std::string fd_link(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

Result<std::string> read_link(const std::string& link) {
  std::vector<char> buf(512);
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(os_error_text(errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Result<OpenedPath> open_canonical(const std::string& path) {
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  OpenedPath out{UniqueFd(fd), {}};
  auto link = read_link(fd_link(fd));
  if (!link) return fail(link.error());
  // A file unlinked after the open reads back as "<path> (deleted)": a
  // name nobody can reach any more, never to be mistaken for a real one.
  auto st = stat_fd(fd);
  if (!st) return fail(st.error());
  if (st->st_nlink == 0 || link->empty() || (*link)[0] != '/') return fail(os_error_text(ENOENT));
  out.path = std::move(*link);
  return out;
}

Result<UniqueFd> reopen_for_reading(const UniqueFd& opened) {
  int fd = ::open(fd_link(opened.get()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

Result<struct stat> stat_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  return st;
}

}  // namespace zelk::linux_fs
