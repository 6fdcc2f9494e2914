/*
 * Implements the owning descriptor, the regular-file checks, the errno texts and the full-buffer
 * write. Failures come back as text built from errno right after the failing call, before another
 * call can change it.
 */
#include "base/posix.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zelk::posix {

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

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  return ::strerror_r(err, buf, sizeof buf);
}

Result<UniqueFd> open_regular_file(const std::string& path, int extra) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra));
  if (!fd) return fail(errno_text(errno));
  struct stat st{};
  // Asking the open descriptor instead of the path means that a file swapped in after the open
  // cannot change the answer.
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} {}", path, kNotRegularFileText));
  // O_NONBLOCK was only needed for the open. Reading the flags first lets that one bit be cleared
  // while the others stay.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno_text(errno));
  return fd;
}

Status check_regular_file(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} {}", path, kNotRegularFileText));
  return {};
}

std::string os_error_text(int err) { return fmt::format("{} (os error {})", errno_text(err), err); }

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    // After a partial write the loop goes on from the first unwritten byte: if 4 of 10 are taken,
    // the next call offers 6 from offset 4.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace zelk::posix
