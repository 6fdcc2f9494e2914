// The Linux file-system layer under the path guard: canonical paths read
// back from an opened descriptor.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "base/result.h"
#include "base/encoding.h"
#include "base/posix.h"

namespace zelk::linux_fs {

using posix::os_error_text;
using posix::UniqueFd;

// An opened path: an O_PATH descriptor and the absolute path the kernel
// reports for it (links, "." and ".." resolved, names as stored on disk).
struct OpenedPath {
  UniqueFd fd;
  std::string path;
};

// Opens `path` without reading it (O_PATH, links followed: a FIFO or device
// is never really opened) and reads the descriptor's path back through
// /proc/self/fd. A path removed in between fails as missing. Errors are
// os_error_text texts.
Result<OpenedPath> open_canonical(const std::string& path);

// Opens an O_PATH descriptor's very file for reading (non-blocking, through
// its /proc/self/fd link, so no path is looked up again). Errors are
// os_error_text texts.
Result<UniqueFd> reopen_for_reading(const UniqueFd& opened);

// Opens `path` (absolute) with `flags` refusing a symbolic link in any of
// its components (ELOOP), so a link swapped in after a check is never
// followed. `mode` is for O_CREAT. Falls back to refusing only a final link
// on kernels without openat2.
Result<UniqueFd> open_no_links(const std::string& path, int flags, unsigned mode = 0);
// The same below an open folder: `rel` is a relative path that may not
// leave `dir` (".." or an absolute path fails with EXDEV).
Result<UniqueFd> open_beneath(int dir, const std::string& rel, int flags, unsigned mode = 0);

// The whole-buffer write (base/posix.h), for the callers here that write
// through a descriptor this file opened.
using posix::write_all;

// fstat; errors are os_error_text texts.
Result<struct stat> stat_fd(int fd);

inline bool is_valid_utf8(std::string_view s) { return encoding::validate_utf8(s).has_value(); }

}  // namespace zelk::linux_fs
