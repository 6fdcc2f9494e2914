// The headless command runner driven through pipes, as tests and benchmarks use it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/launch.h"
#include "tests/support/test_app.h"

using zelk::json;
using zelk::testing::TempDir;

namespace {

struct RunResult {
  std::vector<json> lines;
  std::vector<std::string> texts;  // the same lines as written
  int status = -1;
};

RunResult run_runner(const std::filesystem::path& data_dir, const std::string& input) {
  auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zelk-commands";
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(in[1]);
    close(out[0]);
    std::string e = exe.string(), d = data_dir.string();
    execl(e.c_str(), e.c_str(), "--data-dir", d.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  RunResult r;
  waitpid(pid, &r.status, 0);
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    r.texts.push_back(text.substr(start, nl - start));
    r.lines.push_back(json::parse(r.texts.back()));
  }
  EXPECT_EQ(start, text.size()) << "output ends with a partial line";
  return r;
}

}  // namespace

TEST(Runner, AnswersEveryLineInOrderThroughTheDispatcher) {
  TempDir dir;
  std::string input =
      "{\"cmd\":\"launch_get_start_hidden\"}\n"
      "\n"
      "{\"cmd\":\"launch_set_start_hidden\",\"args\":{\"value\":false}}\n"
      "{\"cmd\":\"launch_get_start_hidden\",\"args\":{}}\n"
      "not json\n"
      "{\"cmd\":\"no_such_command\"}\n"
      "{\"cmd\":\"set_minimize_to_tray\",\"args\":{\"val\":\"x\"}}\n"
      "{\"cmd\":\"telemetry_take_panic\"}";  // last line without a line break
  auto r = run_runner(dir / "data", input);
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  const std::vector<json> expected = {
      {{"ok", true}},
      {{"ok", nullptr}},
      {{"ok", false}},
      {{"err", "invalid request line: expected {\"cmd\": NAME, \"args\": {...}}"}},
      {{"err", "Command no_such_command not found"}},
      {{"err", "invalid args `val` for command `set_minimize_to_tray`: invalid type: string \"x\", expected a boolean"}},
      {{"ok", nullptr}},
  };
  EXPECT_EQ(r.lines, expected);
  // The data folder is the application data folder: the setup ran on it.
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "zelk.db"));
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / zelk::kLaunchConfigFile));

  // A second run on the same folder sees the first one's data.
  auto again = run_runner(dir / "data", "{\"cmd\":\"launch_get_start_hidden\"}\n");
  EXPECT_EQ(again.lines, (std::vector<json>{json{{"ok", false}}}));
}

// An answer the command wrote as text is printed as that text, as the bridge
// sends it: a registry row keeps its members' order.
TEST(Runner, PrintsAnAnswerWrittenAsTextAsItIs) {
  TempDir dir;
  // Calls of one run may run side by side, so the row is seeded in a run of
  // its own and read in the next.
  auto seeded = run_runner(dir / "data",
                           "{\"cmd\":\"seed_plugin_registry\",\"args\":{\"plugins\":[[\"com.zelk.notes\",\"Notes\",\"i\",\"d\",\"1\"]]}}\n");
  ASSERT_EQ(seeded.texts, (std::vector<std::string>{"{\"ok\":null}"}));
  auto r = run_runner(dir / "data", "{\"cmd\":\"get_plugins\"}\n");
  ASSERT_EQ(r.texts.size(), 1u);
  auto line = zelk::ordered_json::parse(r.texts[0]);
  ASSERT_TRUE(line.contains("ok") && line["ok"].size() == 1u) << r.texts[0];
  EXPECT_EQ(zelk::testing::member_names(line["ok"][0]),
            (std::vector<std::string>{"id", "name", "version", "icon", "description", "enabled", "installed_at",
                                      "has_update", "new_version"}));
  EXPECT_EQ(line["ok"][0]["name"], "Notes");
}

// Lines written one after another without waiting for their answers: the
// queries that follow a plugin's migration read the tables it created, and a
// query read before it runs before it (its table does not exist yet). Calls
// otherwise run side by side, each on a pooled connection of its own, so a
// query could run while the migration's transaction was still open.
TEST(Runner, CallsAfterAMigrationSeeItsTables) {
  // Fewer pending statements than a plugin may have waiting (32).
  constexpr int kTables = 10;
  constexpr int kRounds = 3;
  auto query = [](int i) {
    return json{{"cmd", "db_query"},
                {"args", {{"pluginId", "com.zelk.sync"}, {"sql", fmt::format("SELECT COUNT(*) AS n FROM t{}", i)},
                          {"params", json::array()}}}}
        .dump();
  };
  std::string schema;
  for (int i = 0; i < kTables; ++i)
    schema += fmt::format("CREATE TABLE IF NOT EXISTS t{0} (id TEXT PRIMARY KEY, v TEXT); CREATE INDEX IF NOT EXISTS "
                          "idx_t{0}_v ON t{0} (v);\n",
                          i);
  std::string input = query(0) + "\n";
  input += json{{"cmd", "db_migrate"}, {"args", {{"pluginId", "com.zelk.sync"}, {"sql", schema}}}}.dump() + "\n";
  for (int round = 0; round < kRounds; ++round)
    for (int i = 0; i < kTables; ++i) input += query(i) + "\n";
  // A table of another plugin's migration, read right after it.
  input += json{{"cmd", "db_migrate"}, {"args", {{"pluginId", "com.zelk.tasks"}, {"sql", "CREATE TABLE x (id TEXT)"}}}}
               .dump() +
           "\n";
  input += json{{"cmd", "db_query"},
                {"args", {{"pluginId", "com.zelk.tasks"}, {"sql", "SELECT COUNT(*) AS n FROM x"}, {"params", json::array()}}}}
               .dump() +
           "\n";
  for (int attempt = 0; attempt < 3; ++attempt) {
    TempDir dir;
    auto r = run_runner(dir / "data", input);
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
    ASSERT_EQ(r.lines.size(), std::size_t{kRounds * kTables + 4});
    EXPECT_EQ(r.lines[0], (json{{"err", "no such table: p_com_zelk_sync__t0"}}));
    EXPECT_EQ(r.lines[1], (json{{"ok", nullptr}}));
    for (std::size_t i = 2; i < r.lines.size(); ++i) {
      if (i == r.lines.size() - 2) {
        EXPECT_EQ(r.lines[i], (json{{"ok", nullptr}}));
        continue;
      }
      EXPECT_EQ(r.lines[i], (json{{"ok", json::array({{{"n", 0}}})}})) << "line " << i << " of attempt " << attempt;
    }
  }
}

TEST(Runner, EmptyInputExitsCleanly) {
  TempDir dir;
  auto r = run_runner(dir / "data", "");
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
  EXPECT_TRUE(r.lines.empty());
}
