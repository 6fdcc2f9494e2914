// Backups and restore on real SQLite files: names and labels, retention and
// listing, the folder choice, tampered backups, failure paths of the restore
// through its file-operations seam, and a restore across a real restart.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "commands/snapshots.h"
#include "base/sqlite.h"
#include "tests/support/files.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::ok_value;

namespace {

using zelk::testing::write_file;
using zelk::testing::read_file;

// A path that cannot be read gives 0, because the struct starts zeroed, so it fails a comparison
// with 0600 or 0700. Links are followed.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A database shaped like zelk.db, with a table `notes` holding `rows` rows.
sqlite3* make_db(const fs::path& p, int rows, std::string_view extra = "") {
  fs::create_directories(p.parent_path());
  // The caller owns the connection and has to close it. The tables are created only if absent, so
  // the function also works on an existing file and then adds its rows to those already there.
  sqlite3* db = *sql::open(p.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  std::string s =
      "CREATE TABLE IF NOT EXISTS app_meta (scope TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (scope, key));"
      "CREATE TABLE IF NOT EXISTS plugin_registry (id TEXT PRIMARY KEY, name TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS notes (n INTEGER);";
  for (int i = 0; i < rows; ++i) s += "INSERT INTO notes VALUES (" + std::to_string(i) + ");";
  // The extra statements run last, so they can drop one of the tables above or build a view or
  // trigger on them.
  s += extra;
  EXPECT_TRUE(sql::exec(db, s));
  return db;
}

// Gives -1 when the query fails or has no value, which no expected count equals. It opens its own
// connection, so committed rows still in a write-ahead log next to the file are counted too.
std::int64_t count_notes(const fs::path& p) {
  sqlite3* db = *sql::open(p.string(), SQLITE_OPEN_READONLY);
  auto n = sql::query_int(db, "SELECT COUNT(*) FROM notes");
  sqlite3_close_v2(db);
  return n ? n->value_or(-1) : -1;
}

// The clock is passed as a plain function without state, so the time it tells lives in this
// global. It outlasts a test: set it, directly or through the fixture's backup helper, before
// taking a backup.
std::int64_t g_now = 1000;
std::int64_t fake_clock() { return g_now; }

std::vector<std::string> names_of(const std::vector<SnapshotEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

// Gives each test a database of three rows with an open connection. The root is made canonical
// because tests compare paths as text, and a temporary folder reached through a link would differ.
// The members depend on each other from top to bottom: tmp, root, data.
class Backups : public ::testing::Test {
 protected:
  zelk::testing::TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path data = root / "data";
  sqlite3* db = nullptr;
  void SetUp() override { db = make_db(data / "zelk.db", 3); }
  // Tests that swap the database file close the connection themselves and set db to null. Closing
  // null does nothing, so this does not close it twice.
  void TearDown() override { sqlite3_close_v2(db); }
  // Sets the clock, then takes a backup and returns its path, or an empty string after a failure.
  // The stamp in the name can be later than the given time when an earlier backup already has it.
  std::string backup(std::string_view label, std::int64_t at) {
    g_now = at;
    auto r = create_backup(db, data, label, fake_clock);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : "";
  }
};

}  // namespace

TEST(BackupNames, LabelCleanUp) {
  // Characters outside the allowed set are dropped, not replaced by a base letter: of "Đồng bộ"
  // only n, g and b remain. Runs of dots shrink to one and dots at the ends go, so the passwd path
  // becomes etcpasswd. At most 40 characters are kept, and a label with nothing left becomes
  // "khac".
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "khac"},
      {"Đồng bộ", "ngb"},
      {"Bản sao", "Bnsao"},
      {"", "khac"},
      {"..a..b..", "a.b"},
      {"a...b", "a.b"},
      {"a....b", "a.b"},
      {"...", "khac"},
      {"e2ee-v2", "e2ee-v2"},
      {"../../etc/passwd", "etcpasswd"},
      {std::string(41, 'x'), std::string(40, 'x')},
      {std::string(40, 'x') + ".y", std::string(40, 'x')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_backup_label(in), out) << in;
}

TEST(BackupNames, ParseRules) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> stamp;
    std::string label;
  };
  // The stamp runs up to the next dash and must fit 64 bits unsigned: 18446744073709551615 is the
  // largest value accepted and one more is refused. A leading plus is allowed. Dashes and single
  // dots after it belong to the label, which may not be empty or hold an underscore, a double dot
  // or a slash of either kind. The ending must be lower case.
  const Case cases[] = {
      {"zelk-123-truoc-khoi-phuc.db", 123, "truoc-khoi-phuc"},
      {"zelk-+123-x.db", 123, "x"},
      {"zelk-123-cap-nhat-3.61.54.db", 123, "cap-nhat-3.61.54"},
      {"zelk-18446744073709551615-x.db", 18446744073709551615ull, "x"},
      {"zelk-18446744073709551616-x.db", std::nullopt, ""},
      {"zelk-123-.db", std::nullopt, ""},
      {"zelk--x.db", std::nullopt, ""},
      {"zelk-12a-x.db", std::nullopt, ""},
      {"zelk-123-a_b.db", std::nullopt, ""},
      {"zelk-123-a..b.db", std::nullopt, ""},
      {"zelk-123-x.DB", std::nullopt, ""},
      {"zelk-123.db", std::nullopt, ""},
      {"zelk-1-a/b.db", std::nullopt, ""},
      {"zelk-1-a\\b.db", std::nullopt, ""},
      {"zelk.db", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_backup_file_name(c.name);
    // This must stop the test on a mismatch, since the lines below read both optional values.
    ASSERT_EQ(r.has_value(), c.stamp.has_value()) << c.name;
    if (r) {
      EXPECT_EQ(r->created_at, *c.stamp) << c.name;
      EXPECT_EQ(r->label, c.label) << c.name;
    }
  }
}

TEST(BackupNames, RetentionGroups) {
  // Only a last part made of digits and dots is cut off, together with its dash. So
  // "cap-nhat-3.61.54" joins "cap-nhat", while "e2ee-v2" stays whole because of its letter and
  // "3.1-x" because the number is not last. With "a--1" one dash goes and the other stays.
  const std::pair<const char*, const char*> cases[] = {
      {"cap-nhat-3.61.54", "cap-nhat"}, {"cap-nhat-3.62.0", "cap-nhat"}, {"cap-nhat-plugin", "cap-nhat-plugin"},
      {"truoc-khoi-phuc", "truoc-khoi-phuc"}, {"e2ee-v2", "e2ee-v2"}, {"khac", "khac"},
      {"3.1-x", "3.1-x"}, {"a--1", "a-"},
  };
  for (const auto& [label, group] : cases) EXPECT_EQ(retention_group(label), group) << label;
}

TEST_F(Backups, RetentionPerGroupAndInAll) {
  // A group keeps three backups. The fourth one, stamped 500, pushes out the one stamped 100,
  // while the plugin backup counts in a group of its own.
  backup("cap-nhat-1.0.0", 100);
  backup("cap-nhat-1.1.0", 200);
  backup("cap-nhat-1.2.0", 300);
  backup("cap-nhat-plugin", 400);  // its own group: deletes none of the others
  EXPECT_EQ(scan_backup_folder(data / "backups", false).size(), 4u);
  backup("cap-nhat-1.3.0", 500);  // the fourth of its group: the oldest goes
  EXPECT_EQ(names_of(scan_backup_folder(data / "backups", false)),
            (std::vector<std::string>{"zelk-500-cap-nhat-1.3.0.db", "zelk-400-cap-nhat-plugin.db",
                                      "zelk-300-cap-nhat-1.2.0.db", "zelk-200-cap-nhat-1.1.0.db"}));

  // Fifteen in all: a new one deletes the oldest, whatever its group.
  for (int i = 0; i < 11; ++i) backup("g" + std::to_string(i), 1000 + i);
  EXPECT_EQ(scan_backup_folder(data / "backups", false).size(), 15u);
  // The sixteenth backup removes the one stamped 200, which leaves 300 as the oldest.
  backup("neu", 5000);
  auto left = names_of(scan_backup_folder(data / "backups", false));
  EXPECT_EQ(left.size(), 15u);
  EXPECT_EQ(left.front(), "zelk-5000-neu.db");
  EXPECT_EQ(left.back(), "zelk-300-cap-nhat-1.2.0.db");
  // Names that are not backups are never counted or touched.
  write_file(data / "backups/notes.txt", "keep");
  backup("neu2", 6000);
  EXPECT_TRUE(fs::exists(data / "backups/notes.txt"));
}

// Backups taken back to back keep their names in the order they were taken
// (a later one is never stamped before an earlier one of another label), and
// retention follows that order, not the stamps.
TEST_F(Backups, BackToBackBackupsKeepTheirOrder) {
  std::vector<std::string> taken;
  // The clock stands still at 1000, so a taken stamp is raised to one past the last: 1000, 1001,
  // 1002, 1003. The next backup has another label and a clock of 1001, and still gets 1004,
  // because the stamps rise across labels.
  for (int i = 0; i < 4; ++i) taken.push_back(fs::path(backup("dong-bo", 1000)).filename().string());
  taken.push_back(fs::path(backup("thu-cong", 1001)).filename().string());
  EXPECT_EQ(taken, (std::vector<std::string>{"zelk-1000-dong-bo.db", "zelk-1001-dong-bo.db", "zelk-1002-dong-bo.db",
                                             "zelk-1003-dong-bo.db", "zelk-1004-thu-cong.db"}));
  auto names = names_of(list_backups(data));
  EXPECT_EQ(names, (std::vector<std::string>{"zelk-1004-thu-cong.db", "zelk-1003-dong-bo.db", "zelk-1002-dong-bo.db",
                                             "zelk-1001-dong-bo.db"}))
      << "the oldest of the group went, the others stay";
  // The order file lists what is there, oldest first.
  EXPECT_EQ(read_file(data / "backups" / kBackupOrderFile),
            "zelk-1001-dong-bo.db\nzelk-1002-dong-bo.db\nzelk-1003-dong-bo.db\nzelk-1004-thu-cong.db\n");
}

// Backups taken at the same time from several connections (an automatic one
// while the user takes one) are named and pruned one after another: the order
// file lists each once, in the order of their stamps, and retention keeps the
// newest.
TEST_F(Backups, ConcurrentBackupsKeepOneOrder) {
  // Set before the threads start and not changed while they run. Four threads take three backups
  // each, so the stamps run from 1000 to 1011. All share one group, which keeps its last three:
  // 1009, 1010 and 1011.
  g_now = 1000;
  std::vector<std::thread> takers;
  std::atomic<int> failed{0};
  for (int t = 0; t < 4; ++t)
    takers.emplace_back([&] {
      // Each thread has its own connection, as an automatic backup and one the user asks for
      // would. What has to be serialised is the naming and pruning in the shared folder.
      sqlite3* own = *sql::open((data / "zelk.db").string(), SQLITE_OPEN_READWRITE);
      for (int i = 0; i < 3; ++i)
        if (!create_backup(own, data, "auto", fake_clock)) ++failed;
      sqlite3_close_v2(own);
    });
  for (auto& t : takers) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(names_of(list_backups(data)),
            (std::vector<std::string>{"zelk-1011-auto.db", "zelk-1010-auto.db", "zelk-1009-auto.db"}));
  EXPECT_EQ(read_file(data / "backups" / kBackupOrderFile), "zelk-1009-auto.db\nzelk-1010-auto.db\nzelk-1011-auto.db\n");
}

TEST_F(Backups, SameSecondNamesAndPrivateModes) {
  auto a = backup("x", 777);
  // The name is already taken at this second, so the stamp moves on by one and the first file is
  // not overwritten.
  auto b = backup("x", 777);
  EXPECT_EQ(fs::path(a).filename(), "zelk-777-x.db");
  EXPECT_EQ(fs::path(b).filename(), "zelk-778-x.db");
  EXPECT_EQ(mode_of(data / "backups"), 0700u);
  EXPECT_EQ(mode_of(a), 0600u);
  EXPECT_EQ(count_notes(a), 3);
}

// A backup that cannot be written whole leaves nothing behind, and what a
// killed backup left is removed at start.
TEST_F(Backups, NoBrokenBackupIsLeftBehind) {
  backup("first", 100);
  struct rlimit was {};
  ::getrlimit(RLIMIT_FSIZE, &was);
  // Going over the file size limit raises this signal, and its default action ends the process.
  // When it is ignored, the write fails with an error instead, and the backup code can handle it.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = was;
  // Only the soft limit is lowered, so it can be raised again afterwards. It applies to the whole
  // process, which is why it is put back right after the call and before anything is checked.
  tiny.rlim_cur = 2048;  // a full disk in the middle of the copy
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  g_now = 200;
  auto failed = create_backup(db, data, "second", fake_clock);
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(failed);
  // What is left: the one backup and the file of their creation order.
  auto entries = [&] {
    // The order file is left out because it belongs in the folder. Names are sorted, since a
    // directory is read in no fixed order.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data / "backups"))
      if (e.path().filename() != kBackupOrderFile) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> left = entries();
  EXPECT_EQ(left, std::vector<std::string>{"zelk-100-first.db"});

  const fs::path dir = data / "backups";
  // Gives a process id that was real and no longer runs. The child leaves with _exit so that it
  // does not run this process's exit handlers, and waiting for it frees the id before the clean-up
  // looks at the names.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // The working file's name carries the id of the process that wrote it. Here that process is
  // gone, so the file and its journal are to be removed, while the finished backup and the foreign
  // notes.txt stay.
  const std::string tmp = ".zelk-tmp-" + std::to_string(gone) + "-0123456789abcdef";
  write_file(dir / tmp, "a killed copy");
  write_file(dir / (tmp + "-journal"), "its journal");
  write_file(dir / "zelk-100-first.db-journal", "an older version's journal");
  write_file(dir / "notes.txt", "keep");
  remove_backup_leftovers(dir);
  EXPECT_EQ(entries(), (std::vector<std::string>{"notes.txt", "zelk-100-first.db"}));
}

TEST_F(Backups, ListingOrderAcrossFolders) {
  // The bytes of one real backup serve as the content of the files below, because the listing
  // looks inside them. The seed itself is deleted so that it does not appear in the result.
  const std::string whole = read_file(backup("seed", 1));
  fs::remove(data / "backups/zelk-1-seed.db");
  write_file(data / "backups/zelk-5-b.db", whole);
  write_file(data / "backups/zelk-5-a.db", whole);
  write_file(data / "backups/zelk-9-z.db", whole);
  write_file(data / "backups/zelk-1-old.db.bak", whole);
  // Named like backups but no whole SQLite file: never listed.
  write_file(data / "backups/zelk-6-cut.db", whole.substr(0, whole.size() - 100));
  write_file(data / "backups/zelk-8-text.db", "12345");
  write_file(data / "backups/zelk-8-empty.db", "");
  write_file(root / "custom/zelk-5-b.db", whole);
  write_file(root / "custom/zelk-7-c.db", whole);
  // The configuration is written directly and not through set_backup_dir, so the custom folder is
  // used as it stands, without a subfolder for this machine.
  ASSERT_TRUE(save_backup_config(data, {(root / "custom").string(), "0000abcd"}));
  auto all = list_backups(data);
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& e : all) got.emplace_back(e.name, e.custom);
  // Newest stamp first. Among equal stamps the names run backwards, so b comes before a, and for
  // the same name the default folder comes before the custom one. The .bak file does not match the
  // name pattern.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"zelk-9-z.db", false}, {"zelk-7-c.db", true}, {"zelk-5-b.db", false},
                     {"zelk-5-b.db", true}, {"zelk-5-a.db", false}}));
  EXPECT_EQ(to_json(all[2]), (json{{"createdAt", 5}, {"custom", false}, {"damaged", false}, {"label", "b"}, {"name", "zelk-5-b.db"},
                                   {"path", (data / "backups/zelk-5-b.db").string()}, {"size", whole.size()}}));
  // A custom folder that disappeared: listed from the default folder only.
  fs::remove_all(root / "custom");
  EXPECT_EQ(list_backups(data).size(), 3u);
  // The lost folder is named in unavailable while the default folder takes over. It stays in the
  // configuration and is not forgotten.
  auto info = backup_dir(data);
  EXPECT_FALSE(info.custom);
  EXPECT_EQ(info.path, (data / "backups").string());
  EXPECT_EQ(info.unavailable, (root / "custom").string());
}

TEST(BackupConfigFile, ReadLenientlyWriteExactly) {
  struct Case {
    std::string text;
    std::optional<BackupConfig> expected;
  };
  // An expected value of nullopt means the text is refused, while an empty BackupConfig means it
  // was read and holds nothing. A missing key and null give the same result, and unknown keys are
  // skipped. An array is read by position, may stop after the first element, and is refused with
  // three.
  const Case cases[] = {
      {R"({"dir":"/a","machine":"0badf00d"})", BackupConfig{"/a", "0badf00d"}},
      {R"({"machine":"0badf00d"})", BackupConfig{std::nullopt, "0badf00d"}},
      {R"({"dir":null,"other":[1,2]})", BackupConfig{}},
      {R"(["/a"])", BackupConfig{"/a", std::nullopt}},
      {R"(["/a", "m", "x"])", std::nullopt},
      {R"({"dir":"/a","dir":"/b"})", std::nullopt},
      {R"({"dir":5})", std::nullopt},
      {R"({"dir":"/a"} x)", std::nullopt},
      {"\"text\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_backup_config(c.text);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(r->dir, c.expected->dir) << c.text;
      EXPECT_EQ(r->machine, c.expected->machine) << c.text;
    }
  }
  // The writer puts null for an absent value instead of leaving the key out, indents by two spaces
  // and keeps non-ASCII letters as they are.
  EXPECT_EQ(format_backup_config({"/tmp/Sao lưu", std::nullopt}), "{\n  \"dir\": \"/tmp/Sao lưu\",\n  \"machine\": null\n}");
}

TEST_F(Backups, ChoosingTheFolder) {
  write_file(root / "afile", "x");
  fs::create_directories(root / "choice");
  struct Case {
    std::optional<std::string> dir;
    std::string error;
  };
  // The data folder is written with a detour through "..", so a plain comparison of path texts
  // would miss it. A missing folder carries the system's own error text.
  const Case refusals[] = {
      {"", "Đường dẫn không hợp lệ"},
      {(root / "afile").string(), "Hãy chọn một thư mục"},
      {(root / "nope").string(), "Không mở được thư mục: No such file or directory (os error 2)"},
      // the program's own data folder (and the default folder in it) is never a target
      {(data / "..").string() + "/data", "Không lưu bản sao vào thư mục nhạy cảm này"},
      {"/proc", "Không lưu bản sao vào thư mục nhạy cảm này"},
  };
  for (const auto& c : refusals) EXPECT_EQ(set_backup_dir(data, c.dir).error(), c.error) << *c.dir;
  // None of the refusals may have written a configuration.
  EXPECT_FALSE(fs::exists(data / "backup-config.json"));

  // The chosen folder is not used itself. The first choice makes an eight-character id for this
  // machine and puts the backups into a private subfolder named after it.
  auto first = set_backup_dir(data, (root / "choice").string());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->custom);
  auto config = load_backup_config(data);
  ASSERT_TRUE(config.machine);
  EXPECT_EQ(config.machine->size(), 8u);
  const std::string target = (root / "choice" / ("Zelk-backups-" + *config.machine)).string();
  EXPECT_EQ(first->path, target);
  EXPECT_EQ(mode_of(target), 0700u);
  EXPECT_FALSE(fs::exists(fs::path(target) / ".zelk-write-test"));
  // Choosing the parent again, or the subfolder itself, leads to the same place.
  EXPECT_EQ(set_backup_dir(data, (root / "choice").string())->path, target);
  // Choosing the subfolder must not create another one of the same name inside it.
  EXPECT_EQ(set_backup_dir(data, target)->path, target);
  // Back to the default: the id stays.
  auto back = set_backup_dir(data, std::nullopt);
  EXPECT_FALSE(back->custom);
  // The id outlives the return to the default folder, so a later choice of the same parent finds
  // the same subfolder and the backups in it.
  EXPECT_EQ(load_backup_config(data).machine, config.machine);
  EXPECT_EQ(mode_of(data / "backup-config.json"), 0600u);
}

TEST_F(Backups, TamperedBackupsAreRefused) {
  const fs::path good = backup("good", 10);
  const std::string bytes = read_file(good);
  // Makes sure the loop below has a second page to damage; with a single page the file would come
  // out unchanged.
  ASSERT_GT(bytes.size(), 4096u);
  const fs::path dir = data / "backups";
  write_file(dir / "zelk-1-truncated.db", bytes.substr(0, bytes.size() / 2 + 100));
  std::string corrupt = bytes;
  // The first byte of a b-tree page gives its type, and 0x5a is none of the valid ones. The loop
  // starts at offset 4096, the second page, so the header and the file size still fit together.
  // That is why the listing shows this file and marks it, whereas the cut file is not listed.
  for (std::size_t page = 4096; page < corrupt.size(); page += 4096) corrupt[page] = '\x5a';  // no valid page type
  write_file(dir / "zelk-1-corrupt.db", corrupt);
  write_file(dir / "zelk-1-text.db", "just some text, not a database at all; long enough to have a header");
  // This file and the two after it are sound databases with the wrong content: a trigger, a view,
  // or no app_meta table. They get the "not a Zelk backup" message, not the one about damage.
  sqlite3_close_v2(make_db(dir / "zelk-1-trigger.db", 1, "CREATE TRIGGER t AFTER INSERT ON notes BEGIN DELETE FROM notes; END;"));
  sqlite3_close_v2(make_db(dir / "zelk-1-view.db", 1, "CREATE VIEW v AS SELECT * FROM notes;"));
  sqlite3_close_v2(make_db(dir / "zelk-1-nometa.db", 1, "DROP TABLE app_meta;"));

  EXPECT_TRUE(verify_backup_file(good));
  struct Case {
    const char* name;
    std::string prefix;
  };
  const Case cases[] = {
      {"zelk-1-truncated.db", "backup_damaged: "},
      {"zelk-1-corrupt.db", "backup_damaged: "},
      {"zelk-1-text.db", "backup_damaged: file is not a database"},
      {"zelk-1-trigger.db", "Tệp không phải bản sao lưu của Zelk"},
      {"zelk-1-view.db", "Tệp không phải bản sao lưu của Zelk"},
      {"zelk-1-nometa.db", "Tệp không phải bản sao lưu của Zelk"},
  };
  for (const auto& c : cases) {
    auto v = verify_backup_file(dir / c.name);
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error().substr(0, c.prefix.size()), c.prefix) << c.name << ": " << v.error();
    // Scheduling refuses them too, and writes no marker.
    EXPECT_FALSE(schedule_restore(data, (dir / c.name).string())) << c.name;
  }
  EXPECT_FALSE(fs::exists(data / "restore-pending"));
  // The listing marks the damaged backup it lists (the cut and the text file
  // are not listed at all), and only that file: written again, it is not.
  std::map<std::string, bool> damaged;
  // Listing does not apply the schema rules: the file with the trigger is refused for a restore
  // but does not count as damaged here.
  for (const auto& e : scan_backup_folder(dir, false)) damaged[e.name] = e.damaged;
  EXPECT_EQ(damaged["zelk-1-corrupt.db"], true);
  EXPECT_EQ(damaged["zelk-1-trigger.db"], false);
  EXPECT_EQ(damaged[good.filename().string()], false);
  EXPECT_EQ(mode_of(dir / ".zelk-backup-damaged"), 0600u);
  // The same name now has sound content and is one page longer, so the mark recorded for the
  // earlier file must no longer apply to it.
  write_file(dir / "zelk-1-corrupt.db", bytes + std::string(4096, '\0'));
  for (const auto& e : scan_backup_folder(dir, false)) {
    if (e.name == "zelk-1-corrupt.db") EXPECT_FALSE(e.damaged);
  }
}

TEST_F(Backups, ResolvingBackupPaths) {
  const std::string good = backup("good", 10);
  fs::create_directories(data / "backups/sub");
  fs::copy_file(good, data / "backups/sub/zelk-2-x.db");
  write_file(root / "elsewhere/zelk-3-x.db", read_file(good));
  // The link has a valid name, lies in the right folder and points to a sound backup. It is still
  // refused, because the backup itself has to be in the folder.
  fs::create_symlink(root / "elsewhere/zelk-3-x.db", data / "backups/zelk-4-link.db");
  struct Case {
    std::string path;
    std::string expected;
  };
  // The expected text is the resolved path or the error, compared in one go. A file must sit
  // directly in the backup folder, so one in a subfolder counts as outside. A path with "./" comes
  // back in its plain form. The name is judged before existence: notes.txt does not exist here,
  // yet the error is about its name.
  const Case cases[] = {
      {good, good},
      {(data / "backups/./zelk-10-good.db").string(), good},
      {(data / "backups/sub/zelk-2-x.db").string(), "Bản sao lưu nằm ngoài thư mục sao lưu"},
      {(root / "elsewhere/zelk-3-x.db").string(), "Bản sao lưu nằm ngoài thư mục sao lưu"},
      {(data / "backups/zelk-4-link.db").string(), "Không tìm thấy bản sao lưu"},
      {(data / "backups/zelk-99-gone.db").string(), "Không tìm thấy bản sao lưu"},
      {(data / "nowhere/zelk-99-gone.db").string(), "Không tìm thấy bản sao lưu"},
      {(data / "backups/notes.txt").string(), "Tên bản sao lưu không hợp lệ"},
      {(data / "backups/..").string(), "Đường dẫn bản sao lưu không hợp lệ"},
      {"/", "Đường dẫn bản sao lưu không hợp lệ"},
  };
  for (const auto& c : cases) {
    auto r = resolve_backup_path(data, c.path);
    EXPECT_EQ(r ? *r : r.error(), c.expected) << c.path;
  }
}

TEST_F(Backups, DeleteAndCancel) {
  const std::string a = backup("a", 10);
  ASSERT_TRUE(schedule_restore(data, a));
  EXPECT_EQ(read_restore_marker(data), a);
  EXPECT_EQ(mode_of(data / "restore-pending"), 0600u);
  // Deleting the backup a restore waits for would leave the marker pointing at nothing. The
  // restore has to be cancelled first, after which the same call succeeds.
  EXPECT_EQ(delete_backup(data, a).error(), "Bản này đang chờ khôi phục — huỷ khôi phục trước");
  clear_restore_marker(data);
  clear_restore_marker(data);  // nothing pending: still fine
  EXPECT_TRUE(delete_backup(data, a));
  EXPECT_FALSE(fs::exists(a));
  // A marker with spaces and a line end around the path reads as the path.
  write_file(data / "restore-pending", "  " + a + "\n");
  EXPECT_EQ(read_restore_marker(data), a);
  // These bytes are not valid UTF-8, so the marker is read as if there were none.
  write_file(data / "restore-pending", "\xff\xfe");
  EXPECT_EQ(read_restore_marker(data), std::nullopt);
}

TEST(PreUpgrade, WhenABackupIsWanted) {
  struct Case {
    const char* setup;
    std::optional<std::string> expected;
  };
  // A backup is wanted only when the registry holds at least one plugin. The answer is then the
  // version that ran last, 1.2.3 in the final case, or "cu" when none is recorded. A missing
  // app_meta table counts as no recorded version, not as an error.
  const Case cases[] = {
      {"", std::nullopt},
      {"CREATE TABLE plugin_registry (id TEXT);", std::nullopt},
      {"CREATE TABLE plugin_registry (id TEXT); INSERT INTO plugin_registry VALUES ('a');", "cu"},
      {"CREATE TABLE plugin_registry (id TEXT); INSERT INTO plugin_registry VALUES ('a');"
       "CREATE TABLE app_meta (scope TEXT, key TEXT, value TEXT);",
       "cu"},
      {"CREATE TABLE plugin_registry (id TEXT); INSERT INTO plugin_registry VALUES ('a');"
       "CREATE TABLE app_meta (scope TEXT, key TEXT, value TEXT); INSERT INTO app_meta VALUES ('app','last_run_version','1.2.3');",
       "1.2.3"},
  };
  for (const auto& c : cases) {
    sqlite3* db = *sql::open(":memory:", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(sql::exec(db, c.setup));
    EXPECT_EQ(needs_pre_upgrade_backup(db), c.expected) << c.setup;
    sqlite3_close_v2(db);
  }
}

// --- restore at start ------------------------------------------------------------

namespace {
// Real file operations, except that the n-th call of one kind fails.
class FailingOps : public RestoreFileOps {
 public:
  // Names the kind of call that fails; fail_at says which one, counted from 1. Calls of other
  // kinds go to the real operations.
  enum Op { Copy, Rename, Remove, Fsync } op;
  int fail_at;
  int seen = 0;
  FailingOps(Op o, int n) : op(o), fail_at(n) {}
  // The counter moves only for the chosen kind, because the second half is skipped otherwise. The
  // test is for equality, so exactly one call fails and later ones work again, including those
  // that undo the restore.
  bool trip(Op o) { return o == op && ++seen == fail_at; }
  Status copy_file(const fs::path& a, const fs::path& b) override {
    // The copy is really made before the failure is reported, so a file is left at the target as
    // after a full disk. The restore has to clear it away. The other operations fail without
    // having done anything.
    if (trip(Copy)) {
      (void)RestoreFileOps::copy_file(a, b);
      return fail("No space left on device (os error 28)");
    }
    return RestoreFileOps::copy_file(a, b);
  }
  Status rename(const fs::path& a, const fs::path& b) override {
    if (trip(Rename)) return fail("Input/output error (os error 5)");
    return RestoreFileOps::rename(a, b);
  }
  Status remove(const fs::path& p) override {
    if (trip(Remove)) return fail("Operation not permitted (os error 1)");
    return RestoreFileOps::remove(p);
  }
  Status fsync_dir(const fs::path& d) override {
    if (trip(Fsync)) return fail("Input/output error (os error 5)");
    return RestoreFileOps::fsync_dir(d);
  }
};

// Leaves rows in the database's write-ahead log only: closing does not
// checkpoint them.
void write_to_log_only(const fs::path& db_path, const std::string& sql_text) {
  sqlite3* db = *sql::open(db_path.string(), SQLITE_OPEN_READWRITE);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  EXPECT_TRUE(sql::exec(db, "PRAGMA wal_autocheckpoint=0;" + sql_text));
  sqlite3_close_v2(db);
}
}  // namespace

TEST_F(Backups, FailedStepsLeaveTheCurrentDatabaseIntact) {
  const std::string b = backup("one", 10);  // 3 rows
  // The backup above has three rows and the database now has five, so a count tells which of the
  // two is in place.
  ASSERT_TRUE(sql::exec(db, "PRAGMA journal_mode=WAL; INSERT INTO notes VALUES (100), (101);"));
  sqlite3_close_v2(db);
  // The restore replaces the file, so no connection of the test may still be open on it. Null
  // keeps TearDown from closing it again.
  db = nullptr;

  struct Case {
    FailingOps::Op op;
    int n;
    std::string error;
  };
  const Case cases[] = {
      {FailingOps::Copy, 1, "Không chép được bản sao lưu: No space left on device (os error 28)"},
      {FailingOps::Remove, 1, "Operation not permitted (os error 1)"},  // the old -wal
      {FailingOps::Rename, 1, "Input/output error (os error 5)"},       // the copy into place
  };
  int expected = 5;
  for (const auto& c : cases) {
    // The newest rows sit in the write-ahead log when the restore begins.
    write_to_log_only(data / "zelk.db", "INSERT INTO notes VALUES (200);");
    // Every case adds a row that must survive the failed restore, so the counts are 6, 7 and 8.
    // That row is in the log, so losing the log would show as well.
    ++expected;
    ASSERT_GT(fs::file_size(data / "zelk.db-wal"), 0u);
    ASSERT_TRUE(schedule_restore(data, b));
    FailingOps ops(c.op, c.n);
    auto r = apply_pending_restore(data, data / "zelk.db", ops);
    EXPECT_EQ(r.kind, RestoreResult::Kind::Failed);
    EXPECT_EQ(r.text, c.error);
    // A failure also removes the marker, so the same restore is not tried again at each start.
    // That is why the loop schedules it anew.
    for (const char* left : {"restore-pending", "restore-journal", "zelk.db.restore-tmp"})
      EXPECT_FALSE(fs::exists(data / left)) << left;
    EXPECT_EQ(count_notes(data / "zelk.db"), expected) << c.error;
  }

  // A failed folder flush does not undo a finished restore.
  write_to_log_only(data / "zelk.db", "INSERT INTO notes VALUES (300);");
  ASSERT_TRUE(schedule_restore(data, b));
  FailingOps flush(FailingOps::Fsync, 2);
  auto r = apply_pending_restore(data, data / "zelk.db", flush);
  EXPECT_EQ(r.kind, RestoreResult::Kind::Restored);
  EXPECT_EQ(r.text, "zelk-10-one.db");
  // Back to the three rows of the backup. The old log must be gone as well: SQLite looks for it by
  // file name and would otherwise find it next to the restored database.
  EXPECT_EQ(count_notes(data / "zelk.db"), 3);
  for (const char* left : {"zelk.db-wal", "zelk.db-journal", "restore-journal", "zelk.db.restore-tmp"})
    EXPECT_FALSE(fs::exists(data / left)) << left;
  EXPECT_EQ(mode_of(data / "zelk.db"), 0600u);
}

// A restore whose current database could not be backed up first keeps that
// database, with its write-ahead log, in the damaged folder; when the swap
// fails after it moved, it comes back; a move a kill interrupted is
// finished under the name the mark holds, so the database meets its own log.
TEST_F(Backups, RestoreThatKeepsTheCurrentDatabase) {
  const std::string b = backup("one", 10);  // 3 rows
  ASSERT_TRUE(sql::exec(db, "PRAGMA journal_mode=WAL;"));
  sqlite3_close_v2(db);
  db = nullptr;
  const fs::path z = data / "zelk.db";
  write_to_log_only(z, "INSERT INTO notes VALUES (100);");  // 4 rows, the last in the log only
  auto aside = [&] {
    std::vector<fs::path> out;
    // With an error code the iterator is simply empty when the folder does not exist yet, and does
    // not throw.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / kDamagedFolder, ec))
      if (e.path().extension() == ".db") out.push_back(e.path());
    return out;
  };

  // The third argument asks for the current database to be kept in the damaged folder and not
  // discarded.
  ASSERT_TRUE(schedule_restore(data, b, true));
  FailingOps ops(FailingOps::Rename, 2);  // the database aside, then the copy into place
  auto failed = apply_pending_restore(data, z, ops);
  EXPECT_EQ(failed.kind, RestoreResult::Kind::Failed);
  // The fourth row was in the log only, so a count of four shows that the log came back together
  // with the database. The count on the kept copy further down shows the same.
  EXPECT_EQ(count_notes(z), 4) << "the database came back";
  EXPECT_TRUE(aside().empty());
  EXPECT_FALSE(fs::exists(data / kRestoreMoveAsideFile));

  ASSERT_TRUE(schedule_restore(data, b, true));
  auto done = apply_pending_restore(data, z);
  EXPECT_EQ(done.kind, RestoreResult::Kind::Restored);
  EXPECT_EQ(count_notes(z), 3);
  ASSERT_EQ(aside().size(), 1u);
  EXPECT_EQ(count_notes(aside()[0]), 4);
  EXPECT_EQ(mode_of(data / kDamagedFolder), 0700u);
  EXPECT_FALSE(fs::exists(data / kRestoreMoveAsideFile));

  // Killed after the log moved, before the database did. (A restored
  // backup is a VACUUM INTO copy, in rollback mode: the pool's connections
  // turn the log on again.)
  fs::remove_all(data / kDamagedFolder);
  write_to_log_only(z, "PRAGMA journal_mode=WAL; INSERT INTO notes VALUES (200);");  // 4 rows again
  // Builds by hand what a kill leaves: the finished copy, the journal with the backup's name, the
  // mark with the path the old database was moving to, and the log already there. The database
  // itself has not moved yet.
  const fs::path target = data / kDamagedFolder / "zelk-5.db";
  fs::create_directories(target.parent_path());
  fs::copy_file(b, data / "zelk.db.restore-tmp");
  write_file(data / "restore-journal", "zelk-10-one.db");
  write_file(data / kRestoreMoveAsideFile, target.string());
  // SQLite finds a log by the database's name plus "-wal". If the restore now picked another name
  // for the database, the row 200 would be lost.
  fs::rename(data / "zelk.db-wal", target.string() + "-wal");
  if (fs::exists(data / "zelk.db-shm")) fs::rename(data / "zelk.db-shm", target.string() + "-shm");
  auto finished = apply_pending_restore(data, z);
  EXPECT_EQ(finished.kind, RestoreResult::Kind::Restored);
  EXPECT_EQ(count_notes(z), 3);
  ASSERT_EQ(aside(), std::vector<fs::path>{target});
  EXPECT_EQ(count_notes(target), 4) << "the kept database met its own log again";
}

// What a start killed in the middle of a restore left is finished or undone
// by the next one.
TEST_F(Backups, InterruptedRestoreIsFinishedOrUndoneAtStart) {
  const std::string b = backup("one", 10);  // 3 rows
  // The current database has four rows and the backup three, so the rows column of a case tells
  // whether the restore was finished or undone.
  ASSERT_TRUE(sql::exec(db, "INSERT INTO notes VALUES (7);"));  // 4 rows now
  sqlite3_close_v2(db);
  db = nullptr;
  const fs::path z = data / "zelk.db";
  struct Case {
    const char* what;
    std::function<void()> left;
    RestoreResult::Kind kind;
    std::string text;
    std::int64_t rows;
  };
  // The journal decides. With it and a sound copy the restore is finished, and with it but no copy
  // left, the rename already happened and success is reported. A copy without a journal, or a
  // damaged copy with one, is dropped and the current database stays. An aside file from an older
  // version goes back if the database is missing and is deleted otherwise.
  const Case cases[] = {
      {"copy complete, journal written",
       [&] {
         fs::copy_file(b, data / "zelk.db.restore-tmp");
         write_file(data / "restore-journal", "zelk-10-one.db");
       },
       RestoreResult::Kind::Restored, "zelk-10-one.db", 3},
      {"copy renamed, journal left",
       [&] {
         fs::copy_file(z, data / "keep.db");
         fs::copy_file(b, z, fs::copy_options::overwrite_existing);
         write_file(data / "restore-journal", "zelk-10-one.db\n");
       },
       RestoreResult::Kind::Restored, "zelk-10-one.db", 3},
      {"copy cut short, no journal",
       [&] { write_file(data / "zelk.db.restore-tmp", "SQLite format 3"); },
       RestoreResult::Kind::Failed, "Lần khôi phục trước bị gián đoạn", 4},
      {"journal with a damaged copy",
       [&] {
         write_file(data / "zelk.db.restore-tmp", "garbage");
         write_file(data / "restore-journal", "zelk-10-one.db");
       },
       RestoreResult::Kind::Failed, "", 4},
      {"an older version moved the database aside",
       [&] { fs::rename(z, data / "zelk.db.restore-old"); },
       RestoreResult::Kind::NothingPending, "", 4},
      {"an older version's aside copy next to a database",
       [&] { fs::copy_file(z, data / "zelk.db.restore-old"); },
       RestoreResult::Kind::NothingPending, "", 4},
  };
  for (const auto& c : cases) {
    // Keeps the four-row database so that the end of the loop can put it back; some cases replace
    // it, and each has to begin from the same state.
    fs::copy_file(z, data / "saved.db", fs::copy_options::overwrite_existing);
    c.left();
    auto r = apply_pending_restore(data, z);
    EXPECT_EQ(r.kind, c.kind) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(r.text, c.text) << c.what;
    }
    EXPECT_EQ(count_notes(z), c.rows) << c.what;
    for (const char* left : {"restore-journal", "zelk.db.restore-tmp", "zelk.db.restore-old"})
      EXPECT_FALSE(fs::exists(data / left)) << c.what << ": " << left;
    // A second start must find nothing to do, so an interrupted restore is settled and reported
    // once.
    EXPECT_EQ(apply_pending_restore(data, z).kind, RestoreResult::Kind::NothingPending) << c.what;
    fs::copy_file(data / "saved.db", z, fs::copy_options::overwrite_existing);
    fs::remove(data / "keep.db");
  }
}

// A copy that comes out damaged (a full disk that does not report it, a
// backup changed while copied) is caught: the copy is verified, not only the original.
TEST_F(Backups, DamagedCopyIsNeverSwappedIn) {
  const std::string b = backup("one", 10);
  ASSERT_TRUE(sql::exec(db, "INSERT INTO notes VALUES (9);"));
  // The copy is cut in half but still reported as successful, so no error code gives the damage
  // away. Scheduling passes because the original is sound; only a check of the copy can stop the
  // swap.
  struct HalfCopy : RestoreFileOps {
    Status copy_file(const fs::path& a, const fs::path& to) override {
      auto s = RestoreFileOps::copy_file(a, to);
      fs::resize_file(to, fs::file_size(to) / 2);
      return s;
    }
  } ops;
  ASSERT_TRUE(schedule_restore(data, b));
  auto r = apply_pending_restore(data, data / "zelk.db", ops);
  EXPECT_EQ(r.kind, RestoreResult::Kind::Failed);
  EXPECT_TRUE(r.text.starts_with("backup_damaged: ")) << r.text;
  EXPECT_EQ(count_notes(data / "zelk.db"), 4);
  EXPECT_FALSE(fs::exists(data / "zelk.db.restore-tmp"));
}

TEST_F(Backups, RestoreOutcomes) {
  EXPECT_EQ(apply_pending_restore(data, data / "zelk.db").kind, RestoreResult::Kind::NothingPending);
  const std::string b = backup("one", 10);
  // Writes the marker by hand, past the checks that schedule_restore makes, to show that the path
  // is examined again at start. The marker is removed although the restore failed.
  write_file(data / "restore-pending", (root / "elsewhere/zelk-1-x.db").string());
  auto outside = apply_pending_restore(data, data / "zelk.db");
  EXPECT_EQ(outside.kind, RestoreResult::Kind::Failed);
  EXPECT_EQ(outside.text, "Không tìm thấy bản sao lưu");
  EXPECT_FALSE(fs::exists(data / "restore-pending"));
  // A backup replaced by a tampered file after it was scheduled is refused at start.
  ASSERT_TRUE(schedule_restore(data, b));
  write_file(b, "garbage");
  auto tampered = apply_pending_restore(data, data / "zelk.db");
  EXPECT_EQ(tampered.kind, RestoreResult::Kind::Failed);
  EXPECT_TRUE(tampered.text.starts_with("backup_damaged: ")) << tampered.text;
  EXPECT_EQ(count_notes(data / "zelk.db"), 3);
}

// --- through the commands and across a real restart -----------------------------

namespace {
std::string meta(DbPool& pool, const char* scope, const char* key) {
  auto conn = pool.get();
  auto st = sql::Statement::prepare(conn->get(), "SELECT value FROM app_meta WHERE scope=?1 AND key=?2");
  (void)st->bind_text(1, scope);
  (void)st->bind_text(2, key);
  auto row = st->step();
  // A missing row and a failed read both give this text, so a test that expects a value fails
  // visibly.
  return row && *row ? st->column_text(0) : "<none>";
}
void exec_on(zelk::testing::TestApp& app, const std::string& s) {
  auto conn = app.app().state<DbPool>()->get();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(sql::exec(conn->get(), s));
}
// The runner program is looked up next to the running test binary, so both have to be built into
// the same folder.
fs::path runner_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "zelk-commands"; }
}  // namespace

TEST(RestoreAcrossRestart, CommandsThenANewProcess) {
  zelk::testing::TempDir tmp;
  const fs::path data = tmp / "data";
  std::string backup_path;
  {
    zelk::testing::TestApp app({.data_dir = data});
    exec_on(app, "CREATE TABLE notes (n INTEGER); INSERT INTO notes VALUES (1), (2);");
    // Taken on a pooled connection while the log holds pages not yet checkpointed.
    ASSERT_TRUE(fs::exists(data / "zelk.db-wal"));
    backup_path = ok_value(app.call("db_snapshot", {{"label", "Trước khi xoá"}})).get<std::string>();
    EXPECT_EQ(fs::path(backup_path).parent_path(), data / "backups");
    EXPECT_EQ(count_notes(backup_path), 2);
    // Added after the backup, so the restored database must hold two rows and not three.
    exec_on(app, "INSERT INTO notes VALUES (3);");
    // While the app runs this only schedules the restore, and it takes a backup of the current
    // state first. That is the second entry in the list below.
    EXPECT_EQ(ok_value(app.call("db_snapshot_restore", {{"path", backup_path}})), json(nullptr));
    auto list = ok_value(app.call("db_snapshot_list"));
    EXPECT_EQ(list["pendingRestore"], backup_path);
    EXPECT_EQ(list["defaultDir"], (data / "backups").string());
    EXPECT_EQ(list["activeDir"], (json{{"custom", false}, {"path", (data / "backups").string()}, {"unavailable", nullptr}}));
    ASSERT_EQ(list["snapshots"].size(), 2u);  // the backup and the pre-restore one
    std::set<std::string> labels;
    for (const auto& s : list["snapshots"]) labels.insert(s["label"].get<std::string>());
    EXPECT_EQ(labels, (std::set<std::string>{"Trckhixo", "truoc-khoi-phuc"}));
    EXPECT_EQ(err_text(app.call("db_snapshot_delete", {{"path", backup_path}})), "Bản này đang chờ khôi phục — huỷ khôi phục trước");
  }
  // A new process on the same data folder applies the restore before its pool opens.
  const std::string cmd = runner_path().string() + " --data-dir '" + data.string() + "'";
  // The block above has ended, so the first app no longer uses the folder. Commands go to the
  // runner's standard input, one JSON object per line; pclose ends that input, waits for the
  // process and gives its exit status.
  FILE* p = ::popen(cmd.c_str(), "w");
  ASSERT_TRUE(p);
  std::fputs("{\"cmd\":\"db_snapshot_list\",\"args\":{}}\n", p);
  ASSERT_EQ(::pclose(p), 0);
  EXPECT_FALSE(fs::exists(data / "restore-pending"));
  EXPECT_FALSE(fs::exists(data / "zelk.db.restore-tmp"));
  EXPECT_FALSE(fs::exists(data / "zelk.db.restore-old"));
  EXPECT_FALSE(fs::exists(data / "zelk.db-wal.restore-old"));
  EXPECT_TRUE(fs::exists(backup_path));

  zelk::testing::TestApp after({.data_dir = data});
  auto pool = after.app().state<DbPool>();
  EXPECT_EQ(count_notes(data / "zelk.db"), 2);
  // The outcome is stored in the restored database itself by the runner's start. This third start
  // reads it back and finds nothing pending.
  auto last = json::parse(meta(*pool, "backup", "last_restore"));
  EXPECT_EQ(last["ok"], true);
  EXPECT_EQ(last["name"], fs::path(backup_path).filename().string());
  // Sync is left paused after a restore, with the reason as the value.
  EXPECT_EQ(meta(*pool, "sync", "paused"), "restore");
  EXPECT_EQ(ok_value(after.call("db_snapshot_cancel_restore")), json(nullptr));
  EXPECT_EQ(ok_value(after.call("db_snapshot_delete", {{"path", backup_path}})), json(nullptr));
}

TEST(PreUpgradeAtStart, OneBackupPerNewVersion) {
  zelk::testing::TempDir tmp;
  const fs::path data = tmp / "data";
  {
    zelk::testing::TestApp first({.data_dir = data, .version = "1.0.0"});
    // The plugin row is added after the first start, so that start saw an empty registry. The
    // second start has a plugin but the same version, and only the third has both a plugin and a
    // new version.
    exec_on(first, "INSERT INTO plugin_registry (id, name, version) VALUES ('com.zelk.notes', 'Notes', '1')");
  }
  auto count = [&] { return scan_backup_folder(data / "backups", false).size(); };
  EXPECT_EQ(count(), 0u);  // first start: the registry was empty
  { zelk::testing::TestApp same({.data_dir = data, .version = "1.0.0"}); }
  EXPECT_EQ(count(), 0u);
  { zelk::testing::TestApp upgraded({.data_dir = data, .version = "1.1.0"}); }
  auto list = scan_backup_folder(data / "backups", false);
  ASSERT_EQ(list.size(), 1u);
  // The label carries the version being started, not the one that wrote the data.
  EXPECT_EQ(list[0].label, "cap-nhat-1.1.0");
}

TEST(SnapshotCommands, ArgumentsAndFolderChoice) {
  zelk::testing::TempDir tmp;
  zelk::testing::TestApp app({.data_dir = tmp / "data"});
  // A missing argument and one of the wrong type give different texts, and both are refused before
  // a backup is touched.
  EXPECT_EQ(err_text(app.call("db_snapshot")), "command db_snapshot missing required key label");
  EXPECT_EQ(err_text(app.call("db_snapshot_restore", {{"path", 5}})),
            "invalid args `path` for command `db_snapshot_restore`: invalid type: integer `5`, expected a string");
  fs::create_directories(tmp / "chosen");
  auto info = ok_value(app.call("db_snapshot_set_dir", {{"dir", (tmp / "chosen").string()}}));
  EXPECT_EQ(info["custom"], true);
  auto made = ok_value(app.call("db_snapshot", {{"label", "x"}})).get<std::string>();
  // The backup goes to the path the folder command answered, which is the subfolder and not the
  // chosen folder itself.
  EXPECT_EQ(fs::path(made).parent_path().string(), info["path"]);
  EXPECT_EQ(ok_value(app.call("db_snapshot_list"))["snapshots"][0]["custom"], true);
  EXPECT_EQ(ok_value(app.call("db_snapshot_set_dir", {{"dir", nullptr}}))["custom"], false);
}
