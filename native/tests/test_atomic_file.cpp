// Atomic writes, their temporary names, the removal of stale ones, and the
// whole-buffer write under them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/posix.h"
#include "tests/support/plugin_packages.h"
#include "tests/support/test_app.h"

namespace fs = std::filesystem;
using namespace zelk;
using zelk::testing::TempDir;

namespace {

// Tries the whole-buffer write, the atomic file write, the temporary names, the stale-file removal
// and the renames against a real pipe, /dev/full and scratch directories. The file tests judge a
// call by what is left on disk: names_in lists one directory level, and ended_pid supplies the
// process id that marks a temporary file as left over. The listing is sorted because
// directory_iterator promises no order, so expected lists must be written in byte order, with a
// leading dot before letters.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The id of a process that has ended.
pid_t ended_pid() {
  pid_t p = ::fork();
  // _exit skips the exit handlers and stdio buffers the child copied from the test process, which
  // exit would run and flush a second time.
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  // The child has been reaped by now, so its id does not even name a zombie, which would still
  // count as an existing process.
  return p;
}

}  // namespace

// Every byte arrives through partial writes (a pipe takes 64 KiB at a time),
// nothing to write succeeds, and a full device fails with the system's text.
TEST(WriteAll, WholeBufferPartialWritesAndErrors) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  posix::UniqueFd rd(p[0]), wr(p[1]);
  const std::string big(1 << 20, 'x');
  std::string got;
  // The reader must run alongside the write: 1 MiB does not fit in the pipe, so without it
  // write_all would block for good.
  std::thread reader([&] {
    char buf[8192];
    for (ssize_t n; (n = ::read(rd.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  const auto sent = posix::write_all(wr.get(), big);
  const auto empty = posix::write_all(wr.get(), std::string_view());
  // Closes the only write end. The reader sees end of file only then, so doing this after join
  // would deadlock.
  wr = posix::UniqueFd();
  reader.join();
  EXPECT_TRUE(sent.has_value());
  EXPECT_TRUE(empty.has_value());
  EXPECT_EQ(got.size(), big.size());

  posix::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  const auto r = posix::write_all(full.get(), "abc");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No space left on device (os error 28)");
}

TEST(AtomicFile, CallersOwnNamesAreNeverTaken) {
  TempDir dir;
  // A caller's files named like the old companion names stay what they are.
  zelk::testing::write_file(dir / "a.tmp", "mine");
  // Has the prefix of the reserved names, but no process id and second dash after it.
  zelk::testing::write_file(dir / ".zelk-tmp-notmine", "mine too");
  ASSERT_TRUE(write_file_atomic(dir / "a", "new", 0600));
  // The second write goes over an existing target, where the first one created it.
  ASSERT_TRUE(write_file_atomic(dir / "a", "newer", 0600));
  EXPECT_EQ(zelk::testing::read_file(dir / "a"), "newer");
  EXPECT_EQ(zelk::testing::read_file(dir / "a.tmp"), "mine");
  EXPECT_EQ(zelk::testing::read_file(dir / ".zelk-tmp-notmine"), "mine too");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".zelk-tmp-notmine", "a", "a.tmp"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A failed write leaves neither a target nor a temporary file.
  EXPECT_FALSE(write_file_atomic(dir / "missing" / "b", "x"));
  zelk::testing::write_file(dir / "blocker", "a file");
  EXPECT_FALSE(write_file_atomic(dir / "blocker" / "b", "x"));
  // No "missing" folder in the list: the write does not create absent parents.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".zelk-tmp-notmine", "a", "a.tmp", "blocker"}));
}

TEST(AtomicFile, TemporaryNames) {
  const std::string a = temp_file_name(), b = temp_file_name();
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with(fmt::format(".zelk-tmp-{}-", ::getpid()))) << a;
  struct Case {
    std::string name;
    bool reserved;
  };
  // The reserved form is the prefix, a decimal process id, a dash and a rest. The refused names
  // lack, in turn, the second dash, the id, digits in the id, the leading dot and the whole
  // prefix.
  const Case cases[] = {{a, true},           {".zelk-tmp-12-x", true}, {".zelk-tmp-12", false},
                        {".zelk-tmp--x", false}, {".zelk-tmp-ab-x", false}, {"zelk-tmp-12-x", false},
                        {"a.tmp", false}};
  for (const auto& c : cases) EXPECT_EQ(is_temp_file_name(c.name), c.reserved) << c.name;
}

TEST(AtomicFile, StaleTemporaryFilesAreRemoved) {
  TempDir dir;
  const pid_t gone = ended_pid();
  const std::string mine = fmt::format(".zelk-tmp-{}-", ::getpid());
  const std::string dead = fmt::format(".zelk-tmp-{}-", gone);
  zelk::testing::write_file(dir / (dead + "1"), "a killed run's");
  zelk::testing::write_file(dir / (dead + "folder") / "inside", "a killed run's folder");
  zelk::testing::write_file(dir / (mine + "2"), "a write going on now");
  zelk::testing::write_file(dir / (mine + "old"), "a day old");
  // Age outweighs a living owner: this file and the "2" one carry the same running process id, yet
  // only the one set back 25 hours goes.
  fs::last_write_time(dir / (mine + "old"), fs::file_time_type::clock::now() - std::chrono::hours(25));
  zelk::testing::write_file(dir / ".zelk-tmp-abc", "not of the reserved form");
  zelk::testing::write_file(dir / "sub" / (dead + "3"), "deeper");
  zelk::testing::write_file(dir / "keep.txt", "data");

  // The three are the ended process's file, its folder, counted once although it holds a file, and
  // the day-old file.
  EXPECT_EQ(remove_stale_temp_files(dir.path()), 3u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{mine + "2", ".zelk-tmp-abc", "keep.txt", "sub"}));
  EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{dead + "3"});
  // With true the search also goes into subfolders, so it finds the leftover in "sub" that the
  // first call passed over.
  EXPECT_EQ(remove_stale_temp_files(dir.path(), true), 1u);
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
  // A folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(remove_stale_temp_files(dir / "nowhere", true), 0u);
}

TEST(AtomicFile, RenamesThatNeverLoseAName) {
  TempDir dir;
  zelk::testing::write_file(dir / "a", "A");
  zelk::testing::write_file(dir / "b", "B");
  EXPECT_FALSE(rename_no_replace(dir / "a", dir / "b"));
  EXPECT_EQ(zelk::testing::read_file(dir / "a"), "A");
  EXPECT_EQ(zelk::testing::read_file(dir / "b"), "B");
  ASSERT_TRUE(rename_no_replace(dir / "a", dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(zelk::testing::read_file(dir / "c"), "A");

  zelk::testing::write_file(dir / "x" / "f", "X");
  zelk::testing::write_file(dir / "y" / "f", "Y");
  ASSERT_TRUE(exchange_paths(dir / "x", dir / "y"));
  EXPECT_EQ(zelk::testing::read_file(dir / "x" / "f"), "Y");
  EXPECT_EQ(zelk::testing::read_file(dir / "y" / "f"), "X");
  // An exchange needs both paths to exist. When one is absent it fails and leaves the other in
  // place.
  EXPECT_FALSE(exchange_paths(dir / "x", dir / "none"));
  EXPECT_EQ(zelk::testing::read_file(dir / "x" / "f"), "Y");
}
