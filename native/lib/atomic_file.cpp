/*
 * Until the rename the target keeps its old content, so a failure in an earlier step leaves it
 * whole; an error from the final folder flush arrives with the new content already in place.
 */
#include "lib/atomic_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/fs_open.h"

namespace zelk {

using linux_fs::os_error_text;
using linux_fs::UniqueFd;

Status fsync_dir(const std::filesystem::path& dir) {
  // A bare file name such as "a.json" has an empty parent path, which means the current folder.
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  return {};
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view content, mode_t mode) {
  std::filesystem::path tmp = target;
  // Staying in the target's folder keeps both on one file system, as rename requires.
  tmp += ".tmp";
  {
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) return fail(os_error_text(errno));
    // An existing companion keeps its old mode through O_TRUNC.
    if (::fchmod(fd.get(), mode) != 0) return fail(os_error_text(errno));
    std::size_t done = 0;
    // A write may take only part: after 4 of 10 bytes, the next starts at offset 4.
    while (done < content.size()) {
      ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
  return fsync_dir(target.parent_path());
}

}  // namespace zelk
