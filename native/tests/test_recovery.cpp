// When the disk, the database or the clock goes wrong: a table of faults on a
// real workspace (backups taken, notes written, the app lock on), each with
// what the user then sees and can do. Damaged pages, headers and schema
// pages, a file cut short or emptied or gone: the window opens on the
// recovery screen, which restores a sound backup (the damaged file kept) or
// starts fresh. Damage that only a full check finds: the workspace opens, no
// new backup is taken from it (retention keeps the sound ones) and a sound
// backup is still restored. A full disk and a read-only data folder (a
// small file system and a read-only bind mount in a mount namespace of the
// test's own): the window opens on "try again", the right PIN still opens
// the lock, and nothing is lost. A database replaced by another
// workspace's, a write past the file-size limit, a clock that ran ahead and
// was put back, and a locked keyring. How far a start checks the file: only
// its header and schema after a clean close left it as it is, the whole of
// it otherwise; damage that such a start does not see is met by the run,
// which then vouches for nothing, and the next start's whole check finds it.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "base/db_pool.h"
#include "base/sqlite.h"
#include "base/sqlite_damage.h"
#include "base/sqlite_heap.h"
#include "commands/applock.h"
#include "commands/recovery.h"
#include "commands/snapshots.h"
#include "commands/workspace.h"
#include "tests/support/files.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::ok_value;
using zelk::testing::read_file;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
using zelk::testing::TestAppOptions;

namespace {

// SQLite's allocator and damage hook, set before its first use as the
// programs set them (the start's check and the close read the hook).
class SqliteFirst : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(sqlite_heap::install(kSqliteHeapLimitBytes));
    ASSERT_TRUE(sqlite_damage::install());
  }
};
[[maybe_unused]] const auto* const kSqliteFirst = ::testing::AddGlobalTestEnvironment(new SqliteFirst);

constexpr int kBackedUpNotes = 400;
constexpr int kNotesAfter = 450;
constexpr const char* kPin = "2468";

std::int64_t query_count(sqlite3* db, const std::string& sql) {
  auto n = sql::query_int(db, sql);
  return n ? n->value_or(-1) : -1;
}

std::int64_t notes_in(const fs::path& file) {
  auto db = sql::open(file.string(), SQLITE_OPEN_READONLY);
  if (!db) return -1;
  const auto n = query_count(*db, "SELECT COUNT(*) FROM p_notes");
  sqlite3_close_v2(*db);
  return n;
}

std::int64_t notes_of(TestApp& app) {
  auto pool = app.app().state<DbPool>();
  if (!pool) return -1;
  auto conn = pool->get();
  return conn ? query_count(conn->get(), "SELECT COUNT(*) FROM p_notes") : -1;
}

void exec_on(TestApp& app, const std::string& s) {
  auto conn = app.app().state<DbPool>()->get();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(sql::exec(conn->get(), s)) << s;
}

std::string insert_notes(int from, int to) {
  std::string s = "BEGIN;";
  for (int i = from; i < to; ++i)
    s += "INSERT INTO p_notes (body) VALUES ('Ghi chú số " + std::to_string(i) + " — " + std::string(180, 'x') + "');";
  return s + "COMMIT;";
}

// A workspace as a user leaves it: notes (a few dozen pages), one backup of
// the first 400, 50 more notes after it, the app lock on. Answers the
// backup's path.
std::string make_workspace(const fs::path& data) {
  std::string backup;
  TestApp app({.data_dir = data});
  exec_on(app, "CREATE TABLE p_notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);" + insert_notes(0, kBackedUpNotes));
  backup = ok_value(app.call("db_snapshot", {{"label", "thu-cong"}})).get<std::string>();
  exec_on(app, insert_notes(kBackedUpNotes, kNotesAfter));
  EXPECT_TRUE(app.call("applock_enable", {{"pin", kPin}, {"idleMinutes", 5}, {"lockOnStart", true}, {"lockOnHide", false}}));
  return backup;
}

std::uint32_t page_size_of(const fs::path& file) {
  const std::string head = read_file(file).substr(0, 100);
  std::uint32_t p = (static_cast<unsigned char>(head[16]) << 8) | static_cast<unsigned char>(head[17]);
  return p == 1 ? 65536 : p;
}

std::int64_t root_page_of_notes(const fs::path& file) {
  auto db = *sql::open(file.string(), SQLITE_OPEN_READONLY);
  const auto page = query_count(db, "SELECT rootpage FROM sqlite_master WHERE name='p_notes'");
  sqlite3_close_v2(db);
  return page;
}

void overwrite(const fs::path& file, std::uint64_t at, std::size_t n) {
  std::mt19937 rng(static_cast<unsigned>(at));
  std::string junk(n, '\0');
  for (auto& c : junk) c = static_cast<char>(rng());
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(junk.data(), static_cast<std::streamsize>(n));
}

json status_of(TestApp& app) { return ok_value(app.call("db_recovery_status")); }

std::vector<fs::path> damaged_files(const fs::path& data) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / kDamagedFolder, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Damage found at start: the window opens on the recovery screen with the
// backups listed; a restore brings the backed-up notes back and keeps the
// damaged file, byte for byte; the next start is a normal one.
TEST(Faults, DamagedOrLostDatabaseOpensTheRecoveryScreen) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& db)> harm;
    const char* kind;
    bool kept;  // the harmed file is kept in the damaged folder
  };
  const Case cases[] = {
      {"600 random bytes over a page of notes",
       [](const fs::path& db) { overwrite(db, (root_page_of_notes(db) - 1) * page_size_of(db) + 8, 600); },
       "damaged", true},
      {"the header", [](const fs::path& db) { overwrite(db, 0, 100); }, "damaged", true},
      {"the schema page", [](const fs::path& db) { overwrite(db, 100, page_size_of(db) - 100); }, "damaged", true},
      {"cut to half", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); }, "damaged", true},
      {"emptied (zero length)", [](const fs::path& db) { fs::resize_file(db, 0); }, "missing", true},
      {"gone", [](const fs::path& db) { fs::remove(db); }, "missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path data = tmp / "data";
    const std::string backup = make_workspace(data);
    const std::string id_before = read_workspace_file(data).value_or("");
    ASSERT_FALSE(id_before.empty());
    c.harm(data / "zelk.db");
    const std::string harmed = read_file(data / "zelk.db");

    DbPoolOptions quick;
    quick.wait = std::chrono::milliseconds(500);
    {
      TestApp app({.data_dir = data, .pool = quick});
      ASSERT_FALSE(app.setup_error()) << *app.setup_error();
      const json state = status_of(app);
      ASSERT_TRUE(state.is_object()) << state;
      EXPECT_EQ(state["kind"], c.kind);
      EXPECT_FALSE(state["detail"].get<std::string>().empty());
      EXPECT_EQ(app.app().state<DbPool>(), nullptr) << "nothing reads the damaged file meanwhile";
      // What the screen lists; the lock's own file is untouched by all this.
      auto list = ok_value(app.call("db_snapshot_list"))["snapshots"];
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0]["path"], backup);
      EXPECT_EQ(ok_value(app.call("applock_status"))["enabled"], true);

      EXPECT_EQ(ok_value(app.call("db_recovery_restore", {{"path", backup}})), nullptr);
      EXPECT_EQ(status_of(app), nullptr);
      EXPECT_EQ(notes_of(app), kBackedUpNotes);
      EXPECT_EQ(err_text(app.call("db_recovery_retry")), "Cơ sở dữ liệu đang mở, không cần khôi phục");
    }
    auto kept = damaged_files(data);
    if (c.kept) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(read_file(kept[0]) == harmed) << "the damaged file is kept as it was";
    } else {
      EXPECT_TRUE(kept.empty());
    }
    EXPECT_TRUE(fs::exists(backup)) << "the restored backup stays";
    TestApp again({.data_dir = data});
    EXPECT_EQ(status_of(again), nullptr);
    EXPECT_EQ(notes_of(again), kBackedUpNotes);
    EXPECT_EQ(read_workspace_file(data), id_before) << "a restore is the same workspace";
    auto last = ok_value(again.call("app_meta_get", {{"scope", "backup"}, {"key", "last_restore"}}));
    EXPECT_EQ(json::parse(last.get<std::string>())["name"], fs::path(backup).filename().string());
  }
}

// Starting fresh on the user's word: an empty workspace with a new id (sync
// then starts from zero), the damaged file kept, no "replaced" notice.
TEST(Faults, StartingFreshKeepsTheDamagedFile) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  make_workspace(data);
  const auto id_before = read_workspace_file(data);
  overwrite(data / "zelk.db", 0, 100);
  {
    TestApp app({.data_dir = data});
    ASSERT_EQ(status_of(app)["kind"], "damaged");
    EXPECT_EQ(ok_value(app.call("db_recovery_start_fresh")), nullptr);
    EXPECT_EQ(status_of(app), nullptr);
    EXPECT_EQ(notes_of(app), -1) << "a new workspace has no notes table";
    EXPECT_EQ(ok_value(app.call("app_meta_get", {{"scope", "workspace"}, {"key", "replaced"}})), nullptr);
  }
  EXPECT_EQ(damaged_files(data).size(), 1u);
  EXPECT_NE(read_workspace_file(data), id_before);
  TestApp again({.data_dir = data});
  EXPECT_EQ(status_of(again), nullptr);
}

// Damage only the full check finds (an index that no longer matches its
// table): queries still answer, so the workspace opens; a new backup comes
// out damaged, is deleted and says so, the sound one stays; restoring it
// needs no copy of the damaged database, which is kept instead.
TEST(Faults, DamageFoundByTheBackupCheck) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  const std::string sound = make_workspace(data);
  {
    auto db = *sql::open((data / "zelk.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(sql::exec(db,
                          "CREATE INDEX idx_notes_body ON p_notes (body);"
                          "PRAGMA writable_schema=ON;"
                          "UPDATE sqlite_master SET sql='CREATE INDEX idx_notes_body ON p_notes (id)' WHERE name='idx_notes_body';"
                          "PRAGMA writable_schema=OFF;"));
    sqlite3_close_v2(db);
  }
  {
    TestApp app({.data_dir = data});
    ASSERT_EQ(status_of(app), nullptr);
    EXPECT_EQ(notes_of(app), kNotesAfter);
    for (int i = 0; i < 3; ++i) {
      const std::string e = err_text(app.call("db_snapshot", {{"label", "thu-cong"}}));
      EXPECT_TRUE(e.starts_with(kDamagedBackupText)) << e;
    }
    auto list = ok_value(app.call("db_snapshot_list"))["snapshots"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["path"], sound);
    for (const auto& e : fs::directory_iterator(data / "backups"))
      EXPECT_FALSE(e.path().filename().string().starts_with(".zelk-tmp-")) << e.path();
    EXPECT_EQ(ok_value(app.call("db_snapshot_restore", {{"path", sound}})), nullptr);
  }
  TestApp after({.data_dir = data});
  EXPECT_EQ(status_of(after), nullptr);
  EXPECT_EQ(notes_of(after), kBackedUpNotes);
  ASSERT_EQ(damaged_files(data).size(), 1u);
  EXPECT_EQ(notes_in(damaged_files(data)[0]), kNotesAfter) << "the damaged database is kept whole";
  EXPECT_FALSE(fs::exists(data / kRestoreMoveAsideFile));
}

CheckReach reach_of(TestApp& app) {
  auto check = app.app().state<DatabaseCheck>();
  return check ? check->reach : CheckReach::Whole;
}

void set_mtime(const fs::path& file, const struct timespec& at) {
  const struct timespec times[2] = {at, at};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct timespec mtime_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mtim;
}

void rewrite_checked_at(const fs::path& data, std::int64_t delta_ms) {
  auto record = json::parse(read_file(data / kCleanCloseFile));
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  record["checkedAt"] = now + delta_ms;
  std::ofstream(data / kCleanCloseFile, std::ios::trunc) << record.dump();
}

// After a clean close the next start reads the header and the schema only;
// every other way the file may have come to the start makes it read the
// whole of it, and a whole check sound as before opens the workspace.
TEST(Faults, StartCheckReachesAsFarAsTheCloseVouched) {
  using W = std::function<void(const fs::path& data)>;
  const fs::path db_name = "zelk.db";
  const std::pair<const char*, W> whole[] = {
      {"a write-ahead log left", [&](const fs::path& d) { std::ofstream(d / "zelk.db-wal") << std::string(4096, 'w'); }},
      {"the file's time changed by another program",
       [&](const fs::path& d) { set_mtime(d / db_name, {mtime_of(d / db_name).tv_sec + 1, 0}); }},
      {"the file replaced by a copy of itself",
       [&](const fs::path& d) {
         fs::copy_file(d / db_name, d / "copy.db");
         fs::rename(d / "copy.db", d / db_name);
       }},
      {"no record (the run before was killed)", [](const fs::path& d) { fs::remove(d / kCleanCloseFile); }},
      {"a record that does not read", [](const fs::path& d) { std::ofstream(d / kCleanCloseFile, std::ios::trunc) << "{"; }},
      {"the last whole check eight days ago", [](const fs::path& d) { rewrite_checked_at(d, -8 * 24 * 3600 * 1000LL); }},
      {"the clock behind the last whole check", [](const fs::path& d) { rewrite_checked_at(d, 24 * 3600 * 1000LL); }},
      {"the run before met damage",
       [](const fs::path& d) {
         TestApp app({.data_dir = d});
         sqlite_damage::note(SQLITE_CORRUPT_INDEX);
       }},
  };
  for (const auto& [name, change] : whole) {
    SCOPED_TRACE(name);
    TempDir tmp;
    const fs::path data = tmp / "data";
    make_workspace(data);
    ASSERT_TRUE(fs::exists(data / kCleanCloseFile)) << "a clean close leaves its record";
    {
      TestApp as_left({.data_dir = data});
      EXPECT_EQ(reach_of(as_left), CheckReach::Schema) << "the file as the clean close left it";
    }
    change(data);
    TestApp app({.data_dir = data});
    EXPECT_EQ(reach_of(app), CheckReach::Whole);
    EXPECT_EQ(status_of(app), nullptr);
    EXPECT_EQ(notes_of(app), kNotesAfter);
    EXPECT_FALSE(fs::exists(data / kCleanCloseFile)) << "a start takes the record away";
  }
}

// A bad page the file system did not date (its time put back as the clean
// close recorded it): the start that reads the schema only opens the
// workspace, the run meets the damage and vouches for nothing, and the next
// start's whole check opens the recovery screen.
TEST(Faults, DamageTheSchemaCheckMissesIsFoundByTheNextStart) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  make_workspace(data);
  const fs::path db = data / "zelk.db";
  const auto when = mtime_of(db);
  overwrite(db, (root_page_of_notes(db) - 1) * page_size_of(db) + 8, 600);
  set_mtime(db, when);
  {
    TestApp app({.data_dir = data});
    EXPECT_EQ(reach_of(app), CheckReach::Schema);
    EXPECT_EQ(status_of(app), nullptr);
    EXPECT_EQ(notes_of(app), -1) << "the damaged page does not read";
  }
  EXPECT_FALSE(fs::exists(data / kCleanCloseFile));
  TestApp next({.data_dir = data});
  EXPECT_EQ(reach_of(next), CheckReach::Whole);
  const json state = status_of(next);
  ASSERT_TRUE(state.is_object()) << state;
  EXPECT_EQ(state["kind"], "damaged");
}

// A database that comes back with another workspace's id (or none where
// there was one): the user is told once, and the id follows the database.
TEST(Faults, ReplacedDatabaseIsRecognised) {
  TempDir tmp;
  const fs::path mine = tmp / "mine", theirs = tmp / "theirs";
  make_workspace(mine);
  { TestApp other({.data_dir = theirs}); }
  fs::copy_file(theirs / "zelk.db", mine / "zelk.db", fs::copy_options::overwrite_existing);
  TestApp app({.data_dir = mine});
  EXPECT_EQ(status_of(app), nullptr);
  auto notice = ok_value(app.call("app_meta_get", {{"scope", "workspace"}, {"key", "replaced"}}));
  ASSERT_TRUE(notice.is_string());
  EXPECT_EQ(json::parse(notice.get<std::string>())["current"], read_workspace_file(theirs).value());
  EXPECT_EQ(read_workspace_file(mine), read_workspace_file(theirs));
  EXPECT_EQ(ok_value(app.call("app_meta_set", {{"scope", "workspace"}, {"key", "replaced"}, {"value", ""}})), nullptr);
}

// A clock a year ahead, then put back: the lock-out set meanwhile is cut
// back to its own rule (not a year), and retention follows the order the
// backups were taken in, so the real ones are kept and the future-dated go.
TEST(Faults, ClockAheadThenBack) {
  TestApp app;
  std::atomic<std::uint64_t> now{1'700'000'000'000};
  app.app().states().manage(std::make_shared<AppLockClock>(AppLockClock{[&] { return now.load(); }}));
  ASSERT_TRUE(app.call("applock_enable", {{"pin", kPin}, {"idleMinutes", 5}, {"lockOnStart", false}, {"lockOnHide", false}}));
  const std::uint64_t year = 365ull * 24 * 3600 * 1000;
  now += year;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(app.call("applock_verify", {{"pin", "0000"}}));
  now -= year;
  EXPECT_EQ(ok_value(app.call("applock_status"))["retryAfterMs"], 30000);
  EXPECT_EQ(ok_value(app.call("applock_verify", {{"pin", kPin}}))["retryAfterMs"], 30000);
  now += 30000;
  EXPECT_EQ(ok_value(app.call("applock_verify", {{"pin", kPin}}))["ok"], true);

  auto conn = app.app().state<DbPool>()->get();
  static std::int64_t clock_s = 0;
  auto backup = [&](std::int64_t at) {
    clock_s = at;
    auto r = create_backup(conn->get(), app.data_dir(), "dong-bo", [] { return clock_s; });
    EXPECT_TRUE(r) << r.error();
    return fs::path(*r).filename().string();
  };
  const std::int64_t t = 1'700'000'000, ahead = t + 365 * 24 * 3600;
  for (int i = 0; i < 3; ++i) backup(ahead + i * 600);
  std::vector<std::string> real;
  for (int i = 0; i < 3; ++i) real.push_back(backup(t + 600 + i * 600));
  std::vector<std::string> left;
  for (const auto& e : scan_backup_folder(app.data_dir() / "backups", false)) left.push_back(e.name);
  std::sort(left.begin(), left.end());
  std::sort(real.begin(), real.end());
  EXPECT_EQ(left, real);
}

// A locked keyring reads as locked, never as empty: the session and the
// data key are not taken for gone, and unlocking brings them back.
TEST(Faults, LockedKeyring) {
  TestApp app;
  ASSERT_TRUE(app.call("auth_token_import", {{"token", "session-token"}}));
  ASSERT_TRUE(app.call("keychain_set", {{"service", "zelk:smtp"}, {"account", "password"}, {"secret", "mật khẩu"}}));
  app.credentials().set_locked(true);
  // A fresh process state: the session is read from the store again.
  TestApp later({.credentials = std::shared_ptr<platform::MemoryCredentialStore>(&app.credentials(), [](auto*) {})});
  EXPECT_EQ(err_text(later.call("auth_token_load")), "keyring_locked");
  EXPECT_EQ(err_text(later.call("keychain_get", {{"service", "zelk:smtp"}, {"account", "password"}})), "keyring_locked");
  EXPECT_EQ(err_text(later.call("e2ee_restore", {{"userId", "u1"}})), "keyring_locked");
  EXPECT_EQ(ok_value(later.call("keychain_unlock")), false) << "the prompt was dismissed";
  app.credentials().set_locked(true, true);
  EXPECT_EQ(ok_value(later.call("keychain_unlock")), true);
  EXPECT_EQ(ok_value(later.call("auth_token_load")), true);
  EXPECT_EQ(ok_value(later.call("keychain_get", {{"service", "zelk:smtp"}, {"account", "password"}})), "mật khẩu");
}

// A write past the file-size limit (ulimit -f) is answered as an error and
// the program goes on, instead of the signal ending it mid-write.
TEST(Faults, FileSizeLimit) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  {
    TestApp app({.data_dir = data});
    exec_on(app, "CREATE TABLE p_notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);" + insert_notes(0, 3000));
  }
  const fs::path runner = fs::read_symlink("/proc/self/exe").parent_path() / "zelk-commands";
  std::ofstream(tmp / "in") << json{{"cmd", "db_snapshot"}, {"args", {{"label", "thu-cong"}}}}.dump() << "\n"
                            << json{{"cmd", "db_snapshot_list"}, {"args", json::object()}}.dump() << "\n";
  // 512-byte blocks: 200 KiB, less than the copy of about 700 KiB.
  const std::string cmd = "ulimit -f 400; XDG_STATE_HOME='" + (tmp / "state").string() + "' '" + runner.string() +
                          "' --data-dir '" + data.string() + "' <'" + (tmp / "in").string() + "' >'" +
                          (tmp / "out").string() + "' 2>/dev/null";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream out(tmp / "out");
  std::string first, second;
  std::getline(out, first);
  std::getline(out, second);
  EXPECT_NE(first.find("\"err\""), std::string::npos) << first;
  EXPECT_EQ(json::parse(second)["ok"]["snapshots"], json::array()) << "no partial backup is listed";
  EXPECT_EQ(notes_in(data / "zelk.db"), 3000);
}

// --- a full disk and a read-only folder, in a mount namespace of their own ----------

namespace {

// The environment variable that hands the inner test its folder.
constexpr const char* kInnerDir = "ZELK_FAULT_DIR";

// Runs one DISABLED_ test of this program again inside a new mount namespace
// (as root, or as root of a new user namespace), with `dir` handed over;
// answers its exit status, or none when no namespace can be made here.
std::optional<int> run_in_mount_namespace(const std::string& test, const fs::path& dir, std::string& output) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const char* how : {"-m", "-Urm"}) {
    if (std::system((std::string("unshare ") + how + " true >/dev/null 2>&1").c_str()) != 0) continue;
    const std::string cmd = "ZELK_FAULT_DIR='" + dir.string() + "' unshare " + how + " --propagation private '" + self +
                            "' --gtest_also_run_disabled_tests --gtest_filter='" + test + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  return std::nullopt;
}

std::optional<fs::path> inner_dir() {
  const char* d = std::getenv(kInnerDir);
  if (!d || !*d) return std::nullopt;
  return fs::path(d);
}

// Writes zeros into `file` until the file system is full.
void fill_disk(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string block(1 << 16, '\0');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last blocks a smaller write still fits into.
  while (::write(fd, block.data(), 512) > 0) {
  }
  ::close(fd);
}

void expect_inner_passed(const std::string& test, const std::function<void(const fs::path&)>& prepare) {
  TempDir tmp;
  prepare(tmp.path());
  std::string output;
  auto status = run_in_mount_namespace(test, tmp.path(), output);
  if (!status) GTEST_SKIP() << "no mount namespace can be made here (needs root or user namespaces)";
  EXPECT_EQ(*status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace

TEST(Faults, FullDisk) {
  expect_inner_passed("InMountNamespace.DISABLED_FullDisk", [](const fs::path& dir) { make_workspace(dir / "data"); });
}

TEST(Faults, ReadOnlyDataFolder) {
  expect_inner_passed("InMountNamespace.DISABLED_ReadOnlyDataFolder",
                      [](const fs::path& dir) { make_workspace(dir / "data"); });
}

// A start on a disk that is already full, then the disk freed.
TEST(InMountNamespace, DISABLED_FullDisk) {
  auto dir = inner_dir();
  if (!dir) GTEST_SKIP() << "run by Faults.FullDisk";
  const fs::path mnt = *dir / "small";
  fs::create_directories(mnt);
  ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
  const fs::path data = mnt / "data";
  fs::copy(*dir / "data", data, fs::copy_options::recursive);
  const std::string lock_file = read_file(data / kAppLockFile);
  const auto backups = scan_backup_folder(data / "backups", false);
  fill_disk(mnt / "filler");

  DbPoolOptions quick;
  quick.wait = std::chrono::milliseconds(500);
  TestApp app({.data_dir = data, .pool = quick});
  ASSERT_FALSE(app.setup_error()) << *app.setup_error();
  const json state = status_of(app);
  if (state.is_object()) {
    // The database could not be opened for want of room: "try again" is offered.
    EXPECT_EQ(state["kind"], "unavailable");
    EXPECT_NE(state["detail"].get<std::string>().find("No space left on device"), std::string::npos) << state;
  }
  // The right PIN opens the lock: checking it writes nothing.
  EXPECT_EQ(ok_value(app.call("applock_verify", {{"pin", kPin}}))["ok"], true);
  EXPECT_EQ(err_text(app.call("applock_verify", {{"pin", "0000"}})), "No space left on device (os error 28)");
  EXPECT_EQ(ok_value(app.call("applock_verify", {{"pin", kPin}}))["ok"], true);
  EXPECT_EQ(read_file(data / kAppLockFile), lock_file);
  if (state.is_null()) {
    EXPECT_FALSE(app.call("db_snapshot", {{"label", "thu-cong"}}));
    EXPECT_EQ(scan_backup_folder(data / "backups", false).size(), backups.size());
  }

  fs::remove(mnt / "filler");
  if (state.is_object()) {
    EXPECT_EQ(ok_value(app.call("db_recovery_retry")), nullptr);
  }
  EXPECT_EQ(status_of(app), nullptr);
  EXPECT_EQ(notes_of(app), kNotesAfter);
  EXPECT_TRUE(app.call("db_snapshot", {{"label", "thu-cong"}}));
}

// A data folder mounted read-only: "try again" is offered, nothing is changed.
TEST(InMountNamespace, DISABLED_ReadOnlyDataFolder) {
  auto dir = inner_dir();
  if (!dir) GTEST_SKIP() << "run by Faults.ReadOnlyDataFolder";
  const fs::path data = *dir / "data";
  const std::string db_before = read_file(data / "zelk.db");
  ASSERT_EQ(::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, data.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  {
    TestApp app({.data_dir = data});
    ASSERT_FALSE(app.setup_error()) << *app.setup_error();
    const json state = status_of(app);
    ASSERT_TRUE(state.is_object()) << state;
    EXPECT_EQ(state["kind"], "unavailable");
    EXPECT_EQ(ok_value(app.call("applock_verify", {{"pin", kPin}}))["ok"], true);
    EXPECT_FALSE(app.call("db_recovery_retry"));
  }
  EXPECT_TRUE(read_file(data / "zelk.db") == db_before);
  ASSERT_EQ(::umount(data.c_str()), 0);
  TestApp later({.data_dir = data});
  EXPECT_EQ(status_of(later), nullptr);
  EXPECT_EQ(notes_of(later), kNotesAfter);
}
