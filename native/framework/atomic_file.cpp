#include "framework/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/fs_open.h"

namespace zelk {

using linux_fs::os_error_text;
using linux_fs::UniqueFd;

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // The companion is the target's name with ".tmp" appended, next to it.
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) return fail(os_error_text(errno));
    // A companion left by an earlier run keeps its old mode through O_TRUNC.
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail(os_error_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
  // The rename itself reaches the disk with the folder's entry.
  (void)fsync_dir(path.parent_path());
  return {};
}

Status fsync_dir(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace zelk
