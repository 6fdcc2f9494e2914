// POSIX helpers every layer shares: a descriptor that closes itself, the
// system's error texts in the forms the program passes them on in, and the
// whole-buffer write.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelk::posix {

// A file descriptor closed when the owner goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The system's description of an errno value ("No such file or directory").
std::string errno_text(int err);

// "<description> (os error N)", the form every command passes a system error on in.
std::string os_error_text(int err);

// Writes every byte to `fd`, repeating interrupted and partial writes. A
// write that takes nothing of a non-empty rest fails with "failed to write
// whole buffer" instead of being tried again for ever; errors are
// os_error_text texts. Nothing to write succeeds at once.
Status write_all(int fd, std::span<const std::uint8_t> bytes);
inline Status write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The error of a path that names something other than a regular file (a
// named pipe, a device, a socket, a folder): refused at once, since opening
// or reading one could wait for ever or never end.
inline constexpr std::string_view kNotRegularFileText = "is not a regular file (a pipe, device or folder) — refused";

// Opens a user-chosen path for reading only when it is a regular file: the
// open itself does not wait (a named pipe without a writer would hold it),
// the descriptor's own type is checked, and it then reads as usual. Errors:
// the system's text, or "<path> " + kNotRegularFileText. `extra` adds flags
// such as O_NOFOLLOW.
Result<UniqueFd> open_regular_file(const std::string& path, int extra = 0);

// The same check without opening, for a path handed on to a library that
// opens it itself (links followed, as that open would).
Status check_regular_file(const std::string& path);

// The file's modification time in Unix milliseconds (rounded down), or
// nothing for a time before 1970.
inline std::optional<std::uint64_t> mtime_unix_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
}

}  // namespace zelk::posix
