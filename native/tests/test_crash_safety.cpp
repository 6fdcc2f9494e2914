// Crash safety of the real program: the headless runner is killed (SIGKILL,
// through a preloaded library) at its 1st, 2nd, 3rd … file-changing call of
// a restore at start, a reinstallation, an update, a rollback and a backup.
// After every kill the next start must find the old or the new state whole
// and no leftover of the killed run.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/plugin_packages.h"
#include "tests/support/test_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using zelk::testing::simple_package;
using zelk::testing::TempDir;
using zelk::testing::write_zip;

extern char** environ;

namespace {

struct Kill {
  long at = 0;              // kill before this counted call; 0 counts only
  bool after_input = false; // count from the first command line on
  fs::path count_file;
};

struct RunnerRun {
  bool killed = false;
  std::vector<json> answers;
};

// Runs the runner on `data` with one JSON line per call and waits for it.
RunnerRun run_runner(const fs::path& data, const fs::path& resources, const std::vector<json>& calls,
               const std::optional<Kill>& kill = std::nullopt) {
  std::string input;
  for (const auto& c : calls) input += c.dump() + "\n";
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("LD_PRELOAD=") && !std::string_view(*e).starts_with("ZELK_KILL_"))
      env.emplace_back(*e);
  if (kill) {
    env.push_back(std::string("LD_PRELOAD=") + ZELK_KILL_AT_LIB);
    env.push_back("ZELK_KILL_AT=" + std::to_string(kill->at));
    if (kill->after_input) env.push_back("ZELK_KILL_ARM=stdin");
    if (!kill->count_file.empty()) env.push_back("ZELK_KILL_COUNT_FILE=" + kill->count_file.string());
  }
  std::vector<std::string> args = {ZELK_RUNNER, "--data-dir", data.string(), "--resource-dir", resources.string()};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  for (std::size_t done = 0; done < input.size();) {
    ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;  // a killed runner reads no more
    done += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunnerRun r;
  r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!r.killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    throw std::runtime_error("runner failed with status " + std::to_string(status));
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) r.answers.push_back(json::parse(line));
  return r;
}

json ok_of(const json& answer) {
  if (!answer.contains("ok")) throw std::runtime_error("command failed: " + answer.dump());
  return answer["ok"];
}

// --- reading the data as a check sees it --------------------------------------------------

struct Db {
  explicit Db(const fs::path& p, int flags = SQLITE_OPEN_READWRITE) {
    if (sqlite3_open_v2(p.c_str(), &db, flags, nullptr) != SQLITE_OK) throw std::runtime_error("open " + p.string());
  }
  ~Db() { sqlite3_close_v2(db); }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto t = sqlite3_column_text(st, i);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
  }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string e = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(sql + ": " + e);
    }
  }
  sqlite3* db = nullptr;
};

// A sound backup of this program: integrity "ok" and both core tables.
std::string backup_verdict(const fs::path& p) {
  try {
    Db b(p, SQLITE_OPEN_READONLY);
    auto ok = b.rows("PRAGMA integrity_check");
    if (ok.empty() || ok[0][0] != "ok") return "integrity: " + (ok.empty() ? "" : ok[0][0]);
    auto t = b.rows("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('plugin_registry','app_meta')");
    return t[0][0] == "2" ? "ok" : "not a backup";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// What a killed run may leave and a start must remove or finish.
std::vector<std::string> leftovers(const fs::path& data) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    const std::string rel = fs::relative(it->path(), data).string();
    if (name.starts_with(".zelk-tmp-") || name.ends_with(".restore-tmp") || name.ends_with(".restore-old") ||
        name == "restore-journal" || name == "restore-pending" || name == "restore-move-aside" ||
        (rel.starts_with("backups/") && name.ends_with("-journal")) || rel.starts_with("plugins/.staging/"))
      found.push_back(rel);
  }
  return found;
}

// --- the sweep --------------------------------------------------------------------------------

struct Scenario {
  bool after_input = true;
  std::vector<json> calls;  // of the run that is killed
  // Checks the data after the next start; answers the state found ("old" or
  // "new") or throws / fails an expectation.
  std::function<std::string(const fs::path& data, const fs::path& resources)> check;
  // Adjusts a fresh copy of the fixture (paths that name the fixture's folder).
  std::function<void(const fs::path& fixture, const fs::path& copy)> adjust = [](const fs::path&, const fs::path&) {};
};

// Copies a folder tree, links as links.
void copy_tree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void sweep(const fs::path& fixture, const fs::path& resources, const Scenario& s) {
  TempDir work;
  // How many file-changing calls a whole run makes.
  const fs::path count_file = work / "count";
  copy_tree(fixture, work / "counted");
  s.adjust(fixture, work / "counted");
  RunnerRun counted = run_runner(work / "counted", resources, s.calls, Kill{0, s.after_input, count_file});
  ASSERT_FALSE(counted.killed);
  const long total = std::stol(zelk::testing::read_file(count_file).empty() ? "0" : zelk::testing::read_file(count_file));
  ASSERT_GT(total, 3) << "the preloaded library counted nothing";
  std::printf("%ld file-changing calls\n", total);

  // Points run a few at a time, each on its own copy; a few past the count
  // cover a run whose threads moved differently.
  std::mutex mutex;
  std::set<std::string> states;
  std::atomic<long> next{1};
  auto worker = [&] {
    for (long n; !::testing::Test::HasFailure() && (n = next++) <= total + 3;) {
      SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + std::to_string(total));
      const fs::path data = work / ("at-" + std::to_string(n));
      copy_tree(fixture, data);
      s.adjust(fixture, data);
      RunnerRun killed = run_runner(data, resources, s.calls, Kill{n, s.after_input, {}});
      if (!killed.killed && n <= total - 3) ADD_FAILURE() << "the run was not killed";
      try {
        const std::string state = s.check(data, resources);
        EXPECT_EQ(leftovers(data), std::vector<std::string>{}) << "state " << state;
        std::lock_guard lock(mutex);
        states.insert(state);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      fs::remove_all(data);
    }
  };
  std::vector<std::thread> pool;
  const unsigned jobs = std::max(2u, std::thread::hardware_concurrency() / 2);
  for (unsigned i = 0; i < jobs; ++i) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  if (::testing::Test::HasFailure()) return;
  // The sweep crossed the change: some kills left the old state, the last
  // ones (and the uninterrupted run) the new one.
  EXPECT_TRUE(states.contains("old"));
  EXPECT_TRUE(states.contains("new"));
}

// --- fixtures ----------------------------------------------------------------------------------

constexpr const char* kPlugin = "com.acme.crash";

std::string code_of(const std::string& version) { return "export default { version: '" + version + "' };\n"; }

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef ZELK_SANITIZED
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer runtime";
#endif
    fs::create_directories(data());
    fs::create_directories(resources() / "marketplace");
    for (const char* v : {"1.0.0", "2.0.0"}) {
      // A few files and a folder, so that a tree swap has several steps.
      auto items = simple_package(kPlugin, v, code_of(v));
      items.push_back({"assets/", "", true});
      items.push_back({"assets/a.txt", std::string("a-") + v});
      items.push_back({"README.md", std::string("readme ") + v});
      write_zip(resources() / "marketplace" / (std::string("v") + v + ".zip"), items);
    }
    run_runner(data(), resources(), {});  // the schema
  }
  fs::path data() const { return dir.path() / "fixture"; }
  fs::path resources() const { return dir.path() / "res"; }
  fs::path package(const char* v) const { return resources() / "marketplace" / (std::string("v") + v + ".zip"); }

  json call(const std::string& cmd, json args = json::object()) { return {{"cmd", cmd}, {"args", std::move(args)}}; }
  json install(const char* v) { return call("install_plugin_from_zip", {{"zipPath", package(v).string()}}); }
  json update_to(const char* v) {
    return call("update_plugin", {{"pluginId", kPlugin},
                                  {"updateInfo",
                                   {{"latestVersion", v},
                                    {"changelog", ""},
                                    {"downloadUrl", std::string("bundled://v") + v + ".zip"},
                                    {"releaseDate", ""}}}});
  }
  void prepare(const std::vector<json>& calls) {
    for (const auto& a : run_runner(data(), resources(), calls).answers) ok_of(a);
  }

  // The installed plugin as the program sees it after a start: its bundle
  // reads, the bundle, the manifest on disk and the registry name one
  // version, and (`trust`) so does its trust row. Answers that version.
  std::string plugin_version(const fs::path& d, bool trust) {
    RunnerRun r = run_runner(d, resources(), {call("read_plugin_bundle", {{"pluginId", kPlugin}}), call("get_plugins")});
    json bundle = ok_of(r.answers.at(0));
    const std::string version = bundle["version"];
    EXPECT_EQ(bundle["source"], code_of(version));
    auto manifest = json::parse(zelk::testing::read_file(d / "plugins" / kPlugin / "plugin.json"));
    EXPECT_EQ(manifest["version"], version);
    EXPECT_EQ(zelk::testing::read_file(d / "plugins" / kPlugin / "assets/a.txt"), "a-" + version);
    std::optional<std::string> registered;
    const json plugins = ok_of(r.answers.at(1));
    for (const auto& p : plugins)
      if (p["id"] == kPlugin) registered = p["version"];
    EXPECT_EQ(registered, version) << "registry and disk disagree";
    if (trust) {
      Db db(d / "zelk.db");
      auto rows = db.rows(std::string("SELECT version FROM plugin_trust WHERE plugin_id='") + kPlugin + "'");
      EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{version}}));
    }
    return version;
  }

  // The plugin's backup, when there is one, is a whole copy of 1.0.0.
  void expect_whole_backup(const fs::path& d) {
    const fs::path b = d / "plugins" / kPlugin / ".backup";
    if (!fs::exists(b)) return;
    EXPECT_EQ(json::parse(zelk::testing::read_file(b / "plugin.json"))["version"], "1.0.0");
    EXPECT_EQ(zelk::testing::read_file(b / "dist/index.js"), code_of("1.0.0"));
    EXPECT_EQ(zelk::testing::read_file(b / "assets/a.txt"), "a-1.0.0");
  }

  TempDir dir;
};

TEST_F(CrashSafety, RestoreAtStart) {
  {
    Db db(data() / "zelk.db");
    db.exec("CREATE TABLE t (v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
            "INSERT INTO t SELECT 'backup' FROM n;");
  }
  RunnerRun snap = run_runner(data(), resources(), {call("db_snapshot", {{"label", "manual"}})});
  const std::string backup = ok_of(snap.answers.at(0));
  {
    Db db(data() / "zelk.db");
    db.exec("UPDATE t SET v = 'checkpointed'");
  }
  prepare({call("db_snapshot_restore", {{"path", backup}})});
  {
    // The current rows live only in the write-ahead log, which a restore
    // must neither lose while the old database stays nor lay over the new one.
    Db db(data() / "zelk.db");
    sqlite3_db_config(db.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db.exec("PRAGMA wal_autocheckpoint = 0; UPDATE t SET v = 'current'");
  }
  ASSERT_GT(fs::file_size(data() / "zelk.db-wal"), 0u);

  Scenario s;
  s.after_input = false;  // the restore is the start itself
  s.adjust = [](const fs::path& fixture, const fs::path& copy) {
    std::string marker = zelk::testing::read_file(copy / "restore-pending");
    marker.replace(0, fixture.string().size(), copy.string());
    std::ofstream(copy / "restore-pending", std::ios::binary) << marker;
  };
  s.check = [&](const fs::path& d, const fs::path&) {
    run_runner(d, resources(), {});
    Db db(d / "zelk.db");
    EXPECT_EQ(db.rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    auto groups = db.rows("SELECT v, COUNT(*) FROM t GROUP BY v");
    EXPECT_EQ(groups.size(), 1u) << "rows of two states";
    if (groups.size() != 1 || groups[0][1] != "50") throw std::runtime_error("rows lost or mixed");
    if (groups[0][0] == "current") return std::string("old");
    if (groups[0][0] == "backup") return std::string("new");
    throw std::runtime_error("rows of neither state: " + groups[0][0]);
  };
  sweep(data(), resources(), s);
}

// A restore over a database that could not be backed up first: the current
// database moves to the damaged folder with its write-ahead log (whose rows
// are the only copy of them), never left without it and never replaced.
TEST_F(CrashSafety, RestoreMovingTheCurrentAside) {
  {
    Db db(data() / "zelk.db");
    db.exec("CREATE TABLE t (v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
            "INSERT INTO t SELECT 'backup' FROM n;");
  }
  RunnerRun snap = run_runner(data(), resources(), {call("db_snapshot", {{"label", "manual"}})});
  const std::string backup = ok_of(snap.answers.at(0));
  prepare({call("db_snapshot_restore", {{"path", backup}})});
  // The mark a restore over a damaged database leaves.
  std::ofstream(data() / "restore-move-aside") << "1";
  {
    Db db(data() / "zelk.db");
    sqlite3_db_config(db.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db.exec("PRAGMA wal_autocheckpoint = 0; UPDATE t SET v = 'current'");
  }
  ASSERT_GT(fs::file_size(data() / "zelk.db-wal"), 0u);

  Scenario s;
  s.after_input = false;
  s.adjust = [](const fs::path& fixture, const fs::path& copy) {
    std::string marker = zelk::testing::read_file(copy / "restore-pending");
    marker.replace(0, fixture.string().size(), copy.string());
    std::ofstream(copy / "restore-pending", std::ios::binary) << marker;
  };
  auto rows_of = [](const fs::path& file) {
    Db db(file, SQLITE_OPEN_READONLY);
    auto groups = db.rows("SELECT v, COUNT(*) FROM t GROUP BY v");
    if (groups.size() != 1 || groups[0][1] != "50") throw std::runtime_error("rows lost or mixed in " + file.string());
    return groups[0][0];
  };
  s.check = [&](const fs::path& d, const fs::path&) {
    run_runner(d, resources(), {});
    const std::string now = rows_of(d / "zelk.db");
    std::vector<fs::path> aside;
    if (fs::exists(d / "damaged"))
      for (const auto& e : fs::directory_iterator(d / "damaged"))
        if (e.path().extension() == ".db") aside.push_back(e.path());
    if (now == "current") {
      EXPECT_TRUE(aside.empty());
      return std::string("old");
    }
    if (now != "backup") throw std::runtime_error("rows of neither state: " + now);
    EXPECT_EQ(aside.size(), 1u);
    if (aside.size() == 1) {
      EXPECT_EQ(rows_of(aside[0]), "current") << "the kept database met its own log again";
    }
    return std::string("new");
  };
  sweep(data(), resources(), s);
}

TEST_F(CrashSafety, Reinstall) {
  prepare({install("1.0.0")});
  Scenario s;
  s.calls = {install("2.0.0")};
  s.check = [&](const fs::path& d, const fs::path&) {
    return plugin_version(d, true) == "1.0.0" ? std::string("old") : std::string("new");
  };
  sweep(data(), resources(), s);
}

TEST_F(CrashSafety, Update) {
  prepare({install("1.0.0")});
  Scenario s;
  s.calls = {update_to("2.0.0")};
  s.check = [&](const fs::path& d, const fs::path&) {
    expect_whole_backup(d);
    return plugin_version(d, false) == "1.0.0" ? std::string("old") : std::string("new");
  };
  sweep(data(), resources(), s);
}

TEST_F(CrashSafety, Rollback) {
  prepare({install("1.0.0")});
  prepare({update_to("2.0.0")});
  Scenario s;
  s.calls = {call("rollback_plugin", {{"pluginId", kPlugin}})};
  s.check = [&](const fs::path& d, const fs::path&) {
    expect_whole_backup(d);
    EXPECT_TRUE(fs::exists(d / "plugins" / kPlugin / ".backup"));
    return plugin_version(d, false) == "2.0.0" ? std::string("old") : std::string("new");
  };
  sweep(data(), resources(), s);
}

TEST_F(CrashSafety, Backup) {
  {
    Db db(data() / "zelk.db");
    db.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a'), ('b');");
  }
  // Three backups of one group: the next one makes retention delete the oldest.
  prepare({call("db_snapshot", {{"label", "auto"}}), call("db_snapshot", {{"label", "auto"}}),
           call("db_snapshot", {{"label", "auto"}})});
  std::vector<std::string> before;
  for (const auto& e : fs::directory_iterator(data() / "backups"))
    if (e.path().filename() != ".zelk-backup-order") before.push_back(e.path().filename().string());
  std::sort(before.begin(), before.end());
  ASSERT_EQ(before.size(), 3u);

  Scenario s;
  s.calls = {call("db_snapshot", {{"label", "auto"}})};
  s.check = [&](const fs::path& d, const fs::path&) {
    RunnerRun r = run_runner(d, resources(), {call("db_snapshot_list")});
    std::set<std::string> listed;
    const json list = ok_of(r.answers.at(0));
    for (const auto& e : list["snapshots"]) {
      EXPECT_EQ(backup_verdict(e["path"].get<std::string>()), "ok") << e["name"];
      listed.insert(e["name"].get<std::string>());
    }
    // The two newest of before always stay; the oldest goes only once the
    // new backup is whole and listed.
    EXPECT_TRUE(listed.contains(before[1]) && listed.contains(before[2])) << list.dump();
    bool added = false;
    for (const auto& n : listed) added = added || std::find(before.begin(), before.end(), n) == before.end();
    EXPECT_TRUE(listed.contains(before[0]) || added) << "a good backup lost with no new one";
    return added ? std::string("new") : std::string("old");
  };
  sweep(data(), resources(), s);
}

}  // namespace
