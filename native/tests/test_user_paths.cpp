// Paths the user chooses that name something other than a regular file: a
// named pipe without a writer, a device that never ends, a folder. Every
// command that opens such a path refuses it at once with the same words,
// instead of waiting on the pipe or reading the device for ever.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/posix.h"
#include "tests/support/plugin_packages.h"
#include "tests/support/test_app.h"

using namespace zelk;
using namespace zelk::testing;
namespace fs = std::filesystem;

namespace {

struct Odd {
  std::string name;
  fs::path path;
};

std::vector<Odd> odd_paths(const TempDir& t, const fs::path& fifo) {
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(t / "folder.zip");
  return {{"named pipe", fifo}, {"endless device", "/dev/zero"}, {"folder", t / "folder.zip"}};
}

bool refused(const std::string& error) { return error.find(posix::kNotRegularFileText) != std::string::npos; }

}  // namespace

TEST(UserPaths, TheCheckItself) {
  TempDir t;
  write_file(t / "file", "x");
  for (const auto& o : odd_paths(t, t / "pipe")) {
    auto opened = posix::open_regular_file(o.path.string());
    ASSERT_FALSE(opened) << o.name;
    EXPECT_EQ(opened.error(), o.path.string() + " " + std::string(posix::kNotRegularFileText)) << o.name;
    EXPECT_TRUE(refused(posix::check_regular_file(o.path.string()).error())) << o.name;
  }
  auto opened = posix::open_regular_file((t / "file").string());
  ASSERT_TRUE(opened);
  char c = 0;
  EXPECT_EQ(::read(opened->get(), &c, 1), 1);  // reads as a usual descriptor
  EXPECT_TRUE(posix::check_regular_file((t / "file").string()));
  EXPECT_EQ(posix::open_regular_file((t / "missing").string()).error(), "No such file or directory");
}

TEST(UserPaths, PackageAndBackupCommandsRefuseAtOnce) {
  TestApp app;
  TempDir t;
  const fs::path backups = app.data_dir() / "backups";
  auto made = ok_value(app.call("db_snapshot", {{"label", "x"}})).get<std::string>();
  const fs::path backup_pipe = backups / ("p" + fs::path(made).filename().string());
  for (const auto& o : odd_paths(t, t / "pipe.zip")) {
    for (const char* cmd : {"inspect_plugin_zip", "install_plugin_from_zip"}) {
      auto r = app.call(cmd, {{"zipPath", o.path.string()}});
      EXPECT_TRUE(refused(err_text(r))) << cmd << ", " << o.name << ": " << err_text(r);
    }
  }
  // A backup's name on a pipe in the backup folder: refused, not waited on.
  fs::rename(made, backup_pipe);
  ASSERT_EQ(::mkfifo(made.c_str(), 0600), 0);
  auto r = app.call("db_snapshot_restore", {{"path", made}});
  EXPECT_NE(err_text(r), "<no error>");
  EXPECT_FALSE(fs::exists(app.data_dir() / "restore-pending"));
}
