// The path guard and the grant store on real files: a temporary home folder
// with real symlinks, FIFOs and odd names, and a real zelk.db.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/grants.h"
#include "commands/native_files.h"
#include "commands/common/path_parts.h"
#include "base/sqlite.h"
#include "tests/support/files.h"
#include "tests/support/test_app.h"

using namespace zelk;
namespace fs = std::filesystem;

namespace {

using zelk::testing::write_file;

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // stop being valid once the variable changes. Passing nullopt removes the variable, which is not
  // the same as setting it to an empty string.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // A variable that did not exist before is removed again rather than left empty. Objects for the
  // same name may be nested, as long as they are destroyed in reverse order of creation.
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // The pointer is kept without a copy and used again in the destructor, so the text must outlive
  // the object. The callers here pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// T/home is HOME, T/xdgconf is XDG_CONFIG_HOME, T/data holds zelk.db.
class Guard : public ::testing::Test {
 protected:
  // The order of these members matters. T needs tmp, and the variables below need T; destruction
  // runs the other way, so the environment is restored before the folder object goes away.
  zelk::testing::TempDir tmp;
  // The guard answers canonical paths, so the expected strings must start from a prefix without
  // links. If the system's temporary folder were itself reached through a symlink, comparisons
  // built on a raw tmp.path() would fail.
  fs::path T = fs::canonical(tmp.path());
  EnvVar home{"HOME", (T / "home").string()};
  EnvVar xdg_config{"XDG_CONFIG_HOME", (T / "xdgconf").string()};
  // These variables are removed so that values from the machine running the tests cannot move the
  // protected folders. The cases then use the places under HOME, such as .local/share and .cache.
  EnvVar xdg_data{"XDG_DATA_HOME", std::nullopt};
  EnvVar xdg_cache{"XDG_CACHE_HOME", std::nullopt};
  EnvVar xdg_state{"XDG_STATE_HOME", std::nullopt};
  sqlite3* db = nullptr;

  // A failed ASSERT here skips the test body but not TearDown, which copes with a db that was not
  // opened because sqlite3_close_v2 accepts null.
  void SetUp() override {
    write_file(T / "home/Documents/a.txt", "doc");
    write_file(T / "home/.ssh/config", "Host *");
    // The mixed case of this name and the next is deliberate: the guard has to match such folders
    // without regard to case, even on a file system that tells the cases apart.
    write_file(T / "home/.GnuPG/pubring.kbx", "keys");
    write_file(T / "home/.Config/Google-Chrome/Default/Cookies", "c");
    write_file(T / "home/.local/share/keyrings/login.keyring", "k");
    // This name begins with ".ssh" but is a different component. A guard that compared plain
    // string prefixes would refuse it wrongly.
    write_file(T / "home/.sshx", "not a credential folder");
    write_file(T / "xdgconf/app.zelk.desktop/settings.json", "{}");
    write_file(T / "xdgconf/chromium/Local State", "{}");
    write_file(T / "home/.cache/app.zelk.desktop/thumbs/x.png", "png");
    write_file(T / "granted/file.txt", "public");
    write_file(T / "granted/sub/b.txt", "b");
    write_file(T / "granted/line\nfeed.txt", "lf");
    // The byte 0xff cannot occur in UTF-8, yet Linux accepts it in a file name, so such a path can
    // really reach the guard.
    write_file(T / "granted/bad\xff.txt", "bad");
    write_file(T / "outside/secret.txt", "SECRET");
    write_file(T / "filekind/inner.txt", "inner");
    fs::create_symlink(T / "outside/secret.txt", T / "granted/link_out");
    fs::create_symlink(T / "granted/file.txt", T / "outside/link_in");
    // A symlink can be created without its target existing. Resolving this one fails with "No such
    // file", although the link itself is there.
    fs::create_symlink(T / "nothing", T / "granted/dangling");
    // The two links point at each other, so resolution cannot end and the system reports ELOOP.
    fs::create_symlink(T / "granted/loop2", T / "granted/loop1");
    fs::create_symlink(T / "granted/loop1", T / "granted/loop2");
    fs::create_symlink(T / "granted/bad\xff.txt", T / "granted/to_bad");
    fs::create_symlink(T / "home/.ssh", T / "granted/ssh_link");
    // A FIFO exists and has a name like a file but is not a regular file. A plain blocking open
    // for reading would wait for a writer, so code that handles it must not hang.
    ASSERT_EQ(::mkfifo((T / "granted/fifo").c_str(), 0600), 0);

    fs::create_directories(T / "data");
    auto opened = sql::open((T / "data/zelk.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened) << opened.error();
    db = *opened;
    ASSERT_TRUE(sql::exec(db, "CREATE TABLE app_meta (scope TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
                              "PRIMARY KEY (scope, key))"));
    ASSERT_TRUE(sql::exec(db, kCreatePathGrants));
  }
  void TearDown() override { sqlite3_close_v2(db); }

  // Writes the row directly instead of through insert_path_grant, which takes no kind. That lets a
  // test store combinations such as a folder with kind "file". The path is stored exactly as
  // given, and an existing row for the same path is replaced.
  void grant_row(const std::string& path, const char* kind, const char* source = "picker") {
    auto st = sql::Statement::prepare(db, "INSERT OR REPLACE INTO path_grants (path, kind, source) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_text(1, path));
    ASSERT_TRUE(st->bind_text(2, kind));
    ASSERT_TRUE(st->bind_text(3, source));
    ASSERT_TRUE(st->run());
  }
  // The result is joined but not normalised, so "granted/./sub/../file.txt" keeps its dots for the
  // guard to resolve. The argument must be relative: joining an absolute path would discard T.
  std::string T_(const std::string& rel) const { return (T / rel).string(); }
};

const std::string kNoEntry = "Không mở được đường dẫn: No such file or directory (os error 2)";
const std::string kSensitive(kSensitivePathText);
const std::string kInvalid(kInvalidPathText);

}  // namespace

TEST_F(Guard, CheckGrantedTable) {
  // The grants are broad on purpose. With the home folder, the database and /dev/zero all granted,
  // a refusal of those paths shows that the sensitive check outranks a grant.
  grant_row(T_("granted"), "dir");
  grant_row(T_("home"), "dir");
  grant_row(T_("filekind"), "file");  // a folder recorded as a file grant
  grant_row(T_("data/zelk.db"), "file");
  grant_row(T_("home/.ssh/config"), "file");
  grant_row("/dev/zero", "file");

  struct Case {
    std::string path;
    std::string expected;  // the canonical path, or the error text
  };
  // Resolution comes first, then the sensitive and grant checks. For example, granted/link_out
  // resolves to outside/secret.txt, which no grant covers, so the error names the target and not
  // the link. missing.txt has no grant either, but reports that it does not exist. The path with a
  // NUL needs its explicit length of 6, since otherwise the string would end at "/tmp".
  const Case cases[] = {
      {T_("granted/file.txt"), T_("granted/file.txt")},
      {T_("granted/./sub/../file.txt"), T_("granted/file.txt")},
      {T_("granted//sub///b.txt"), T_("granted/sub/b.txt")},
      {T_("granted/line\nfeed.txt"), T_("granted/line\nfeed.txt")},
      {T_("granted"), T_("granted")},
      // links are judged by their targets
      {T_("outside/link_in"), T_("granted/file.txt")},
      {T_("granted/link_out"), "path_not_granted:" + T_("outside/secret.txt")},
      {T_("granted/ssh_link/config"), kSensitive},
      {T_("granted/dangling"), kNoEntry},
      {T_("granted/loop1"), "Không mở được đường dẫn: Too many levels of symbolic links (os error 40)"},
      {T_("granted/../outside/secret.txt"), "path_not_granted:" + T_("outside/secret.txt")},
      {T_("granted/.."), kSensitive},  // T is above the home folder
      {T_("missing.txt"), kNoEntry},
      {"", kInvalid},
      {std::string("/tmp\0x", 6), kInvalid},
      // a canonical path that is not UTF-8 never becomes a grant key
      {T_("granted/bad\xff.txt"), kInvalid},
      {T_("granted/to_bad"), kInvalid},
      // a 'file' grant covers only that exact path
      {T_("filekind"), T_("filekind")},
      {T_("filekind/inner.txt"), "path_not_granted:" + T_("filekind/inner.txt")},
      // the home folder grant does not open the sensitive folders in it
      {T_("home/Documents/a.txt"), T_("home/Documents/a.txt")},
      {T_("home/.sshx"), T_("home/.sshx")},
      {T_("home/.ssh/config"), kSensitive},
      {T_("home/.GnuPG/pubring.kbx"), kSensitive},
      {T_("home/.Config/Google-Chrome/Default/Cookies"), kSensitive},
      {T_("home/.local/share/keyrings/login.keyring"), kSensitive},
      {T_("home/.cache/app.zelk.desktop/thumbs/x.png"), kSensitive},
      {T_("home"), kSensitive},
      {T_("xdgconf/app.zelk.desktop/settings.json"), kSensitive},
      {T_("xdgconf/chromium/Local State"), kSensitive},
      // the database's own folder, wherever it lies
      {T_("data/zelk.db"), kSensitive},
      {"/", kSensitive},
      {"/dev/zero", kSensitive},
      {"/proc/self/environ", kSensitive},
      {"/sys/kernel", kSensitive},
  };
  for (const auto& c : cases) {
    // Both outcomes go through one comparison: the canonical path on success, the error text on
    // refusal.
    auto r = check_granted(db, c.path);
    EXPECT_EQ(r ? *r : r.error(), c.expected) << c.path;
  }
}

TEST_F(Guard, SensitiveByComponentsAndCase) {
  struct Case {
    std::string path;
    bool sensitive;
  };
  const Case cases[] = {
      {T_("home/.ssh"), true},
      {T_("home/.SSH/id_rsa"), true},
      {T_("home/.KUBE/config"), true},
      {T_("home/\u212Aube/config").replace(T_("home/").size(), 0, "."), true},  // KELVIN SIGN folds to k
      {T_("home/.sshx"), false},
      {T_("home/Documents"), false},
      {T_("home/AppData"), false},
      {T_("home/AppData/Roaming/Mozilla/Firefox/profiles.ini"), true},
      {T_("home/appdata/roaming/app.zelk.desktop/zelk.db"), true},
      {T_("home/.local/share/app.zelk.desktop"), true},
      {T_("home/.local/share"), false},
      {T_("home"), true},
      {T_("home/"), true},
      {T.string(), true},
      {T.parent_path().string(), true},
      {"/", true},
      {"//", true},
      {"", true},
      {T_("granted"), false},
      {"/devices", false},
      {"/proc", true},
      {"/Proc/1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sensitive_path(c.path), c.sensitive) << c.path;

  // The extra folders a caller names are protected too.
  const std::vector<std::string> own{T_("granted/sub")};
  // The extra folder covers what lies below it, while its sibling file.txt stays open.
  EXPECT_TRUE(is_sensitive_path(T_("granted/sub/b.txt"), own));
  EXPECT_FALSE(is_sensitive_path(T_("granted/file.txt"), own));
}

TEST_F(Guard, RootsStaySensitiveWithoutAnyHome) {
  // This object remembers the fixture's HOME and puts it back at the end of the test, before the
  // fixture restores the value from outside.
  EnvVar no_home{"HOME", std::nullopt};
  // The password database still names root's home; the root stays closed.
  EXPECT_TRUE(is_sensitive_path("/"));
  EXPECT_TRUE(is_sensitive_path("/proc/self"));
  EXPECT_FALSE(is_sensitive_path(T_("home/.ssh")));  // T/home is no home folder any more
}

TEST_F(Guard, SplitExistingAncestor) {
  struct Case {
    std::string path;
    std::string ancestor;  // or the error text
    std::vector<std::string> missing;
  };
  // The existing part is resolved and the remaining names are kept in order: for granted/a/b the
  // answer is granted plus "a" and "b". The ancestor may be a file, as with link_in/x. Unlike
  // check_granted, this function refuses ".." instead of resolving it.
  const Case cases[] = {
      {T_("granted/a/b"), T_("granted"), {"a", "b"}},
      {T_("granted/file.txt"), T_("granted/file.txt"), {}},
      {T_("outside/link_in/x"), T_("granted/file.txt"), {"x"}},
      {"relative/x", kInvalid, {}},
      {T_("granted/../x"), kInvalid, {}},
      {"", kInvalid, {}},
  };
  for (const auto& c : cases) {
    auto r = split_existing_ancestor(c.path);
    // In a case that expects an error, the ancestor field holds the error text, so an unexpected
    // success fails on that comparison.
    if (r) {
      EXPECT_EQ(r->ancestor, c.ancestor) << c.path;
      EXPECT_EQ(r->missing, c.missing) << c.path;
    } else {
      EXPECT_EQ(r.error(), c.ancestor) << c.path;
    }
  }
}

TEST(ExtensionChecks, ExecutableAndSystemOpen) {
  zelk::testing::TempDir tmp;
  // The two folders must really exist, because can_open_with_system treats a folder without an
  // extension differently from a file without one.
  fs::create_directories(tmp / "Photos");
  fs::create_directories(tmp / "photos.2024");
  struct Case {
    std::string path;
    bool executable;
    bool can_open;
  };
  // The two answers are not opposites: .bashrc is not executable, yet it may not be opened either.
  // The last extension decides, so archive.tar.gz counts as "gz". A leading dot or a trailing one
  // gives no usable extension. The folder photos.2024 is refused because its name ends in
  // something that reads as an extension.
  const Case cases[] = {
      {"/x/Setup.EXE", true, false},
      {"/x/run.Ps1", true, false},
      {"/x/app.js", true, false},
      {"/x/tool.AppImage", true, false},
      {"/x/archive.tar.gz", false, true},
      {"/x/.bashrc", false, false},
      {"/x/notes.", false, false},
      {"/x/report.PDF", false, true},
      {"/x/bad.\xff", false, false},
      {(tmp / "Photos").string(), false, true},
      {(tmp / "photos.2024").string(), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_executable_path(c.path), c.executable) << c.path;
    EXPECT_EQ(can_open_with_system(c.path), c.can_open) << c.path;
  }
}

TEST(PathParts, ComponentRules) {
  // The comparison is by whole components, so "/da" is no prefix of "/data/x", and a trailing
  // slash changes nothing. An absolute path and a relative one do not match. Case matters here,
  // unlike in is_sensitive_path.
  EXPECT_TRUE(path_starts_with(split_path("/data/x"), split_path("/data")));
  EXPECT_TRUE(path_starts_with(split_path("/data"), split_path("/data/")));
  EXPECT_FALSE(path_starts_with(split_path("/data/x"), split_path("/da")));
  EXPECT_FALSE(path_starts_with(split_path("data/x"), split_path("/data")));
  EXPECT_FALSE(path_starts_with(split_path("/Data/x"), split_path("/data")));
  // Empty and "." components are dropped, but ".." is kept: removing it together with "b" could
  // name another place if "b" were a symlink.
  EXPECT_EQ(split_path("/a/./b//..").names, (std::vector<std::string>{"a", "b", ".."}));
  EXPECT_EQ(final_name("/a/b/"), "b");
  // A path ending in ".." or consisting of the root has no name of its own, so the answer is
  // nullopt rather than an empty string.
  EXPECT_EQ(final_name("/a/.."), std::nullopt);
  EXPECT_EQ(final_name("/"), std::nullopt);
}

// A thread keeps replacing a granted file by a link to a secret outside the
// grant (and back) while reads run: a read answers the public content or a
// refusal, never the secret, because it reads the descriptor that was checked.
TEST_F(Guard, SwappedLinkNeverLeaksTheSecret) {
  grant_row(T_("granted"), "dir");
  const fs::path target = T / "granted/swap";
  write_file(target, "public");
  // Both threads use this flag, so it has to be atomic.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    bool to_secret = true;
    // The replacement is prepared under a second name in the same folder, so that rename stays
    // within one file system and swaps the target in one step. The reader finds either the file or
    // the link, with no gap between them.
    const fs::path next = T / "granted/swap.next";
    while (!stop) {
      // The error_code overloads keep file system errors from throwing, since an exception leaving
      // the thread function would end the whole process.
      std::error_code ec;
      // A leftover from a failed rename has to go first, because create_symlink does not replace
      // an existing name.
      fs::remove(next, ec);
      if (to_secret)
        fs::create_symlink(T / "outside/secret.txt", next, ec);
      else
        write_file(next, "public");
      fs::rename(next, target, ec);
      to_secret = !to_secret;
    }
  });
  int publics = 0, refused = 0;
  for (int i = 0; i < 5000; ++i) {
    auto opened = open_granted(db, target.string());
    // A refusal is expected whenever the link is in place, since its target lies outside the
    // grant.
    if (!opened) {
      ++refused;
      continue;
    }
    auto bytes = read_whole_file(*opened);
    if (!bytes) continue;
    std::string got(bytes->begin(), bytes->end());
    ASSERT_NE(got, "SECRET");
    ++publics;
  }
  // The flag must be set before the join, or the swapper would loop for ever and the join would
  // not return.
  stop = true;
  swapper.join();
  // Both counts must be above zero to show that the reads met both states. A run that saw just the
  // file, or just the link, would prove nothing about the swap.
  EXPECT_GT(publics, 0);
  EXPECT_GT(refused, 0);
}

namespace {
// Runs `fn` in a forked child with the uid and gid of "nobody" and answers
// what it wrote.
std::string as_nobody(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // The privileges are dropped in a child because the change cannot be undone; the parent stays
  // root and can still clean up. The child leaves through _exit, which runs no destructors, so the
  // fixture's folder and database remain for the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    // The group has to change first: after the uid is dropped the process may no longer change its
    // gid. Setting the real, effective and saved ids together leaves no saved root id to return
    // to.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      out = "could not drop privileges";
    else
      out = fn();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now. Otherwise read would not report the end of the
  // data after the child exits, and the loop below would block.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Waiting comes after the reading, so a child with more output than the pipe holds is not stuck
  // in write while the parent waits for it. The wait also reaps the child.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}
}  // namespace

TEST_F(Guard, PermissionDeniedWithDroppedPrivileges) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  write_file(T / "perm/closed/inside.txt", "x");
  write_file(T / "perm/unreadable.txt", "y");
  // Mode 0711 lets other users pass through T without listing it. Without this, "nobody" could be
  // stopped at T itself and the cases below would not test what they name.
  fs::permissions(T, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(T / "perm", fs::perms::owner_all | fs::perms::others_exec);
  // With mode 0700 "nobody" cannot search this folder, so resolving inside.txt already fails. The
  // file below has mode 0600 in a folder that can be passed, so its path resolves and the failure
  // comes at the read.
  fs::permissions(T / "perm/closed", fs::perms::owner_all);
  fs::permissions(T / "perm/unreadable.txt", fs::perms::owner_read | fs::perms::owner_write);

  // The prefix tells the two failures apart: a path that cannot be resolved carries it, while a
  // failed read gives the bare system text.
  const std::string denied = "Permission denied (os error 13)";
  EXPECT_EQ(as_nobody([&] {
              auto r = canonicalize_checked(T_("perm/closed/inside.txt"));
              return r ? *r : r.error();
            }),
            "Không mở được đường dẫn: " + denied);
  // The guard can name a file it may not read; the read then fails with the system's text.
  EXPECT_EQ(as_nobody([&] {
              auto opened = open_checked(T_("perm/unreadable.txt"));
              if (!opened) return opened.error();
              auto r = read_whole_file(*opened);
              return r ? std::string("read") : r.error();
            }),
            denied);
}

// --- the grant store -----------------------------------------------------------

TEST_F(Guard, BackfillOnceFromTheFilesLibrary) {
  ASSERT_TRUE(sql::exec(db, "CREATE TABLE p_com_zelk_files__file_items (id TEXT, fs_path TEXT)"));
  const std::string picked = T_("outside/secret.txt");
  ASSERT_TRUE(insert_path_grant(db, picked, "picker"));
  // The old date makes a replacement visible: a row that was merely kept would still show it at
  // the end.
  ASSERT_TRUE(sql::exec(db, "UPDATE path_grants SET created_at = '2000-01-01 00:00:00'"));
  auto add = [&](const std::string& p) {
    auto st = sql::Statement::prepare(db, "INSERT INTO p_com_zelk_files__file_items (id, fs_path) VALUES ('i', ?1)");
    ASSERT_TRUE(st->bind_text(1, p));
    ASSERT_TRUE(st->run());
  };
  add(T_("granted/file.txt"));     // a file: granted
  add(T_("granted/sub"));          // a folder: never backfilled
  add(T_("home/.ssh/config"));     // sensitive
  add(T_("granted/gone.txt"));     // no longer exists
  add(picked);                     // granted before by the picker: replaced
  add(T_("granted/fifo"));         // not a regular file
  // A NULL, an empty text and a number must be passed over without stopping the run. The TEXT
  // column stores 7 as "7", which is not an absolute path.
  ASSERT_TRUE(sql::exec(db, "INSERT INTO p_com_zelk_files__file_items VALUES ('n', NULL), ('e', ''), ('i', 7)"));

  auto first = init_path_grants(db);
  ASSERT_TRUE(first) << first.error();
  // Of the nine items, granted/file.txt and the picked file count. The second already had a grant,
  // so the number covers replaced rows as well as new ones.
  EXPECT_EQ(*first, 2);
  // The marker keeps the count as text; its presence is what ends later runs.
  auto marker = sql::Statement::prepare(db, "SELECT value FROM app_meta WHERE scope='grants' AND key='backfill_files_v1'");
  ASSERT_TRUE(*marker->step());
  EXPECT_EQ(marker->column_text(0), "2");

  auto rows = list_path_grants(db);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  for (const auto& r : *rows) {
    EXPECT_EQ(r["source"], "backfill");
    EXPECT_EQ(r["kind"], "file");
    EXPECT_NE(r["createdAt"], "2000-01-01 00:00:00");
  }

  // The marker stops the second run: a new item is not read.
  add(T_("granted/sub/b.txt"));
  // sub/b.txt is a regular file like the first item and would qualify, so the 0 comes from the
  // marker and not from the item.
  auto second = init_path_grants(db);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 0);
  EXPECT_EQ(list_path_grants(db)->size(), 2u);
}

TEST_F(Guard, BackfillWithoutFilesTableWritesZero) {
  // A missing table is no error. The marker is written all the same, so items that appear later
  // are not backfilled.
  auto n = init_path_grants(db);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 0);
  auto marker = sql::Statement::prepare(db, "SELECT value FROM app_meta WHERE key='backfill_files_v1'");
  ASSERT_TRUE(*marker->step());
  EXPECT_EQ(marker->column_text(0), "0");
}

TEST_F(Guard, BackfillOnReadOnlyDatabaseFailsAndRetries) {
  ASSERT_TRUE(sql::exec(db, "CREATE TABLE p_com_zelk_files__file_items (fs_path TEXT)"));
  auto st = sql::Statement::prepare(db, "INSERT INTO p_com_zelk_files__file_items VALUES (?1)");
  ASSERT_TRUE(st->bind_text(1, T_("granted/file.txt")));
  ASSERT_TRUE(st->run());
  // A second connection to the same file forces the write to fail while the item can still be
  // read.
  auto ro = sql::open((T / "data/zelk.db").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(ro);
  auto failed = init_path_grants(*ro);
  // Closed before the assertions, so that a failing one does not leave the connection open.
  sqlite3_close_v2(*ro);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "attempt to write a readonly database");
  auto retried = init_path_grants(db);
  ASSERT_TRUE(retried) << retried.error();
  // The count of 1 shows that the failed run left no marker behind; with one, the retry would have
  // returned 0.
  EXPECT_EQ(*retried, 1);
}

TEST_F(Guard, ListAndRevoke) {
  // An empty store gives an empty array, not null.
  EXPECT_EQ(*list_path_grants(db), json::array());
  // No kind is passed: it follows from what lies at the path, "dir" for this folder and "file" for
  // the next one.
  ASSERT_TRUE(insert_path_grant(db, T_("granted"), "picker"));
  ASSERT_TRUE(insert_path_grant(db, T_("granted/file.txt"), "drop"));
  ASSERT_TRUE(insert_path_grant(db, T_("granted/file.txt"), "confirm"));  // a second grant replaces the first
  auto rows = *list_path_grants(db);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 4u);
  // Indexing the rows by path keeps the checks independent of the order of the list.
  json by_path = json::object();
  for (auto& r : rows) by_path[r["path"].get<std::string>()] = r;
  EXPECT_EQ(by_path[T_("granted")]["kind"], "dir");
  EXPECT_EQ(by_path[T_("granted/file.txt")]["kind"], "file");
  EXPECT_EQ(by_path[T_("granted/file.txt")]["source"], "confirm");

  // This spelling leads to the same file, but revoking does not resolve it, so no row matches. The
  // answer tells whether a row was removed; a path without a grant gives false and not an error.
  EXPECT_EQ(*revoke_path_grant(db, T_("granted/./file.txt")), false);  // stored text only
  EXPECT_EQ(*revoke_path_grant(db, T_("granted/file.txt")), true);
  EXPECT_EQ(*revoke_path_grant(db, T_("granted/file.txt")), false);
  EXPECT_EQ(*revoke_path_grant(db, "/nowhere"), false);
}

// The setup sequence runs the backfill after creating the core tables; a
// second start on the same folder finds the marker and reads nothing.
TEST(GrantSetup, BackfillAtStartRunsOnce) {
  zelk::testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  const fs::path data = root / "data";
  write_file(root / "lib/one.pdf", "%PDF");
  write_file(root / "lib/two.pdf", "%PDF");
  fs::create_directories(data);
  {
    // The table and its first item must be in place before the app starts, because the first start
    // writes the marker even when there is nothing to read.
    auto db = sql::open((data / "zelk.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(sql::exec(*db, "CREATE TABLE p_com_zelk_files__file_items (id TEXT, fs_path TEXT);"
                               "INSERT INTO p_com_zelk_files__file_items VALUES ('1', '" + (root / "lib/one.pdf").string() + "');"));
    sqlite3_close_v2(*db);
  }
  auto paths_of = [](const json& list) {
    std::vector<std::string> out;
    for (const auto& g : list) out.push_back(g["path"]);
    return out;
  };
  {
    // The block ends the first app before the second one starts on the same folder, so the second
    // start finds what the first one stored.
    zelk::testing::TestApp app({.data_dir = data});
    EXPECT_EQ(paths_of(zelk::testing::ok_value(app.call("list_path_grants"))),
              std::vector<std::string>{(root / "lib/one.pdf").string()});
    auto pool = app.app().state<DbPool>();
    auto conn = pool->get();
    ASSERT_TRUE(sql::exec(conn->get(), "INSERT INTO p_com_zelk_files__file_items VALUES ('2', '" +
                                           (root / "lib/two.pdf").string() + "')"));
  }
  // two.pdf exists and is now listed in the table, so a second backfill would have granted it. The
  // unchanged list shows that the marker survives a restart.
  zelk::testing::TestApp again({.data_dir = data});
  EXPECT_EQ(paths_of(zelk::testing::ok_value(again.call("list_path_grants"))),
            std::vector<std::string>{(root / "lib/one.pdf").string()});
}
