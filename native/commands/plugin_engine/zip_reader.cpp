/*
 * Opens a zip file through libzip, lists its entries with the facts an extractor must judge, and
 * reads their contents under a byte limit. Before libzip sees the file, the central directory is
 * parsed by hand for the raw names, because libzip hands names out as C strings that end at the
 * first NUL. The two listings are joined by position, so opening fails unless their counts agree.
 * Entry indexes used by the reading methods are positions in that list. Path checking is a
 * separate function that callers apply to a name.
 */
#include "commands/plugin_engine/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <zip.h>

#include "commands/common/file_util.h"
#include "base/posix.h"

namespace zelk::plugins {

// zip_discard closes the archive without writing changes back, which suits one opened read-only.
void ZipArchive::Closer::operator()(zip* z) const {
  if (z) zip_discard(z);
}

ZipArchive::~ZipArchive() = default;

namespace {

std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
// The top byte is widened to unsigned first, since shifting it as an int could reach the sign bit.
// Bytes 50 4b 05 06 read as 0x06054b50.
std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Loops over partial reads and retries after a signal; reaching the end of the file early is an
// error. pread leaves the file offset alone, which matters because the descriptor later given to
// libzip shares it.
Result<std::string> pread_exact(int fd, std::uint64_t off, std::uint64_t len) {
  std::string out(len, '\0');
  std::uint64_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, out.data() + got, len - got, static_cast<off_t>(off + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("short read of the central directory");
    got += static_cast<std::uint64_t>(n);
  }
  return out;
}

// The raw name bytes of every central-directory record, in order.
Result<std::vector<std::string>> raw_central_names(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < 22) return fail("no end of central directory");
  // The end record is 22 bytes plus a comment of at most 65535, together 65557; the extra 20 bytes
  // make room for the zip64 locator just before it.
  std::uint64_t tail_len = std::min<std::uint64_t>(size, 65557 + 20);
  ZELK_TRY(tail, pread_exact(fd, size - tail_len, tail_len));
  const auto* t = reinterpret_cast<const unsigned char*>(tail->data());
  std::int64_t eocd = -1;
  // Searches backwards so the last fitting record wins. A signature match counts only if its
  // stated comment length stays within the file, which rejects many chance matches inside a
  // comment.
  for (std::int64_t i = static_cast<std::int64_t>(tail_len) - 22; i >= 0; --i) {
    if (le32(t + i) == 0x06054b50 && i + 22 + le16(t + i + 20) <= static_cast<std::int64_t>(tail_len)) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return fail("no end of central directory");
  std::uint64_t eocd_pos = size - tail_len + static_cast<std::uint64_t>(eocd);
  std::uint64_t count = le16(t + eocd + 10);
  std::uint64_t cd_size = le32(t + eocd + 12);
  std::uint64_t cd_end = eocd_pos;
  // These all-ones values are the zip64 sign that the real numbers are in a larger record, found
  // through the locator. The central directory then ends where that record starts, not at the
  // ordinary end record.
  if ((count == 0xFFFF || cd_size == 0xFFFFFFFF) && eocd >= 20 && le32(t + eocd - 20) == 0x07064b50) {
    std::uint64_t z64 = le64(t + eocd - 20 + 8);
    ZELK_TRY(rec, pread_exact(fd, z64, 56));
    const auto* r = reinterpret_cast<const unsigned char*>(rec->data());
    if (le32(r) != 0x06064b50) return fail("bad zip64 end record");
    count = le64(r + 32);
    cd_size = le64(r + 40);
    cd_end = z64;
  }
  // The first test keeps the subtraction below from wrapping around; the second limits the
  // allocation to 64 MiB.
  if (cd_size > cd_end || cd_size > (64u << 20)) return fail("central directory out of range");
  // The start is derived from the end: a directory of 200 bytes ending at 1000 starts at 800. The
  // offset stored in the record is not used, so bytes placed before the archive do not disturb it.
  ZELK_TRY(cd, pread_exact(fd, cd_end - cd_size, cd_size));
  const auto* c = reinterpret_cast<const unsigned char*>(cd->data());
  std::vector<std::string> names;
  std::uint64_t pos = 0;
  while (pos + 46 <= cd_size && le32(c + pos) == 0x02014b50) {
    std::uint64_t nlen = le16(c + pos + 28), xlen = le16(c + pos + 30), clen = le16(c + pos + 32);
    // Only the name must fit here, as only the name is read. An extra field or comment running
    // past the end stops the loop, and the count check then decides.
    if (pos + 46 + nlen > cd_size) return fail("central directory record out of range");
    names.emplace_back(reinterpret_cast<const char*>(c + pos + 46), nlen);
    pos += 46 + nlen + xlen + clen;
  }
  if (names.size() != count) return fail("central directory count mismatch");
  return names;
}

}  // namespace

std::expected<ZipArchive, ZipOpenFailure> ZipArchive::open(const std::string& path) {
  // A pipe or a device is refused before anything waits on it.
  auto opened = posix::open_regular_file(path);
  if (!opened) return std::unexpected(ZipOpenFailure{ZipOpenError::File, opened.error()});
  int fd = opened->release();
  auto raw = raw_central_names(fd);
  // libzip takes over the descriptor it is given once opening succeeds, so it gets a duplicate and
  // the first one is closed here. On either failure path the duplicate is still ours to close.
  int zfd = ::dup(fd);
  ::close(fd);
  if (!raw) {
    if (zfd >= 0) ::close(zfd);
    return std::unexpected(ZipOpenFailure{ZipOpenError::Archive, raw.error()});
  }
  int err = 0;
  zip* z = zip_fdopen(zfd, ZIP_RDONLY, &err);
  if (!z) {
    ::close(zfd);
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return std::unexpected(ZipOpenFailure{ZipOpenError::Archive, msg});
  }
  ZipArchive a;
  // Ownership passes to the object at once, so the early return below also discards the archive.
  a.zip_.reset(z);
  zip_int64_t n = zip_get_num_entries(z, 0);
  // Raw names are matched to libzip's entries by index, so differing counts would attach the NUL
  // flag to the wrong entry.
  if (n < 0 || static_cast<std::uint64_t>(n) != raw->size())
    return std::unexpected(ZipOpenFailure{ZipOpenError::Archive, "central directory count mismatch"});
  a.entries_.reserve(static_cast<std::size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    ZipEntry e;
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    e.name = name ? name : "";
    e.raw_name_has_nul = (*raw)[static_cast<std::size_t>(i)].find('\0') != std::string::npos;
    // A trailing backslash also marks a folder, in line with safe_entry_path, which treats it as a
    // slash.
    e.is_dir = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    zip_stat_t zs;
    zip_stat_init(&zs);
    // This is the archive's own claim about the size; read() counts the bytes actually produced
    // instead.
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE)) e.declared_size = zs.size;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    // Archives made on Unix keep the file mode in the upper 16 bits: 0xA1FF0000 shifts to 0xA1FF,
    // whose type bits 0xA000 mean a symbolic link.
    if (zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attr) == 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & S_IFMT) == S_IFLNK)
      e.is_symlink = true;
    a.entries_.push_back(std::move(e));
  }
  return a;
}

// The first match wins. Names with a NUL are passed over, since "plugin.json\0.txt" would appear
// here as "plugin.json".
std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name && !entries_[i].raw_name_has_nul) return i;
  return std::nullopt;
}

// Unlike find(), this also counts entries whose raw name has a NUL, so a result above 1 reveals
// such lookalikes as well as plain duplicates.
std::size_t ZipArchive::count_named(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& e : entries_) n += e.name == name ? 1 : 0;
  return n;
}

// Opening without reading reveals entries libzip cannot decode, such as an unsupported compression
// method; damaged data may still fail later in read().
Status ZipArchive::can_open(std::size_t i) const {
  zip_file_t* f = zip_fopen_index(zip_.get(), i, 0);
  if (!f) return fail(zip_strerror(zip_.get()));
  zip_fclose(f);
  return {};
}

Status ZipArchive::read(std::size_t i, std::uint64_t cap, const std::function<Status(std::string_view)>& sink) const {
  zip_file_t* f = zip_fopen_index(zip_.get(), i, 0);
  if (!f) return fail(zip_strerror(zip_.get()));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
  std::vector<char> buf(65536);
  std::uint64_t total = 0;
  while (true) {
    zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) return fail(zip_file_strerror(f));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Checked before the chunk is passed on, so the sink never receives more than cap bytes in
    // total. Earlier chunks have already been delivered by then, so a caller must drop partial
    // output on failure.
    if (total > cap) return fail(fmt::format("entry {} holds more than {} bytes", entries_[i].name, cap));
    if (auto s = sink(std::string_view(buf.data(), static_cast<std::size_t>(n))); !s) return s;
  }
  return {};
}

// On failure the partly filled string is discarded and only the error is returned.
Result<std::string> ZipArchive::read_all(std::size_t i, std::uint64_t cap) const {
  std::string out;
  auto st = read(i, cap, [&](std::string_view chunk) -> Status {
    out.append(chunk);
    return {};
  });
  if (!st) return fail(st.error());
  return out;
}

// Stops quietly at the limit, where read_all would fail, so a result of exactly limit bytes may be
// cut short.
Result<std::string> ZipArchive::read_prefix(std::size_t i, std::uint64_t limit) const {
  zip_file_t* f = zip_fopen_index(zip_.get(), i, 0);
  if (!f) return fail(zip_strerror(zip_.get()));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
  std::string out;
  // The declared size comes from the archive and may be huge, so the reservation is bounded by the
  // limit.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entries_[i].declared_size, limit)));
  std::vector<char> buf(65536);
  while (out.size() < limit) {
    const std::uint64_t want = std::min<std::uint64_t>(buf.size(), limit - out.size());
    zip_int64_t n = zip_fread(f, buf.data(), want);
    if (n < 0) return fail(zip_file_strerror(f));
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return out;
}

// Tracks the folder depth and refuses a name once it would climb above its start: "a/../../b" goes
// 1, 0, -1 and is refused, while "a/b/../c" ends at 2 and passes. Empty and "." components do not
// count. The answer has forward slashes but is not otherwise simplified, so inner ".." components
// and a trailing slash remain.
std::optional<std::string> safe_entry_path(std::string_view name, bool has_nul) {
  if (has_nul || name.find('\0') != std::string_view::npos || name.empty()) return std::nullopt;
  std::string p(name);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.front() == '/') return std::nullopt;                        // root, or a "//share" prefix
  if (p.size() >= 2 && p[1] == ':') return std::nullopt;            // a drive prefix such as C:
  int depth = 0;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    std::string_view comp = std::string_view(p).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (comp == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!comp.empty() && comp != ".") {
      ++depth;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return p;
}

}  // namespace zelk::plugins
