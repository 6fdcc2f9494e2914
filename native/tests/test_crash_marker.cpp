// The crash marker: its text, real crashes of a child process, the hand-over
// by telemetry_take_panic, and a command that fails fatally.
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/crash_marker.h"
#include "framework/command.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::TempDir;
using zelk::testing::TestApp;

namespace {

// Follows the crash marker from its text to its hand-over. crash_marker_text is checked directly;
// run_helper crashes a separate program in a child process, and read_file fetches the marker it
// left; then an app hands a marker over through telemetry_take_panic, and commands that fail
// fatally must answer and leave a marker while the process lives on. The text's limit counts
// characters, not bytes, so utf8_chars skips continuation bytes (10xxxxxx): "ệ" has three bytes
// and counts once.
std::size_t utf8_chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Found through the running test binary, so the working directory does not matter, but the helper
// must be built into the same folder.
std::filesystem::path helper_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "crash_helper";
}

// Runs the helper (stderr silenced) and answers its wait status.
int run_helper(const std::filesystem::path& dir, const char* mode) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    // In a sanitizer build the helper's own signal handlers stay in charge.
    setenv("ASAN_OPTIONS", "allow_user_segv_handler=1:handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0", 1);
    std::string exe = helper_path().string(), d = dir.string();
    execl(exe.c_str(), exe.c_str(), d.c_str(), mode, static_cast<char*>(nullptr));
    // Reached only when execl fails. 127 matches no expected code, so a helper that cannot start
    // fails its case instead of passing for a crash.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Nothing means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(CrashMarkerText, FormAndLimit) {
  struct Case {
    FatalInfo info;
    std::string expected_prefix;
    std::size_t expected_chars;
  };
  std::string long_ascii(1500, 'x');
  std::string long_vi;
  for (int i = 0; i < 1200; ++i) long_vi += "ệ";  // 3 bytes each
  // The count covers the whole text, head included: "panicked at src/a.cpp:7: " is 25 characters
  // and "boom" makes 29. An empty message becomes "panic", an invalid byte becomes U+FFFD, and the
  // source folder is cut from the path. In the "ệ" case the head takes 21 of the 1000 characters,
  // leaving 979 letters, or 2937 bytes.
  const Case cases[] = {
      {{"boom", "src/a.cpp", 7}, "panicked at src/a.cpp:7: boom", 29},
      {{"", "src/a.cpp", 7}, "panicked at src/a.cpp:7: panic", 30},
      {{long_ascii, "f.cpp", 1}, "panicked at f.cpp:1: xxx", 1000},
      {{long_vi, "f.cpp", 1}, "panicked at f.cpp:1: ệệ", 1000},
      {{"bad \xFF byte", "f.cpp", 2}, "panicked at f.cpp:2: bad \xEF\xBF\xBD byte", 31},
      {{"x", std::string(ZELK_SOURCE_DIR) + "/native/lib/y.cpp", 3}, "panicked at native/lib/y.cpp:3: x", 33},
  };
  for (const auto& c : cases) {
    std::string t = crash_marker_text(c.info);
    EXPECT_TRUE(t.starts_with(c.expected_prefix)) << t.substr(0, 80);
    EXPECT_EQ(utf8_chars(t), c.expected_chars) << c.expected_prefix;
  }
}

TEST(CrashMarker, RealCrashesOfAChildLeaveTheMarker) {
  struct Case {
    const char* mode;
    std::string marker_prefix;
    bool by_signal;
    int code;  // exit code or signal number
  };
  // Exceptions and fatal errors end the helper with exit code 101. After a signal the process must
  // still die of that same signal, so whoever waits for it sees the true cause.
  const Case cases[] = {
      {"throw", "panicked at <unknown>:0: helper threw: boom", false, 101},
      {"thread-throw", "panicked at <unknown>:0: thread threw", false, 101},
      {"fatal", "panicked at native/tests/helpers/crash_helper.cpp:", false, 101},
      {"segv", "panicked at <signal>:0: fatal signal SIGSEGV", true, SIGSEGV},
      {"abort", "panicked at <signal>:0: fatal signal SIGABRT", true, SIGABRT},
      {"fpe", "panicked at <signal>:0: fatal signal SIGFPE", true, SIGFPE},
  };
  for (const auto& c : cases) {
    // A new folder for each mode, so a marker found below can only come from this run.
    TempDir dir;
    int status = run_helper(dir.path(), c.mode);
    if (c.by_signal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.mode;
      EXPECT_EQ(WTERMSIG(status), c.code) << c.mode;
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << c.mode;
      EXPECT_EQ(WEXITSTATUS(status), c.code) << c.mode;
    }
    auto marker = read_file(dir / kCrashMarkerFile);
    ASSERT_TRUE(marker) << c.mode;
    EXPECT_TRUE(marker->starts_with(c.marker_prefix)) << c.mode << ": " << *marker;
    EXPECT_EQ(marker->find('\n'), std::string::npos);
  }
}

TEST(CrashMarker, HandedOverExactlyOnce) {
  TempDir dir;
  auto data = dir / "data";
  std::filesystem::create_directories(data);
  // The crash has to come before the app is built, so that the app starts with the marker already
  // in its data folder.
  ASSERT_TRUE(WIFSIGNALED(run_helper(data, "segv")));
  TestApp app({.data_dir = data});
  // The marker path is asked of the process, not of this app, so the test stops here unless it
  // points into this folder.
  ASSERT_EQ(crash_marker_path(), data / kCrashMarkerFile);
  auto first = app.call("telemetry_take_panic");
  EXPECT_EQ(zelk::testing::ok_value(first), json("panicked at <signal>:0: fatal signal SIGSEGV (segmentation fault)"));
  // Taking the marker deletes the file, which is why the second call answers null.
  EXPECT_FALSE(std::filesystem::exists(data / kCrashMarkerFile));
  EXPECT_EQ(zelk::testing::ok_value(app.call("telemetry_take_panic")), json(nullptr));
}

TEST(CrashMarker, UnreadableMarkerIsNotHandedOverAndStays) {
  TempDir dir;
  auto data = dir / "data";
  std::filesystem::create_directories(data);
  { std::ofstream(data / kCrashMarkerFile, std::ios::binary) << "not \xC3 utf-8"; }
  TestApp app({.data_dir = data});
  // \xC3 opens a two-byte sequence, but a space follows, so the text is not valid UTF-8. The
  // caller gets the same null as with no marker, and the file is kept.
  EXPECT_EQ(zelk::testing::ok_value(app.call("telemetry_take_panic")), json(nullptr));
  EXPECT_TRUE(std::filesystem::exists(data / kCrashMarkerFile));
}

namespace {
Reply throwing_task(CommandCall&) { throw std::runtime_error("task body broke"); }
Reply fatal_task(CommandCall&) { fatal_error("task body gave up"); }
// The fatal error happens in work the task handed to the blocking pool.
Reply nested_fatal_task(CommandCall& c) {
  // run brings the pool's result back to the task, so a failure there must come back the same way
  // and be answered under the name of the command that started the work.
  return json(c.app.blocking().run([]() -> int { fatal_error("blocking work gave up"); }));
}
}  // namespace

TEST(CrashMarker, TaskThatFailsFatallyAnswersAndOverwritesTheMarker) {
  TestApp app;
  // A table of the test's own, passed to dispatch_command below, holds these failing commands.
  CommandTable table;
  table.add({"test_task_throws", RunMode::Task, throwing_task});
  table.add({"test_task_fatal", RunMode::Task, fatal_task});
  // The same function as above in the other run mode: the form of the answer must not depend on
  // where a command runs.
  table.add({"test_block_fatal", RunMode::Blocking, fatal_task});
  table.add({"test_nested_fatal", RunMode::Task, nested_fatal_task});
  struct Case {
    const char* name;
    std::string answer;
    std::string marker_end;
  };
  // Only the end of the marker is compared, since its head names the place of the failure, which
  // differs from case to case.
  const Case cases[] = {
      {"test_task_throws", "command test_task_throws failed: task body broke", ": task body broke"},
      {"test_task_fatal", "command test_task_fatal failed: task body gave up", ": task body gave up"},
      {"test_block_fatal", "command test_block_fatal failed: task body gave up", ": task body gave up"},
      {"test_nested_fatal", "command test_nested_fatal failed: blocking work gave up", ": blocking work gave up"},
  };
  auto marker = crash_marker_path();
  ASSERT_TRUE(marker);
  // The first app of the process named the marker; its folder may be gone.
  std::filesystem::create_directories(marker->parent_path());
  for (const auto& c : cases) {
    // Without this, a marker left by the case before could stand in for one that was not written.
    std::filesystem::remove(*marker);
    std::promise<Reply> answer;
    app.on_loop([&] {
      Invocation inv;
      inv.command = c.name;
      // The responder holds a reference to this iteration's promise. That works because get()
      // below does not return before the answer has been set.
      inv.responder = Responder([&answer](Reply r) { answer.set_value(std::move(r)); });
      EXPECT_TRUE(dispatch_command(app.app(), inv, table));
    });
    // Waits on the test's own thread, outside the on_loop callback, so the loop stays free while
    // the command runs.
    auto reply = answer.get_future().get();
    EXPECT_EQ(zelk::testing::err_text(reply), c.answer);
    auto text = read_file(*marker);
    ASSERT_TRUE(text) << c.name;
    EXPECT_TRUE(text->starts_with("panicked at ")) << *text;
    EXPECT_TRUE(text->ends_with(c.marker_end)) << *text;
  }
  // The process goes on: a later command still answers.
  EXPECT_EQ(zelk::testing::ok_value(app.call("launch_get_start_hidden")), json(true));
}
