// What kind of file system a file lives on, for the rules that trust its
// permission bits: FAT, exFAT and NTFS store none, and their drivers show
// every file with the one mode the mount was given (often 0755), so an
// execute bit there says nothing about the file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/result.h"

namespace zelk::linux_fs {

struct FsType {
  std::uint64_t magic = 0;  // statfs's f_type
  std::string mount_type;   // the mount table's type, read only for FUSE mounts ("fuseblk", "fuse.sshfs")
};

// The file system under an open descriptor.
Result<FsType> file_system_type(int fd);
// False for FAT (vfat, msdos), exFAT, NTFS (ntfs, ntfs3) and FUSE mounts of
// block devices (ntfs-3g, exfat-fuse: "fuseblk"); true for everything else.
bool keeps_permission_bits(const FsType& type);
// The type of the mount whose device is `dev` in a /proc/self/mountinfo text;
// empty when no line names it.
std::string mount_type_for(std::string_view mountinfo, dev_t dev);

// The probe the write rules use: whether the file system under `fd` keeps
// real permission bits (true when it cannot be told). Tests put a stand-in here.
using PermissionBitsProbe = bool (*)(int fd);
bool probe_permission_bits(int fd);

}  // namespace zelk::linux_fs
