#include "commands/granted_files.h"
#include "commands/common/module.h"

#include <cerrno>
#include <cstdio>
#include <future>
#include <span>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/grants.h"
#include "commands/grant_scope.h"
#include "commands/common/path_parts.h"
#include "commands/common/temp_journal.h"
#include "commands/common/unicode_text.h"
#include "base/atomic_file.h"
#include "platform/linux/fs_open.h"
#include "platform/linux/xdg.h"

namespace zelk {

namespace {

using linux_fs::os_error_text;
using linux_fs::UniqueFd;

constexpr std::string_view kNotAFolder = "Không phải thư mục";
constexpr std::string_view kNotAFile = "Không phải file";
constexpr std::string_view kThroughLink = "Không ghi qua liên kết tượng trưng";
constexpr std::string_view kExecutableBlocked = "executable_blocked";
constexpr std::string_view kOutsideGrant = "Đường dẫn nằm ngoài thư mục được cấp";

// Relative to the home folder: what a shell or the desktop runs at login.
constexpr std::string_view kLoginCodeHome[] = {".bashrc",           ".profile",         ".bash_profile", ".zshrc",
                                               ".config/autostart", ".config/systemd", ".local/bin",    "bin"};
// Relative to the XDG config folder, wherever the variable puts it.
constexpr std::string_view kLoginCodeConfig[] = {"autostart", "systemd"};

// The folder behind an O_PATH descriptor, opened for reading its entries
// (no path is looked up again).
Result<UniqueFd> open_dir_of(const UniqueFd& opened) {
  int fd = ::openat(opened.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

// The canonical path of an open descriptor.
Result<std::string> canonical_of(int fd) {
  ZELK_TRY(again, linux_fs::open_canonical(fmt::format("/proc/self/fd/{}", fd)));
  return std::move(again->path);
}

// Writes `content` to a temporary file in `dir` (the folder `dir_path`),
// flushes it and renames it to `name`: over an existing file (`replace`,
// keeping its `mode` where the file system stores one), or only where nothing
// exists yet. On any failure the temporary file goes and `name` is as it was;
// the journal lists it while it exists, for a kill.
Status commit_into(int dir, const std::string& dir_path, const std::string& name, std::string_view content, mode_t mode,
                   bool replace, TempJournal* journal, bool keep_mode = true) {
  const std::string tmp = temp_file_name();
  JournaledTemp listed(journal, append_path(dir_path, tmp));
  listed.list();
  UniqueFd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return fail(os_error_text(errno));
  auto drop_tmp = [&](std::string err) -> Status {
    ::unlinkat(dir, tmp.c_str(), 0);
    return fail(std::move(err));
  };
  // An existing file keeps its permissions, whatever the umask says.
  if (replace && keep_mode && ::fchmod(fd.get(), mode) != 0) return drop_tmp(os_error_text(errno));
  if (auto w = linux_fs::write_all(fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())); !w) return drop_tmp(w.error());
  if (::fsync(fd.get()) != 0) return drop_tmp(os_error_text(errno));
  fd = UniqueFd();
  int r = replace ? ::renameat(dir, tmp.c_str(), dir, name.c_str())
                  : ::renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
  if (r != 0) return drop_tmp(os_error_text(errno));
  ::fsync(dir);
  return {};
}

bool under_any(const PathParts& p, const std::filesystem::path& base, std::span<const std::string_view> entries) {
  if (base.empty()) return false;
  std::vector<std::string> forms{base.string()};
  if (auto c = linux_fs::open_canonical(base.string()); c && c->path != forms[0]) forms.push_back(c->path);
  for (const auto& form : forms)
    for (auto e : entries)
      if (path_starts_with_folded(p, split_path(append_path(form, e)))) return true;
  return false;
}

bool blocked_for_writing(std::string_view canonical, mode_t mode, bool bits_are_real) {
  return is_executable_path(canonical) || (bits_are_real && (mode & 0111) != 0) || is_login_code_path(canonical);
}

}  // namespace

Status desktop_request(App& app, const std::function<Status()>& fn) {
  std::promise<Status> done;
  auto f = done.get_future();
  app.run_on_main([&] { done.set_value(fn()); });
  return f.get();
}

bool is_login_code_path(std::string_view canonical) {
  const PathParts p = split_path(canonical);
  if (under_any(p, platform::linux_paths::home_dir(), kLoginCodeHome)) return true;
  auto config = platform::linux_paths::real_env("XDG_CONFIG_HOME");
  return config && under_any(p, *config, kLoginCodeConfig);
}

Result<json> list_granted_dir_entries(sqlite3* db, std::string_view path) {
  ZELK_TRY(opened, open_granted(db, path));
  auto st = linux_fs::stat_fd(opened->fd.get());
  if (!st || !S_ISDIR(st->st_mode)) return fail(std::string(kNotAFolder));
  ZELK_TRY(dir, open_dir_of(opened->fd));
  DIR* d = ::fdopendir(dir->get());
  if (!d) return fail(os_error_text(errno));
  (void)dir->release();
  const auto own = own_dirs_of(db);
  json out = json::array();
  while (out.size() < kGrantedDirListMax) {
    dirent* ent = ::readdir(d);
    if (!ent) break;
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    auto entry = linux_fs::open_canonical(append_path(opened->path, name));
    if (!entry || is_sensitive_path(entry->path, own)) continue;
    auto granted = path_is_granted(db, entry->path);
    if (!granted || !*granted) continue;
    auto est = linux_fs::stat_fd(entry->fd.get());
    out.push_back(json{{"name", utf8_lossy(name)},
                       {"path", utf8_lossy(entry->path)},
                       {"isDir", est && S_ISDIR(est->st_mode)},
                       {"size", est ? static_cast<std::uint64_t>(est->st_size) : 0u}});
  }
  ::closedir(d);
  return out;
}

Result<std::string> create_granted_dir(sqlite3* db, std::string_view path) {
  ZELK_TRY(split, split_existing_ancestor(path));
  ZELK_TRY(ancestor, open_granted(db, split->ancestor));
  auto st = linux_fs::stat_fd(ancestor->fd.get());
  if (!st || !S_ISDIR(st->st_mode)) return fail(std::string(kNotAFolder));
  PathParts target = split_path(ancestor->path);
  for (const auto& n : split->missing) target.names.push_back(n);
  if (is_sensitive_path(join_path(target), own_dirs_of(db))) return fail(std::string(kSensitivePathText));
  // Level by level from the checked folder: a link planted on the way is
  // refused, never followed.
  auto dir = open_dir_of(ancestor->fd);
  if (!dir) return fail(dir.error());
  for (const auto& name : split->missing) {
    if (::mkdirat(dir->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    UniqueFd next(::openat(dir->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail(os_error_text(errno));
    *dir = std::move(next);
  }
  ZELK_TRY(canonical, canonical_of(dir->get()));
  if (!path_starts_with(split_path(*canonical), split_path(ancestor->path))) return fail(std::string(kOutsideGrant));
  return canonical;
}

Result<std::string> write_granted_text(sqlite3* db, std::string_view path, std::string_view content,
                                       TempJournal* journal, linux_fs::PermissionBitsProbe keeps_bits) {
  if (content.size() > kGrantedTextMax) return fail("Nội dung quá lớn (tối đa 20 MB)");
  ZELK_TRY(split, split_existing_ancestor(path));

  if (split->missing.empty()) {
    struct stat own {};
    if (::lstat(std::string(path).c_str(), &own) != 0 || S_ISLNK(own.st_mode)) return fail(std::string(kThroughLink));
    ZELK_TRY(opened, open_granted(db, path));
    auto st = linux_fs::stat_fd(opened->fd.get());
    if (!st || !S_ISREG(st->st_mode)) return fail(std::string(kNotAFile));
    const bool bits_are_real = keeps_bits(opened->fd.get());
    if (blocked_for_writing(opened->path, st->st_mode, bits_are_real)) return fail(std::string(kExecutableBlocked));
    PathParts parent = split_path(opened->path);
    const std::string name = parent.names.back();
    parent.names.pop_back();
    // The folder by its canonical path with no link anywhere on the way,
    // and in it the very file the guard checked.
    ZELK_TRY(dir, linux_fs::open_no_links(join_path(parent), O_RDONLY | O_DIRECTORY));
    struct stat now {};
    if (::fstatat(dir->get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error_text(errno));
    if (S_ISLNK(now.st_mode)) return fail(std::string(kThroughLink));
    if (now.st_dev != st->st_dev || now.st_ino != st->st_ino) return fail(os_error_text(ESTALE));
    ZELK_CHECK(commit_into(dir->get(), join_path(parent), name, content, st->st_mode & 07777, true, journal, bits_are_real));
    return std::move(opened->path);
  }

  if (split->missing.size() == 1) {
    ZELK_TRY(folder, open_granted(db, split->ancestor));
    auto st = linux_fs::stat_fd(folder->fd.get());
    if (!st || !S_ISDIR(st->st_mode)) return fail(std::string(kNotAFolder));
    const std::string target = append_path(folder->path, split->missing[0]);
    if (is_sensitive_path(target, own_dirs_of(db))) return fail(std::string(kSensitivePathText));
    if (blocked_for_writing(target, 0, true)) return fail(std::string(kExecutableBlocked));
    ZELK_TRY(dir, open_dir_of(folder->fd));
    ZELK_CHECK(commit_into(dir->get(), folder->path, split->missing[0], content, 0666, false, journal));
    return target;
  }
  return fail("Thư mục chứa file chưa tồn tại — tạo thư mục trước");
}

namespace {

template <class F>
Reply with_connection(CommandCall& c, F&& body) {
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(conn, (*pool)->get());
  return body(conn->get());
}

Reply cmd_list_granted_dir(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(scope, read_call_scope(c));
  ZELK_CHECK(check_call_scope(*scope, *path));
  return with_connection(c, [&](sqlite3* db) -> Reply {
    ZELK_TRY(r, list_granted_dir_entries(db, *path));
    // An entry that leads outside the scope (a link to elsewhere) is not the caller's to see.
    if (*scope) {
      json kept = json::array();
      for (auto& e : *r)
        if (in_scope(e["path"].get<std::string>(), **scope)) kept.push_back(std::move(e));
      return Answer(std::move(kept));
    }
    return Answer(std::move(*r));
  });
}

Reply cmd_mkdir_granted(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(scope, read_call_scope(c));
  ZELK_CHECK(check_call_scope(*scope, *path));
  return with_connection(c, [&](sqlite3* db) -> Reply {
    ZELK_TRY(r, create_granted_dir(db, *path));
    return Answer(json(*r));
  });
}

Reply cmd_write_granted_text_file(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(content, c.arg<std::string>("content"));
  ZELK_TRY(scope, read_call_scope(c));
  ZELK_CHECK(check_call_scope(*scope, *path));
  // Saves of one path wait for each other: two at once would each find the
  // file the other just renamed into place and fail as stale.
  auto queue = c.state<SaveQueue>();
  auto turn = queue ? queue->wait_turn(join_path(split_path(*path))) : SaveQueue::Turn();
  auto journal = c.state<TempJournal>();
  return with_connection(c, [&](sqlite3* db) -> Reply {
    ZELK_TRY(r, write_granted_text(db, *path, *content, journal.get()));
    return Answer(json(*r));
  });
}

Reply cmd_open_granted_file(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(canonical, guard_granted_path(**pool, *path));
  if (!can_open_with_system(*canonical)) return fail(std::string(kExecutableBlocked));
  ZELK_CHECK(desktop_request(c.app, [&] { return c.app.backend().open_path(*canonical); }));
  return Answer(json(nullptr));
}

Reply cmd_reveal_granted_file(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(canonical, guard_granted_path(**pool, *path));
  ZELK_CHECK(desktop_request(c.app, [&] { return c.app.backend().reveal_path(*canonical); }));
  return Answer(json(nullptr));
}

}  // namespace

const Module& granted_files_module() {
  static const Module module{
      "granted_files",
      {
        {"list_granted_dir", RunMode::Task, cmd_list_granted_dir},
        {"mkdir_granted", RunMode::Task, cmd_mkdir_granted},
        {"write_granted_text_file", RunMode::Task, cmd_write_granted_text_file},
        {"open_granted_file", RunMode::Task, cmd_open_granted_file},
        {"reveal_granted_file", RunMode::Task, cmd_reveal_granted_file},
      },
      [](AppBuilder& b, const AppContext&) { b.manage(std::make_shared<SaveQueue>()); },
      {}};
  return module;
}

SaveQueue::Turn SaveQueue::wait_turn(const std::string& key) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    auto& held = slots_[key];
    if (!held) held = std::make_shared<Slot>();
    ++held->users;
    slot = held;
  }
  Turn turn;
  turn.queue_ = this;
  turn.key_ = key;
  turn.slot_ = slot;
  turn.lock_ = std::unique_lock(slot->mutex);
  return turn;
}

SaveQueue::Turn::~Turn() {
  if (!queue_) return;
  lock_ = {};
  std::lock_guard lock(queue_->mutex_);
  if (--slot_->users == 0) queue_->slots_.erase(key_);
}

}  // namespace zelk
