// The database check before the pool opens, the recovery state and the
// recovery screen's commands (see recovery.h).
#include "commands/recovery.h"

#include <cerrno>
#include <chrono>
#include <memory>

#include <sys/stat.h>

#include <sqlite3.h>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/sqlite_damage.h"
#include "commands/common/file_util.h"
#include "commands/snapshots.h"
#include "platform/linux/fs_open.h"

namespace zelk {

namespace {

constexpr std::string_view kTarget = "desktop_lib";

using Kind = DatabaseProblem::Kind;

// The engine's text, with the system's own reason when it gave one (a full
// disk reads "No space left on device" instead of "disk I/O error").
std::string engine_text(sqlite3* db, int rc) {
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (int e = db ? sqlite3_system_errno(db) : 0; e != 0) text += ": " + linux_fs::os_error_text(e);
  return text;
}

bool is_damage(int rc) {
  rc &= 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

}  // namespace

std::string_view problem_kind_name(DatabaseProblem::Kind kind) {
  switch (kind) {
    case Kind::Damaged: return "damaged";
    case Kind::Missing: return "missing";
    case Kind::Unavailable: return "unavailable";
  }
  return "unavailable";
}

std::optional<DatabaseProblem> check_database(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& db_path, CheckReach reach) {
  struct stat workspace {};
  const bool had_workspace = ::stat((data_dir / kWorkspaceIdFile).c_str(), &workspace) == 0;
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) {
    if (errno != ENOENT) return DatabaseProblem{Kind::Unavailable, linux_fs::os_error_text(errno)};
    // A first start has neither; a workspace whose database went has its id file.
    if (had_workspace) return DatabaseProblem{Kind::Missing, "Không tìm thấy zelk.db"};
    return std::nullopt;
  }
  // Anything but a file is left to the pool, whose error then names it.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size == 0) {
    // SQLite takes an empty file for a new database: the workspace would
    // start again empty without a word.
    if (had_workspace) return DatabaseProblem{Kind::Missing, "zelk.db trống (0 byte)"};
    return std::nullopt;
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) return DatabaseProblem{is_damage(rc) ? Kind::Damaged : Kind::Unavailable, engine_text(raw, rc)};
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(db.get(), 5000);
  // The schema's reading parses every table's definition (a damaged header
  // or schema page fails it); the quick check also reads every page.
  const bool whole = reach == CheckReach::Whole;
  sqlite3_stmt* st_raw = nullptr;
  rc = sqlite3_prepare_v2(db.get(), whole ? "PRAGMA quick_check(1)" : "SELECT count(*) FROM sqlite_master", -1, &st_raw,
                          nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> check(st_raw, sqlite3_finalize);
  if (rc == SQLITE_OK) rc = sqlite3_step(check.get());
  if (rc != SQLITE_ROW) return DatabaseProblem{is_damage(rc) ? Kind::Damaged : Kind::Unavailable, engine_text(db.get(), rc)};
  if (!whole) return std::nullopt;
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  std::string text = verdict ? verdict : "";
  if (text != "ok") return DatabaseProblem{Kind::Damaged, text};
  return std::nullopt;
}

namespace {

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<CleanClose> take_clean_close(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kCleanCloseFile;
  auto text = plugins::read_file_bytes(path, 4096);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (!text) return std::nullopt;
  auto j = json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  CleanClose r;
  try {
    r.size = j.at("size").get<std::uint64_t>();
    r.mtime_ns = j.at("mtimeNs").get<std::int64_t>();
    r.inode = j.at("inode").get<std::uint64_t>();
    r.checked_at_ms = j.at("checkedAt").get<std::int64_t>();
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return r;
}

Status record_clean_close(const std::filesystem::path& data_dir, const std::filesystem::path& db_path,
                          std::int64_t checked_at_ms) {
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) return fail(linux_fs::os_error_text(errno));
  const json record{{"size", static_cast<std::uint64_t>(st.st_size)},
                    {"mtimeNs", mtime_ns(st)},
                    {"inode", static_cast<std::uint64_t>(st.st_ino)},
                    {"checkedAt", checked_at_ms}};
  return write_file_atomic(data_dir / kCleanCloseFile, record.dump(), 0600);
}

CheckReach start_check_reach(const std::optional<CleanClose>& record, const std::filesystem::path& db_path,
                             std::int64_t now) {
  if (!record) return CheckReach::Whole;
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) return CheckReach::Whole;
  if (static_cast<std::uint64_t>(st.st_size) != record->size || mtime_ns(st) != record->mtime_ns ||
      static_cast<std::uint64_t>(st.st_ino) != record->inode)
    return CheckReach::Whole;
  struct stat wal {};
  if (::stat((db_path.string() + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) return CheckReach::Whole;
  if (record->checked_at_ms <= 0 || now < record->checked_at_ms || now - record->checked_at_ms >= kWholeCheckEveryMs)
    return CheckReach::Whole;
  return CheckReach::Schema;
}

std::optional<DatabaseProblem> DatabaseRecovery::resume(const RecoveryChoice& choice) {
  auto next = resume_(choice);
  std::lock_guard lock(mutex_);
  problem_ = next;
  return next;
}

namespace {

Result<std::shared_ptr<DatabaseRecovery>> waiting_recovery(const CommandCall& c) {
  auto state = c.state<DatabaseRecovery>();
  if (!state || !state->problem()) return fail("Cơ sở dữ liệu đang mở, không cần khôi phục");
  return state;
}

Reply answer_of(const std::optional<DatabaseProblem>& problem) {
  if (problem) return fail(problem->detail);
  return Answer(json(nullptr));
}

Reply cmd_db_recovery_status(CommandCall& c) {
  auto state = c.state<DatabaseRecovery>();
  auto problem = state ? state->problem() : std::nullopt;
  if (!problem) return Answer(json(nullptr));
  return Answer::ordered(ordered_json{{"kind", problem_kind_name(problem->kind)},
                                      {"detail", problem->detail},
                                      {"dbPath", state->db_path().string()}});
}

// Restores a backup now: the pool is not open, so the restore of the next
// start runs at once; the database it replaces moves to the damaged folder.
Reply cmd_db_recovery_restore(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(state, waiting_recovery(c));
  const auto& r = **state;
  ZELK_CHECK(schedule_restore(r.data_dir(), *path, true));
  RestoreResult restored = apply_pending_restore(r.data_dir(), r.db_path());
  if (restored.kind != RestoreResult::Kind::Restored) {
    logging::error(kTarget, "[N-05] Khôi phục bản sao lưu thất bại: {}", restored.text);
    return fail(restored.text.empty() ? std::string("Không khôi phục được bản sao lưu") : restored.text);
  }
  logging::warn(kTarget, "[N-05] Đã khôi phục zelk.db từ {}", restored.text);
  return answer_of((*state)->resume({RestoreOutcome::Restored, restored.text, false}));
}

// A new, empty workspace in place of the damaged one, which is kept aside.
Reply cmd_db_recovery_start_fresh(CommandCall& c) {
  ZELK_TRY(state, waiting_recovery(c));
  ZELK_TRY(aside, move_database_aside((*state)->data_dir(), (*state)->db_path()));
  if (!aside->empty()) logging::warn(kTarget, "[N-05] Bắt đầu workspace mới; DB cũ ở {}", aside->string());
  return answer_of((*state)->resume({RestoreOutcome::NothingPending, "", true}));
}

Reply cmd_db_recovery_retry(CommandCall& c) {
  ZELK_TRY(state, waiting_recovery(c));
  return answer_of((*state)->resume({}));
}

Status step_check_database(SetupContext& c) {
  const std::int64_t now = now_ms();
  const auto record = take_clean_close(c.data_dir);
  const CheckReach reach = start_check_reach(record, c.db_path, now);
  auto check = c.app.state<DatabaseCheck>();
  if (!check) {
    check = std::make_shared<DatabaseCheck>();
    c.app.states().manage<DatabaseCheck>(check);
  }
  check->data_dir = c.data_dir;
  check->reach = reach;
  check->checked_at_ms = reach == CheckReach::Whole ? now : record->checked_at_ms;
  check->damage_reports = sqlite_damage::reports();
  c.problem = check_database(c.data_dir, c.db_path, reach);
  // After the user chose a new workspace, no database is what was asked for.
  if (c.problem && c.fresh_start && c.problem->kind == Kind::Missing) c.problem.reset();
  if (c.problem) return fail(c.problem->detail);
  return {};
}

}  // namespace

const Module& recovery_module() {
  static const Module module{
      "recovery",
      {
        // On the event loop, where the setup steps they resume run.
        {"db_recovery_status", RunMode::Main, cmd_db_recovery_status},
        {"db_recovery_restore", RunMode::Main, cmd_db_recovery_restore},
        {"db_recovery_start_fresh", RunMode::Main, cmd_db_recovery_start_fresh},
        {"db_recovery_retry", RunMode::Main, cmd_db_recovery_retry},
      },
      nullptr,
      {{"database check", SetupPhase::Open, step_check_database}}};
  return module;
}

}  // namespace zelk
