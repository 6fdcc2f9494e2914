/*
 * Reads an update package into memory and moves its files into the program's folder by renames
 * that can be resumed. read_update_package checks the archive entry by entry; install_package
 * stages the resulting files, writes the journal and renames them; finish_interrupted_installs
 * repeats the last step from a leftover journal. The staging folder is the state they share: a
 * file still in it has yet to be moved, and a journaled name no longer there counts as done.
 * Changes on disk go through InstallOps.
 */
#include "commands/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/posix.h"

namespace zelk::updater {

namespace fs = std::filesystem;
using posix::os_error_text;
using posix::UniqueFd;

namespace {

constexpr std::string_view kTarget = "desktop_lib::commands::updater";

std::string failed(std::string_view what) { return fmt::format("Cannot install the update: {}", what); }

// Discarding closes the archive without writing anything back, which suits one opened for reading.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// lstat looks at the link itself, so a dangling link counts as existing. A failed lstat answers
// false, whatever its cause.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// With no slash allowed and no leading dot, a name cannot lead out of the folder it is joined to:
// "zelk-thumbnail" passes, while "bin/zelk", ".." and ".zelk" fail.
bool valid_package_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '+' || c == '-'))
      return false;
  return true;
}

Result<std::vector<PackageFile>> read_update_package(std::string_view zip_bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 means the source does not take over the buffer, so zip_bytes must stay alive until the
  // archive is closed.
  zip_source_t* src = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  if (!src) return fail(failed("the package is not a zip archive"));
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) {
    // A successful open hands the source to the archive; after a failed one it still has to be
    // freed here.
    zip_source_free(src);
    return fail(failed("the package is not a zip archive"));
  }
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count <= 0) return fail(failed("the package is empty"));
  if (static_cast<std::uint64_t>(count) > kMaxPackageFiles) return fail(failed("the package holds too many files"));
  std::vector<PackageFile> out;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    // libzip marks which fields it could fill in; the name and size are both relied on below.
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE))
      return fail(failed("a package entry cannot be read"));
    const std::string name = st.name;
    if (!valid_package_name(name)) return fail(failed(fmt::format("the package entry \"{}\" is not a plain file name", name)));
    if (!seen.insert(name).second) return fail(failed(fmt::format("the package holds \"{}\" twice", name)));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    unsigned mode = 0644;
    // Only entries made on Unix carry a file mode in the upper 16 bits; others keep 0644.
    if (zip_file_get_external_attributes(zip.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      const unsigned unix_mode = attributes >> 16;
      if (unix_mode != 0) {
        // The type bits must be absent or say regular file, which refuses links and folders.
        if ((unix_mode & S_IFMT) != 0 && (unix_mode & S_IFMT) != S_IFREG)
          return fail(failed(fmt::format("the package entry \"{}\" is not a plain file", name)));
        // The mask drops write permission for group and others: 0775 becomes 0755 and 0666 becomes
        // 0644. An entry with no permission bits keeps 0644.
        if ((unix_mode & 0777) != 0) mode = unix_mode & 0755;
      }
    }
    total += st.size;
    // Tested on the declared sizes before memory is taken for this entry. A total of exactly 1 GiB
    // still passes.
    if (total > kMaxPackageBytes) return fail(failed("the package is too large"));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0),
                                                           zip_fclose);
    if (!file) return fail(failed(fmt::format("the package entry \"{}\" cannot be read", name)));
    PackageFile pf{name, {}, mode};
    pf.bytes.resize(static_cast<std::size_t>(st.size));
    std::size_t got = 0;
    while (got < pf.bytes.size()) {
      zip_int64_t n = zip_fread(file.get(), pf.bytes.data() + got, pf.bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    char extra;
    // The extra read must answer 0, the end of the data. A positive count means the entry is
    // longer than declared, and a negative one is a read error, such as a checksum mismatch.
    if (got != pf.bytes.size() || zip_fread(file.get(), &extra, 1) != 0)
      return fail(failed(fmt::format("the package entry \"{}\" is damaged", name)));
    out.push_back(std::move(pf));
  }
  return out;
}

Status InstallOps::make_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return fail(os_error_text(errno));
  return {};
}

Status InstallOps::write_new_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return fail(os_error_text(errno));
  // The mode given to open is reduced by the umask: 0755 under umask 077 would end up as 0700.
  // fchmod sets it exactly.
  if (::fchmod(fd.get(), mode) != 0) return fail(os_error_text(errno));
  // write may take only part of the data, so the loop goes on from what is done.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t w = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    done += static_cast<std::size_t>(w);
  }
  // The contents must reach the disk before a journal names them, or a resumed install could put
  // incomplete files in place.
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  return {};
}

Status InstallOps::remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

InstallOps& real_install_ops() {
  static InstallOps ops;
  return ops;
}

Status install_package(const fs::path& program_dir, const std::vector<PackageFile>& files, InstallOps& ops) {
  if (files.empty()) return fail(failed("the package is empty"));
  for (const auto& f : files) {
    if (!valid_package_name(f.name)) return fail(failed(fmt::format("\"{}\" is not a plain file name", f.name)));
    // A file cannot be renamed over a folder. Finding this out now avoids stopping midway through
    // the renames.
    if (is_dir_no_follow(program_dir / f.name))
      return fail(failed(fmt::format("{} is a folder", (program_dir / f.name).string())));
  }
  // Staging inside the program's folder lets the files be moved by plain renames, and the
  // temporary name is what finish_interrupted_installs looks for.
  const fs::path staging = program_dir / temp_file_name();
  const fs::path staged = staging / kStagedFiles;
  if (auto made = ops.make_dir(staging); !made)
    return fail(failed(fmt::format("the program's folder {} is not writable: {}", program_dir.string(), made.error())));
  // For failures before the journal is in place only. Afterwards the staging folder may hold the
  // sole copy of files still to be moved.
  auto abandon = [&](std::string text) -> Status {
    (void)ops.remove_tree(staging);
    return fail(failed(text));
  };
  if (auto made = ops.make_dir(staged); !made) return abandon(made.error());
  nlohmann::json names = nlohmann::json::array();
  for (const auto& f : files) {
    if (auto w = ops.write_new_file(staged / f.name, f.bytes, f.mode); !w)
      return abandon(fmt::format("writing {}: {}", f.name, w.error()));
    names.push_back(f.name);
  }
  (void)ops.fsync_dir(staged);
  // The journal appears whole, in one rename: from then on the next start
  // finishes the install.
  const std::string journal_text = nlohmann::json{{"files", names}}.dump();
  const fs::path journal_tmp = staging / (std::string(kUpdateJournal) + ".tmp");
  if (auto w = ops.write_new_file(journal_tmp, journal_text, 0600); !w) return abandon(w.error());
  if (auto r = ops.rename(journal_tmp, staging / kUpdateJournal); !r) return abandon(r.error());
  (void)ops.fsync_dir(staging);
  // A failure here keeps the staging folder. With files a, b and c and a failure at b, a is
  // already new, and the next start moves b and c.
  for (const auto& f : files)
    if (auto r = ops.rename(staged / f.name, program_dir / f.name); !r)
      return fail(failed(fmt::format("{}: {}; the next start finishes the install", f.name, r.error())));
  (void)ops.fsync_dir(program_dir);
  (void)ops.remove_tree(staging);
  return {};
}

std::size_t finish_interrupted_installs(const fs::path& program_dir, InstallOps& ops) {
  // The folders are collected first, so the program's folder is not changed while it is being
  // listed.
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(program_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (is_temp_file_name(p.filename().string()) && is_dir_no_follow(p) && is_stale_temp_file(p)) stale.push_back(p);
  }
  std::size_t finished = 0;
  for (const auto& staging : stale) {
    std::string text;
    if (FILE* f = std::fopen((staging / kUpdateJournal).c_str(), "rb")) {
      char buf[4096];
      // The limit of about 1 MiB leaves ample room: 256 names of 128 characters, with quotes and
      // commas, take about 34 KB.
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1 << 20);) text.append(buf, n);
      std::fclose(f);
    }
    // Parsing with exceptions off turns bad text into a value that is not an object. Like a
    // missing journal, it skips the renames, and the staging folder is removed because complete
    // starts as true.
    auto journal = text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
    bool complete = true;
    if (journal.is_object() && journal["files"].is_array()) {
      for (const auto& n : journal["files"]) {
        // The names come from disk and become paths, so they are checked again; an unfit one is
        // passed over.
        if (!n.is_string() || !valid_package_name(n.get<std::string>())) continue;
        const fs::path from = staging / kStagedFiles / n.get<std::string>();
        if (!exists_no_follow(from)) continue;  // already in place
        if (auto r = ops.rename(from, program_dir / n.get<std::string>()); !r) {
          logging::error(kTarget, "finishing an interrupted update: {}: {}", n.get<std::string>(), r.error());
          // The loop goes on to the remaining files, and the folder is kept so that a later start
          // can retry this one.
          complete = false;
        }
      }
      (void)ops.fsync_dir(program_dir);
      if (complete) {
        // Folders removed without a usable journal are not counted.
        ++finished;
        logging::warn(kTarget, "finished an update a stopped run had begun to install");
      }
    }
    // Kept for the next start when a staged file could not be put in place.
    if (complete) (void)ops.remove_tree(staging);
  }
  return finished;
}

}  // namespace zelk::updater
