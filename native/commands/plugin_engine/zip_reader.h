// Reading plugin packages: a zip archive opened read-only with libzip, the
// raw names of its central directory (libzip turns a NUL inside a name into a
// space, so the raw bytes are read separately to see it), entry facts, and
// chunked entry reads that stop at a byte cap.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct zip;

namespace zelk::plugins {

struct ZipEntry {
  std::string name;        // as libzip gives it
  bool raw_name_has_nul = false;
  bool is_dir = false;     // the name ends with "/" or "\"
  bool is_symlink = false; // Unix external attributes mark a symbolic link
  std::uint64_t declared_size = 0;
};

// Why an archive could not be opened: the file itself, or its zip structure.
enum class ZipOpenError { File, Archive };

struct ZipOpenFailure {
  ZipOpenError kind;
  std::string message;
};

class ZipArchive {
 public:
  static std::expected<ZipArchive, ZipOpenFailure> open(const std::string& path);
  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  ~ZipArchive();

  std::size_t size() const { return entries_.size(); }
  const ZipEntry& entry(std::size_t i) const { return entries_[i]; }
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Index of the entry of exactly this name, when there is one.
  std::optional<std::size_t> find(std::string_view name) const;
  // How many entries carry exactly this name.
  std::size_t count_named(std::string_view name) const;

  // Whether libzip can open the entry for reading (no password, a supported method).
  Status can_open(std::size_t i) const;

  // Streams the entry's decompressed bytes to `sink` in chunks. Fails when
  // more than `cap` bytes come out (whatever the entry declares), on a read,
  // decompression or checksum error, or when the sink fails.
  Status read(std::size_t i, std::uint64_t cap, const std::function<Status(std::string_view)>& sink) const;
  // Reads the whole entry into memory, at most `cap` bytes.
  Result<std::string> read_all(std::size_t i, std::uint64_t cap) const;
  // The first `limit` decompressed bytes of the entry, or all of them when
  // it is shorter (the checksum is then checked); fails on a read,
  // decompression or checksum error.
  Result<std::string> read_prefix(std::size_t i, std::uint64_t limit) const;

 private:
  ZipArchive() = default;
  struct Closer {
    void operator()(zip* z) const;
  };
  std::unique_ptr<zip, Closer> zip_;
  std::vector<ZipEntry> entries_;
};

// The safe-name rule for entry names. Answers the relative path with "\"
// turned into "/" (as written otherwise), or nothing when the name is unsafe:
// a NUL, a drive or share prefix, a start at a root, or a climb above the
// start with "..".
std::optional<std::string> safe_entry_path(std::string_view name, bool has_nul = false);

}  // namespace zelk::plugins
