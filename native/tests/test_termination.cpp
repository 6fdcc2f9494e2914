// The end a desktop session asks for: SIGTERM ends the program like the
// tray's Quit, with exit status 0, the single-instance socket and lock file
// removed and the database checkpointed and closed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/sqlite.h"
#include "tests/support/test_app.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path helper() { return fs::read_symlink("/proc/self/exe").parent_path() / "desktop_helper"; }

// Waits until `done` holds, at most 30 s.
template <class F>
bool eventually(F done) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Answers the exit status, or -1 when the process did not end in 30 s (it is then killed).
int wait_exit(pid_t pid) {
  int status = 0;
  bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(Termination, SigtermEndsCleanlyLikeTheTraysQuit) {
  zelk::testing::TempDir root;
  const fs::path run = root / "run", data = root / "data";
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  const std::string env_text[] = {"HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + run.string(),
                                  "XDG_DATA_HOME=" + data.string(),   "XDG_CONFIG_HOME=" + (root / "config").string(),
                                  "XDG_CACHE_HOME=" + (root / "cache").string(),
                                  "XDG_STATE_HOME=" + (root / "state").string(),
                                  "DBUS_SESSION_BUS_ADDRESS=disabled:", "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const std::string exe = helper().string();

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    ::execve(exe.c_str(), argv, env.data());
    ::_exit(127);
  }
  const fs::path db = data / "app.zelk.desktop" / "zelk.db";
  const fs::path sock = run / "app.zelk.desktop.sock", lock = run / "app.zelk.desktop.lock";
  // Running: the instance listens and the start-up rows were written.
  bool started = eventually([&] { return fs::exists(sock) && fs::exists(db.string() + "-wal"); });
  if (!started) ::kill(pid, SIGKILL);
  ASSERT_TRUE(started) << "the program did not start";
  ASSERT_TRUE(fs::exists(lock));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_FALSE(fs::exists(sock));
  EXPECT_FALSE(fs::exists(lock));
  const fs::path wal = db.string() + "-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << "the log was not checkpointed";
  auto conn = zelk::sql::open(db.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  auto runs = zelk::sql::query_int(*conn, "SELECT COUNT(*) FROM app_meta WHERE key = 'last_run_version'");
  EXPECT_EQ(runs ? runs->value_or(0) : -1, 1);
  sqlite3_close_v2(*conn);
}
