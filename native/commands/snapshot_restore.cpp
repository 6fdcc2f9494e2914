// The restore applied at start: a journaled swap of a backup in place of
// zelk.db that a kill at any moment leaves either undone or finished by the
// next start, never without a whole database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "commands/common/path_parts.h"
#include "commands/snapshots.h"
#include "base/posix.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/encoding.h"
#include "base/sqlite.h"
#include "platform/linux/fs_open.h"

namespace zelk {

using linux_fs::os_error_text;
using linux_fs::UniqueFd;

namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr std::string_view kTarget = "desktop_lib::commands::snapshots";

std::string errno_text() { return os_error_text(errno); }

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

fs::path with_extension(const fs::path& db_path, const char* ext) {
  fs::path p = db_path;
  p.replace_extension(ext);
  return p;
}

void clear_marker_only(const fs::path& data_dir) { ::unlink((data_dir / kRestoreMarkerFile).c_str()); }

fs::path restore_copy_of(const fs::path& db_path) { return with_extension(db_path, "db.restore-tmp"); }

// The companions SQLite keeps beside a database: they belong to the old file
// and must never meet the restored one.
std::vector<fs::path> companions_of(const fs::path& db_path) {
  return {with_extension(db_path, "db-wal"), with_extension(db_path, "db-shm"), with_extension(db_path, "db-journal")};
}

// Folds the old database's write-ahead log (or rolls back a hot journal) into
// the file itself, so removing the companions loses nothing. Answers false
// for a database that cannot be opened or checkpointed: it must not be
// replaced, only moved aside.
bool settle_old_database(const fs::path& db_path) {
  if (!exists_no_follow(db_path)) return true;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) return false;
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(db.get(), 2000);
  if (auto r = sql::exec(db.get(), "SELECT COUNT(*) FROM sqlite_master; PRAGMA wal_checkpoint(TRUNCATE);"); !r) {
    logging::warn(kTarget, "checkpoint before restore: {}", r.error());
    return false;
  }
  return true;
}

// Moves the database's companions, then the database itself, into the
// damaged folder. The target is chosen once and written into the move-aside
// mark first, so a move that a kill interrupted is finished under the same
// name (the database always meets its own write-ahead log again); the
// database moves last, so it never stays behind without its log where a
// new database would take over that log. A failure puts back what moved.
Result<fs::path> move_aside(const fs::path& data_dir, const fs::path& db_path, RestoreFileOps& ops) {
  constexpr const char* kSuffixes[] = {"-wal", "-shm", "-journal"};
  auto present = [&] {
    bool any = exists_no_follow(db_path);
    for (const char* suffix : kSuffixes) any = any || exists_no_follow(db_path.string() + suffix);
    return any;
  };
  const fs::path mark = data_dir / kRestoreMoveAsideFile;
  if (!present()) return fs::path();
  const fs::path folder = data_dir / kDamagedFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  ::chmod(folder.c_str(), 0700);
  fs::path target;
  if (auto chosen = read_trimmed_text(mark); chosen && fs::path(*chosen).parent_path() == folder) {
    target = *chosen;
  } else {
    auto stamp = static_cast<std::uint64_t>(std::max<std::int64_t>(0, system_unix_seconds()));
    for (;; ++stamp) {
      target = folder / fmt::format("zelk-{}.db", stamp);
      bool taken = exists_no_follow(target);
      for (const char* suffix : kSuffixes) taken = taken || exists_no_follow(target.string() + suffix);
      if (!taken) break;
    }
    ZELK_CHECK(write_file_atomic(mark, target.string(), kPrivateFile));
  }
  std::vector<std::pair<fs::path, fs::path>> moved;
  auto move = [&](const fs::path& from, const fs::path& to) -> Status {
    if (!exists_no_follow(from)) return {};
    if (exists_no_follow(to)) return fail(os_error_text(EEXIST));
    ZELK_CHECK(ops.rename(from, to));
    moved.emplace_back(from, to);
    return {};
  };
  for (const char* suffix : kSuffixes) {
    if (auto r = move(db_path.string() + suffix, target.string() + suffix); !r) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)ops.rename(it->second, it->first);
      return fail(r.error());
    }
  }
  if (auto r = move(db_path, target); !r) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)ops.rename(it->second, it->first);
    return fail(r.error());
  }
  (void)ops.fsync_dir(folder);
  (void)ops.fsync_dir(db_path.parent_path());
  logging::warn(kTarget, "[N-05] zelk.db được chuyển sang {}", target.string());
  return target;
}

// Steps after the journal: the companions go (or, for a database that is
// damaged or cannot be settled, the database with them moves aside), the
// copy takes zelk.db's name, the journal and the move-aside mark go. On a
// failure the copy and the journal are removed and the current database stays.
RestoreResult swap_in(const fs::path& data_dir, const fs::path& db_path, const std::string& name, RestoreFileOps& ops) {
  const fs::path copy = restore_copy_of(db_path);
  const fs::path journal = data_dir / kRestoreJournalFile;
  const fs::path mark = data_dir / kRestoreMoveAsideFile;
  auto undo = [&](std::string text) {
    (void)ops.remove(copy);
    (void)ops.remove(journal);
    ::unlink(mark.c_str());
    (void)ops.fsync_dir(db_path.parent_path());
    return RestoreResult{RestoreResult::Kind::Failed, std::move(text)};
  };
  const bool keep_old = exists_no_follow(mark) | !settle_old_database(db_path);
  fs::path aside;
  if (keep_old) {
    auto moved = move_aside(data_dir, db_path, ops);
    if (!moved) return undo(moved.error());
    aside = *moved;
  } else {
    for (const auto& c : companions_of(db_path))
      if (auto r = ops.remove(c); !r) return undo(r.error());
  }
  if (auto r = ops.rename(copy, db_path); !r) {
    // The database that moved aside comes back: the start goes on with it.
    if (!aside.empty()) {
      (void)ops.rename(aside, db_path);
      for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (exists_no_follow(aside.string() + suffix)) (void)ops.rename(aside.string() + suffix, db_path.string() + suffix);
    }
    return undo(r.error());
  }
  (void)ops.fsync_dir(db_path.parent_path());
  // The rename committed the swap: the mark goes before the journal, so a
  // journal left alone always means that nothing is half moved.
  ::unlink(mark.c_str());
  (void)ops.remove(journal);
  (void)ops.fsync_dir(data_dir);
  return {RestoreResult::Kind::Restored, name};
}

// What a killed start left: a journal (finish it), a copy without a journal
// (an interrupted copy), or files an older version moved aside.
std::optional<RestoreResult> finish_interrupted(const fs::path& data_dir, const fs::path& db_path, RestoreFileOps& ops) {
  const fs::path copy = restore_copy_of(db_path);
  const fs::path journal = data_dir / kRestoreJournalFile;

  const bool put_back = !exists_no_follow(db_path) && exists_no_follow(fs::path(db_path.string() + ".restore-old"));
  for (fs::path f : {db_path, with_extension(db_path, "db-wal"), with_extension(db_path, "db-shm")}) {
    const fs::path aside = fs::path(f.string() + ".restore-old");
    if (!exists_no_follow(aside)) continue;
    if (put_back) {
      (void)ops.rename(aside, f);
      logging::warn(kTarget, "put back {} left aside by an interrupted restore", f.filename().string());
    } else {
      (void)ops.remove(aside);
    }
  }

  if (exists_no_follow(journal)) {
    const std::string name = read_trimmed_text(journal).value_or("");
    if (!exists_no_follow(copy)) {
      // The rename happened; only the journal was left.
      ::unlink((data_dir / kRestoreMoveAsideFile).c_str());
      (void)ops.remove(journal);
      (void)ops.fsync_dir(data_dir);
      return RestoreResult{RestoreResult::Kind::Restored, name};
    }
    if (auto v = verify_backup_file(copy); !v) {
      (void)ops.remove(copy);
      (void)ops.remove(journal);
      return RestoreResult{RestoreResult::Kind::Failed, v.error()};
    }
    return swap_in(data_dir, db_path, name, ops);
  }
  if (exists_no_follow(copy)) {
    (void)ops.remove(copy);
    ::unlink((data_dir / kRestoreMoveAsideFile).c_str());
    (void)ops.fsync_dir(data_dir);
    return RestoreResult{RestoreResult::Kind::Failed, "Lần khôi phục trước bị gián đoạn"};
  }
  return std::nullopt;
}

}  // namespace

Status RestoreFileOps::copy_file(const fs::path& from, const fs::path& to) {
  ZELK_TRY(opened, posix::open_regular_file(from.string(), O_NOFOLLOW));
  UniqueFd in = std::move(*opened);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFile));
  if (!out) return fail(errno_text());
  if (::fchmod(out.get(), kPrivateFile) != 0) return fail(errno_text());
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text());
      }
      done += w;
    }
  }
  if (::fsync(out.get()) != 0) return fail(errno_text());
  return {};
}

Status RestoreFileOps::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_text());
  return {};
}

Status RestoreFileOps::remove(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text());
  return {};
}

Status RestoreFileOps::fsync_dir(const fs::path& dir) { return zelk::fsync_dir(dir); }

RestoreFileOps& real_restore_file_ops() {
  static RestoreFileOps ops;
  return ops;
}

RestoreResult apply_pending_restore(const fs::path& data_dir, const fs::path& db_path, RestoreFileOps& ops) {
  using Kind = RestoreResult::Kind;
  if (auto earlier = finish_interrupted(data_dir, db_path, ops)) return *earlier;
  auto marker = read_restore_marker(data_dir);
  if (!marker) {
    // A mark that names no target yet belongs to a restore that a kill
    // ended before its swap began; one that names a target belongs to a
    // move aside that the recovery screen finishes.
    const fs::path mark = data_dir / kRestoreMoveAsideFile;
    if (auto target = read_trimmed_text(mark); exists_no_follow(mark) &&
                                               (!target || fs::path(*target).parent_path() != data_dir / kDamagedFolder))
      ::unlink(mark.c_str());
    return {};
  }
  // From here on the restore is tried once: the marker is gone, whatever
  // happens. The move-aside mark stays until the swap has used it.
  clear_marker_only(data_dir);
  (void)ops.fsync_dir(data_dir);
  auto failed = [&](std::string text) {
    ::unlink((data_dir / kRestoreMoveAsideFile).c_str());
    return RestoreResult{Kind::Failed, std::move(text)};
  };

  auto backup = resolve_backup_path(data_dir, *marker);
  if (!backup) return failed(backup.error());
  if (auto v = verify_backup_file(*backup); !v) return failed(v.error());
  const std::string name = final_name(*backup).value_or("");

  const fs::path copy = restore_copy_of(db_path);
  if (auto c = ops.copy_file(*backup, copy); !c) {
    (void)ops.remove(copy);
    return failed("Không chép được bản sao lưu: " + c.error());
  }
  // The copy is what goes into place, so the copy is what must be sound.
  if (auto v = verify_backup_file(copy); !v) {
    (void)ops.remove(copy);
    return failed(v.error());
  }
  // From the journal on, a start that finds it finishes the swap.
  if (auto j = write_file_atomic(data_dir / kRestoreJournalFile, name, kPrivateFile); !j) {
    (void)ops.remove(copy);
    return failed(j.error());
  }
  return swap_in(data_dir, db_path, name, ops);
}

Result<fs::path> move_database_aside(const fs::path& data_dir, const fs::path& db_path) {
  auto moved = move_aside(data_dir, db_path, real_restore_file_ops());
  if (moved) ::unlink((data_dir / kRestoreMoveAsideFile).c_str());
  return moved;
}

}  // namespace zelk
