// Test harness: the real application (the same assembly as the program, the
// headless backend) on a temporary or given application data folder, with
// the setup sequence run on its own event-loop thread. Commands are called
// through App::invoke on that thread, exactly as the page calls them.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "base/db_pool.h"
#include "commands/plugin_sql_gate.h"
#include "platform/headless/headless.h"
#include "platform/headless/memory_credentials.h"

// With `using namespace zelk;` in a test, write zelk::testing::… (GoogleTest
// has its own ::testing).
namespace zelk::testing {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct TestAppOptions {
  // The application data folder; empty: a temporary one.
  std::filesystem::path data_dir;
  // The command line (program path first), e.g. {"zelk", "--autostart"}.
  std::vector<std::string> args{"zelk"};
  // The running version; empty: the build's.
  std::string version;
  // Pool settings for the setup sequence (short waits in tests).
  std::optional<DbPoolOptions> pool;
  // Turns and deadlines of plugin SQL statements (short deadlines in tests).
  std::optional<PluginSqlGateLimits> plugin_sql;
  // Whether the context has a default window icon (the tray uses it).
  bool window_icon = true;
  // The credential store; null: a fresh in-memory one (see credentials()).
  std::shared_ptr<platform::MemoryCredentialStore> credentials;
  // Called on the headless backend before the loop starts (to arm failures).
  std::function<void(platform::HeadlessBackend&)> prepare;
};

class TestApp {
 public:
  explicit TestApp(TestAppOptions options = {});
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // Invokes `cmd` through App::invoke on the loop thread and waits for the
  // answer (a test fails with an error text after `timeout`).
  Reply call(std::string_view cmd, json args = json::object(),
             std::chrono::milliseconds timeout = std::chrono::seconds(120));

  // The same, with the answer as the command gave it (an encoded answer
  // stays text, as the bridge sends it).
  Reply call_raw(std::string_view cmd, json args = json::object(),
                 std::chrono::milliseconds timeout = std::chrono::seconds(120));

  // Runs `fn` on the loop thread and waits for it.
  void on_loop(const std::function<void()>& fn);

  App& app() { return *app_; }
  platform::HeadlessBackend& backend() { return *backend_; }
  platform::MemoryCredentialStore& credentials() { return *credentials_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The log file of this app ("<product>.log" in its log folder) and its text.
  std::filesystem::path log_file() const;
  std::string log_text() const;
  // The setup's fatal error text ("Failed to setup app: ..."), if it failed.
  const std::optional<std::string>& setup_error() const { return setup_error_; }
  // True once the event loop has ended (quit, last window closed).
  bool loop_ended() const;
  int exit_code() const { return backend_->exit_code(); }

 private:
  std::optional<TempDir> temp_;
  std::filesystem::path data_dir_;
  std::unique_ptr<App> app_;
  platform::HeadlessBackend* backend_ = nullptr;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_;
  std::optional<std::string> setup_error_;
  std::thread loop_;
  std::atomic<bool> ended_{false};
};

// The JSON value of a successful reply, or a test failure naming the error.
json ok_value(const Reply& reply);
// The answer of a successful reply (call_raw's) read from the text the bridge
// sends for it, objects keeping the order their members come in there; a
// failure, or a binary answer, fails the test and gives null.
ordered_json ordered_value(const Reply& reply);
// The member names of an object in order (empty for anything else).
std::vector<std::string> member_names(const ordered_json& object);
// The error text of a failed reply ("<no error>" when it succeeded).
std::string err_text(const Reply& reply);

}  // namespace zelk::testing
