#include "commands/files_vault.h"
#include "commands/common/module.h"

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <future>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/granted_files.h"
#include "commands/grants.h"
#include "commands/common/path_parts.h"
#include "commands/common/unicode_text.h"
#include "base/atomic_file.h"
#include "base/crypto.h"
#include "platform/linux/fs_open.h"

namespace zelk {

namespace {

using linux_fs::os_error_text;
using linux_fs::UniqueFd;
namespace fs = std::filesystem;

constexpr std::string_view kNotRegular = "Chỉ đọc được file thường";
constexpr std::string_view kThroughLink = "Không ghi qua liên kết tượng trưng";

bool is_hex_lower(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string too_large(std::uint64_t n) { return fmt::format("file_too_large:{}", n); }

// Reads `fd` to its end in 1 MiB pieces, feeding `sink`; stops with
// "file_too_large:{}" once more than 2 GiB came.
template <class Sink>
Result<std::pair<std::string, std::uint64_t>> pump(int fd, Sink&& sink) {
  std::vector<std::uint8_t> buf(kVaultBuffer);
  crypto::Sha256Stream sha;
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > kVaultMaxFile) return fail(too_large(total));
    std::span<const std::uint8_t> piece(buf.data(), static_cast<std::size_t>(n));
    sha.update(piece);
    ZELK_CHECK(sink(piece));
  }
  return std::pair{sha.hex(), total};
}

// A regular file opened for reading through an already checked descriptor.
Result<UniqueFd> open_regular(int checked_fd) {
  UniqueFd fd(::open(fmt::format("/proc/self/fd/{}", checked_fd).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return fail(os_error_text(errno));
  ZELK_TRY(st, linux_fs::stat_fd(fd.get()));
  if (!S_ISREG(st->st_mode)) return fail(std::string(kNotRegular));
  return fd;
}

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The reserved temporary name form (base/atomic_file.h): the start removes
// those a killed run left in the vault.
std::string tmp_name() { return temp_file_name(); }

// Copies `src` (read from its start) into `dir` (the folder `dir_path`) as
// `name` through a flushed temporary file renamed into place; an existing
// file there is replaced. `mode` is the new file's, under the umask:
// owner-only for the program's own copies, the user's usual mode for an
// export. The journal, when given, lists the temporary file while it exists.
Status copy_into(int src, int dir, const std::string& name, mode_t mode, const std::string& dir_path = {},
                 TempJournal* journal = nullptr) {
  const std::string tmp = tmp_name();
  JournaledTemp listed(journal, append_path(dir_path, tmp));
  if (!dir_path.empty()) listed.list();
  UniqueFd out(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return fail(os_error_text(errno));
  auto drop = [&](std::string err) -> Status {
    ::unlinkat(dir, tmp.c_str(), 0);
    return fail(std::move(err));
  };
  auto copied = pump(src, [&](std::span<const std::uint8_t> piece) { return linux_fs::write_all(out.get(), piece); });
  if (!copied) return drop(copied.error());
  if (::fsync(out.get()) != 0) return drop(os_error_text(errno));
  out = UniqueFd();
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) return drop(os_error_text(errno));
  ::fsync(dir);
  return {};
}

// A folder of this user only: created 0700 when missing; refused when it is
// a link, belongs to someone else or is open to others.
Result<UniqueFd> private_folder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  ZELK_TRY(fd, linux_fs::open_no_links(p.string(), O_RDONLY | O_DIRECTORY));
  ZELK_TRY(st, linux_fs::stat_fd(fd->get()));
  if (st->st_uid != ::geteuid() || (st->st_mode & 077) != 0) return fail(fmt::format("{} is not a private folder", p.string()));
  return fd;
}

Result<std::string> file_hash(int fd) {
  auto r = pump(fd, [](std::span<const std::uint8_t>) -> Status { return {}; });
  if (!r) return fail(r.error());
  return r->first;
}

}  // namespace

bool is_vault_hash(std::string_view hash) { return hash.size() == 64 && is_hex_lower(hash); }

Result<fs::path> vault_blob_path(const fs::path& vault, std::string_view hash) {
  if (!is_vault_hash(hash)) return fail("invalid_hash");
  return vault / std::string(hash.substr(0, 2)) / std::string(hash);
}

std::vector<VaultBlob> list_vault_blobs(const fs::path& vault) {
  std::vector<VaultBlob> out;
  DIR* top = ::opendir(vault.c_str());
  if (!top) return out;
  while (dirent* ent = ::readdir(top)) {
    std::string_view shard = ent->d_name;
    struct stat st {};
    if (shard.size() != 2 || ::fstatat(::dirfd(top), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    int fd = ::openat(::dirfd(top), ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      continue;
    }
    while (dirent* b = ::readdir(d)) {
      std::string_view name = b->d_name;
      struct stat bst {};
      if (name.size() != 64 || !is_hex_lower(name) || name.substr(0, 2) != shard ||
          ::fstatat(fd, b->d_name, &bst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(bst.st_mode))
        continue;
      out.push_back({std::string(name), vault / std::string(shard) / std::string(name), static_cast<std::uint64_t>(bst.st_size)});
    }
    ::closedir(d);
  }
  ::closedir(top);
  return out;
}

VaultUsage measure_vault(const fs::path& vault) {
  VaultUsage u;
  for (const auto& b : list_vault_blobs(vault)) {
    u.bytes += b.size;
    ++u.count;
  }
  return u;
}

std::set<std::string> build_keep_set(const std::vector<std::string>& keep) {
  std::set<std::string> out;
  for (const auto& k : keep)
    if (is_vault_hash(k)) out.insert(k);
  return out;
}

bool is_vault_temp_name(std::string_view name) {
  // Older versions named them ".tmp-<pid>-<nanoseconds>".
  return is_temp_file_name(name) || name.starts_with(".tmp-");
}

std::size_t remove_vault_leftovers(const fs::path& vault) {
  std::size_t removed = remove_stale_temp_files(vault);
  DIR* top = ::opendir(vault.c_str());
  if (!top) return removed;
  while (dirent* ent = ::readdir(top)) {
    std::string_view name = ent->d_name;
    if (!name.starts_with(".tmp-")) continue;
    // The writer's process id follows the prefix; one still running keeps its file.
    std::string_view rest = name.substr(5);
    long pid = 0;
    for (char ch : rest.substr(0, rest.find('-'))) pid = ch >= '0' && ch <= '9' ? pid * 10 + (ch - '0') : -1;
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0) continue;
    if (::unlinkat(::dirfd(top), ent->d_name, 0) == 0) ++removed;
  }
  ::closedir(top);
  return removed;
}

VaultGcResult sweep_vault(const fs::path& vault, const std::set<std::string>& keep) {
  VaultGcResult r;
  for (const auto& b : list_vault_blobs(vault)) {
    if (keep.contains(b.hash) || ::unlink(b.path.c_str()) != 0) continue;
    ++r.removed;
    r.freed += b.size;
  }
  if (DIR* top = ::opendir(vault.c_str())) {
    while (dirent* ent = ::readdir(top))
      if (is_vault_temp_name(ent->d_name)) ::unlinkat(::dirfd(top), ent->d_name, 0);
    ::closedir(top);
  }
  return r;
}

Result<VaultStoreResult> store_in_vault(const fs::path& vault, int source_fd, std::uint64_t max_total_bytes) {
  ZELK_TRY(st, linux_fs::stat_fd(source_fd));
  if (S_ISDIR(st->st_mode)) return fail("is_directory");
  // Devices, FIFOs and sockets are never stored: they have no true size and may never end.
  if (!S_ISREG(st->st_mode)) return fail(std::string(kNotRegular));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (size > kVaultMaxFile) return fail(too_large(size));
  std::error_code ec;
  fs::create_directories(vault, ec);
  if (ec) return fail(os_error_text(ec.value()));
  const std::uint64_t usage = measure_vault(vault).bytes;
  ZELK_TRY(src, open_regular(source_fd));
  const std::string vault_full = fmt::format("vault_full:{}:{}", usage, max_total_bytes);

  if (size + usage > max_total_bytes) {
    auto hashed = pump(src->get(), [](std::span<const std::uint8_t>) -> Status { return {}; });
    if (!hashed) return fail(hashed.error());
    if (regular_file_at(*vault_blob_path(vault, hashed->first))) return VaultStoreResult{hashed->first, hashed->second, true};
    return fail(vault_full);
  }

  const fs::path tmp = vault / tmp_name();
  auto drop = [&](std::string err) -> Result<VaultStoreResult> {
    ::unlink(tmp.c_str());
    return fail(std::move(err));
  };
  std::pair<std::string, std::uint64_t> copied;
  {
    UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return fail(os_error_text(errno));
    auto r = pump(src->get(), [&](std::span<const std::uint8_t> piece) { return linux_fs::write_all(out.get(), piece); });
    if (!r) return drop(r.error());
    if (::fsync(out.get()) != 0) return drop(os_error_text(errno));
    copied = std::move(*r);
  }
  const fs::path blob = *vault_blob_path(vault, copied.first);
  if (regular_file_at(blob)) {
    ::unlink(tmp.c_str());
    return VaultStoreResult{copied.first, copied.second, true};
  }
  if (usage + copied.second > max_total_bytes) return drop(vault_full);
  fs::create_directories(blob.parent_path(), ec);
  if (ec) return drop(os_error_text(ec.value()));
  if (::rename(tmp.c_str(), blob.c_str()) != 0) return drop(os_error_text(errno));
  (void)fsync_dir(blob.parent_path());
  return VaultStoreResult{copied.first, copied.second, false};
}

std::string sanitize_file_name(std::string_view name) {
  std::u32string chars;
  for (std::size_t pos = 0; pos < name.size() && chars.size() < kSanitizedNameChars;) {
    char32_t c = utf8_next(name, pos);
    const bool bad = c < 0x20 || (c >= 0x7F && c <= 0x9F) || std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
    chars.push_back(bad ? U'_' : c);
  }
  auto trim = [&] {
    while (!chars.empty() && is_unicode_white_space(chars.back())) chars.pop_back();
    std::size_t i = 0;
    while (i < chars.size() && is_unicode_white_space(chars[i])) ++i;
    chars.erase(0, i);
  };
  trim();
  std::size_t dots = 0;
  while (dots < chars.size() && chars[dots] == U'.') ++dots;
  chars.erase(0, dots);
  trim();
  if (chars.empty()) return "file";
  std::string out;
  for (char32_t c : chars) utf8_append(out, c);
  return out;
}

Result<std::vector<std::uint8_t>> read_vault_preview(const fs::path& vault, std::string_view hash,
                                                     std::optional<std::uint64_t> max_bytes) {
  ZELK_TRY(blob, vault_blob_path(vault, hash));
  struct stat st {};
  if (::stat(blob->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("vault_missing");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t limit = kVaultPreviewMax;
  if (max_bytes)
    limit = std::min(*max_bytes, kVaultPreviewMax);
  else if (size > kVaultPreviewMax)
    return fail(too_large(size));
  UniqueFd fd(::open(blob->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min(limit, size)));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<fs::path> prepare_vault_open_copy(const fs::path& vault, const fs::path& open_root, std::string_view hash,
                                         std::string_view name) {
  ZELK_TRY(blob, vault_blob_path(vault, hash));
  const std::string file = sanitize_file_name(name);
  const fs::path dest = open_root / std::string(hash) / file;
  if (!can_open_with_system(dest.string())) return fail("executable_blocked");
  UniqueFd src(::open(blob->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat bst {};
  if (!src || ::fstat(src.get(), &bst) != 0 || !S_ISREG(bst.st_mode)) return fail("vault_missing");
  ZELK_TRY(root, private_folder(open_root));
  if (::mkdirat(root->get(), std::string(hash).c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  UniqueFd dir(::openat(root->get(), std::string(hash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return fail(os_error_text(errno));
  struct stat dst {};
  if (::fstatat(dir.get(), file.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(dst.st_mode)) return fail(std::string(kThroughLink));
    // Reused only when it still holds exactly the blob.
    if (S_ISREG(dst.st_mode) && dst.st_size == bst.st_size) {
      UniqueFd existing(::openat(dir.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (existing) {
        auto h = file_hash(existing.get());
        if (h && *h == hash) return dest;
      }
    }
  }
  ZELK_CHECK(copy_into(src.get(), dir.get(), file, 0600));
  return dest;
}

Status export_vault_blob(const fs::path& vault, std::string_view hash, const std::string& destination,
                         TempJournal* journal) {
  ZELK_TRY(blob, vault_blob_path(vault, hash));
  UniqueFd src(::open(blob->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat bst {};
  if (!src || ::fstat(src.get(), &bst) != 0 || !S_ISREG(bst.st_mode)) return fail("vault_missing");
  PathParts p = split_path(destination);
  if (!p.absolute || is_executable_path(destination)) return fail("executable_blocked");
  if (p.names.empty()) return fail("invalid_path");
  const std::string name = p.names.back();
  p.names.pop_back();
  if (name == "..") return fail("invalid_path");
  ZELK_TRY(parent, linux_fs::open_canonical(join_path(p)));
  if (is_sensitive_path(append_path(parent->path, name))) return fail(std::string(kSensitivePathText));
  ZELK_TRY(dir, linux_fs::open_no_links(parent->path, O_RDONLY | O_DIRECTORY));
  struct stat dst {};
  if (::fstatat(dir->get(), name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISDIR(dst.st_mode) || S_ISLNK(dst.st_mode)))
    return fail("invalid_path");
  // A file for sharing: readable as the user's other files are.
  return copy_into(src.get(), dir->get(), name, 0666, parent->path, journal);
}

Result<fs::path> vault_dir(const App& app) {
  ZELK_TRY(data, app.app_data_dir());
  return *data / "files-vault";
}

namespace {

Result<fs::path> vault_dir(const CommandCall& c) { return vault_dir(c.app); }

// The owner-only folder for opened copies: in the cache folder, else a
// per-user folder in the temporary folder.
fs::path vault_open_root(const App& app) {
  if (!app.paths().cache_dir.empty()) return app.paths().cache_dir / "zelk-vault-open";
  std::error_code ec;
  fs::path tmp = app.paths().temp_dir.empty() ? fs::temp_directory_path(ec) : app.paths().temp_dir;
  return tmp / fmt::format("zelk-vault-open-{}", ::geteuid());
}

Reply cmd_vault_store(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(max, c.arg<std::uint64_t>("maxTotalBytes"));
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(opened, guard_open_granted(**pool, *path));
  ZELK_TRY(vault, vault_dir(c));
  auto lock = c.state<VaultLock>();
  if (!lock) return fail("VaultLock chưa sẵn sàng");
  return c.app.blocking().run([&]() -> Reply {
    std::lock_guard guard(lock->mutex);
    ZELK_TRY(r, store_in_vault(*vault, opened->fd.get(), *max));
    return Answer::ordered({{"hash", r->hash}, {"size", r->size}, {"already", r->already}});
  });
}

Reply cmd_vault_usage(CommandCall& c) {
  ZELK_TRY(vault, vault_dir(c));
  return c.app.blocking().run([&]() -> Reply {
    auto u = measure_vault(*vault);
    return Answer(json{{"bytes", u.bytes}, {"count", u.count}});
  });
}

Reply cmd_vault_gc(CommandCall& c) {
  ZELK_TRY(keep, c.arg<std::vector<std::string>>("keep"));
  ZELK_TRY(vault, vault_dir(c));
  auto set = build_keep_set(*keep);
  auto lock = c.state<VaultLock>();
  if (!lock) return fail("VaultLock chưa sẵn sàng");
  return c.app.blocking().run([&]() -> Reply {
    std::lock_guard guard(lock->mutex);
    auto r = sweep_vault(*vault, set);
    return Answer::ordered({{"removed", r.removed}, {"freed", r.freed}});
  });
}

Reply cmd_vault_read_preview(CommandCall& c) {
  ZELK_TRY(hash, c.arg<std::string>("hash"));
  ZELK_TRY(max, c.opt<std::uint64_t>("maxBytes"));
  ZELK_TRY(vault, vault_dir(c));
  return c.app.blocking().run([&]() -> Reply {
    ZELK_TRY(bytes, read_vault_preview(*vault, *hash, *max));
    return Answer::binary(std::move(*bytes));
  });
}

Reply cmd_vault_open(CommandCall& c) {
  ZELK_TRY(hash, c.arg<std::string>("hash"));
  ZELK_TRY(name, c.arg<std::string>("name"));
  ZELK_TRY(vault, vault_dir(c));
  const fs::path root = vault_open_root(c.app);
  auto copy = c.app.blocking().run([&] { return prepare_vault_open_copy(*vault, root, *hash, *name); });
  if (!copy) return fail(copy.error());
  ZELK_CHECK(desktop_request(c.app, [&] { return c.app.backend().open_path(*copy); }));
  return Answer(json(nullptr));
}

Reply cmd_vault_export(CommandCall& c) {
  ZELK_TRY(hash, c.arg<std::string>("hash"));
  ZELK_TRY(name, c.arg<std::string>("name"));
  ZELK_TRY(vault, vault_dir(c));
  if (!is_vault_hash(*hash)) return fail("invalid_hash");
  const std::string proposed = sanitize_file_name(*name);
  return c.app.blocking().run([&]() -> Reply {
    platform::FileDialogOptions o;
    o.kind = platform::FileDialogOptions::Kind::Save;
    o.default_path = proposed;
    std::promise<std::optional<std::vector<std::string>>> answer;
    auto picked = answer.get_future();
    c.app.run_on_main([&] {
      c.app.backend().file_dialog(c.window, o, [&answer](std::optional<std::vector<std::string>> p) { answer.set_value(std::move(p)); });
    });
    auto chosen = picked.get();
    if (!chosen || chosen->empty()) return Answer(json(nullptr));
    const std::string dest = chosen->front();
    if (dest.empty() || dest[0] != '/') return fail("the dialog answered a path that is not a local file");
    ZELK_CHECK(export_vault_blob(*vault, *hash, dest, c.state<TempJournal>().get()));
    return Answer(json(utf8_lossy(dest)));
  });
}

}  // namespace

const Module& files_vault_module() {
  // The vault's store and sweep take turns under its lock.
  static const Module module{
      "files_vault",
      {
        {"vault_store", RunMode::Task, cmd_vault_store},
        {"vault_usage", RunMode::Task, cmd_vault_usage},
        {"vault_gc", RunMode::Task, cmd_vault_gc},
        {"vault_read_preview", RunMode::Task, cmd_vault_read_preview},
        {"vault_open", RunMode::Task, cmd_vault_open},
        {"vault_export", RunMode::Task, cmd_vault_export},
      },
      [](AppBuilder& b, const AppContext&) { b.manage(std::make_shared<VaultLock>()); },
      {}};
  return module;
}

}  // namespace zelk
