#include "base/posix.h"

#include <cstring>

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

std::string os_error_text(int err) { return fmt::format("{} (os error {})", errno_text(err), err); }

}  // namespace zelk::posix
