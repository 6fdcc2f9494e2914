#include "platform/linux/fs_kind.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "base/posix.h"

namespace zelk::linux_fs {

namespace {

// statfs magic numbers of the file systems without permission bits
// (linux/magic.h and the drivers' own: ntfs3 has no header entry).
constexpr std::uint64_t kWithoutBits[] = {
    0x4d44,      // MSDOS_SUPER_MAGIC: vfat, msdos
    0x2011BAB0,  // EXFAT_SUPER_MAGIC
    0x5346544e,  // NTFS_SB_MAGIC: the old ntfs driver
    0x7366746e,  // ntfs3
};
constexpr std::uint64_t kFuseMagic = 0x65735546;
// FUSE mount types of the same file systems: ntfs-3g and exfat-fuse mount
// block devices as "fuseblk"; some set-ups name the driver.
constexpr std::string_view kFuseWithoutBits[] = {"fuseblk", "fuse.ntfs-3g", "fuse.exfat", "fuse.fusefat"};

}  // namespace

std::string mount_type_for(std::string_view mountinfo, dev_t dev) {
  const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, devno;
    if (!(fields >> id >> parent >> devno) || devno != wanted) continue;
    // Optional fields end at a lone "-"; the type follows it.
    for (std::string f; fields >> f;)
      if (f == "-") {
        std::string type;
        fields >> type;
        return type;
      }
  }
  return {};
}

Result<FsType> file_system_type(int fd) {
  struct statfs sfs {};
  if (::fstatfs(fd, &sfs) != 0) return fail(posix::os_error_text(errno));
  FsType type{static_cast<std::uint64_t>(static_cast<unsigned long>(sfs.f_type)), {}};
  if (type.magic == kFuseMagic) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(posix::os_error_text(errno));
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    type.mount_type = mount_type_for(text.str(), st.st_dev);
  }
  return type;
}

bool keeps_permission_bits(const FsType& type) {
  for (auto m : kWithoutBits)
    if (type.magic == m) return false;
  if (type.magic == kFuseMagic)
    for (auto t : kFuseWithoutBits)
      if (type.mount_type == t) return false;
  return true;
}

bool probe_permission_bits(int fd) {
  auto type = file_system_type(fd);
  return !type || keeps_permission_bits(*type);
}

}  // namespace zelk::linux_fs
