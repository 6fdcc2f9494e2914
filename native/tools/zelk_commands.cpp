// Headless command runner (test and benchmark infrastructure): runs the setup
// sequence on the given application data folder with the headless backend,
// then reads one JSON object per input line, {"cmd": NAME, "args": {...}},
// invokes NAME through App::invoke exactly as the web view would, and writes
// one line per call, {"ok": RESULT} or {"err": TEXT}, in call order (RESULT
// as the bridge would send it: a record's members in their order). Calls run
// concurrently as their run modes allow, but for a change of the schema
// (db_migrate): it starts once every call read before it has answered, and
// the calls read after it start once it has answered, so a query written
// right after a migration reads its tables. The program exits when the input
// ends and every pending call has answered. A binary result is written as an
// array of byte values.
//
//   zelk-commands --data-dir DIR [--resource-dir DIR] [--dialog-script FILE]
//                 [--serve PAGE_ORIGIN]
//   zelk-commands --list      every command: "<name> <run mode> <module>"
//
// Test builds take --dialog-script: a JSON array answering the dialogs in
// the order they open, true/false for a confirmation, an array of paths or
// null (cancelled) for a picker. Without it every dialog is declined.
//
// Test builds also take --serve: the loopback bridge (tools/loopback_bridge)
// for a page of PAGE_ORIGIN, on 127.0.0.1 at a port the system chooses. Its
// first output line, before any answer, is {"bridge": PORT, "token": TOKEN};
// the program runs until its input ends, answering input lines as well.
// Secrets then live in memory only.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <unistd.h>

#include "base/db_pool.h"
#include "base/process_start.h"
#include "base/sqlite_damage.h"
#include "base/sqlite_heap.h"
#include "framework/app.h"
#include "framework/bridge.h"
#include "lib/modules.h"
#include "lib/run.h"
#include "platform/headless/headless.h"
#ifdef ZELK_TEST_HOOKS
#include <atomic>

#include "config/app_config.h"
#include "config/permissions.h"
#include "framework/plugins/plugins.h"
#include "lib/desktop.h"
#include "loopback_bridge.h"
#include "platform/headless/memory_credentials.h"
#endif

using namespace zelk;

namespace {

int usage() {
  std::fputs("usage: zelk-commands --data-dir DIR [--resource-dir DIR] | --list\n", stderr);
  return 2;
}

// A line holds the answer as the bridge sends it to the page (an encoded
// answer's text as it is, so the members of its records keep their order);
// a binary answer, which the bridge sends as raw bytes, as an array of them.
std::string answer_line(Reply r) {
  if (r && r->bytes) return json{{"ok", *r->bytes}}.dump();
  return bridge::reply_text(std::move(r));
}

// The answers in call order: the reader queues one future per line, the
// writer prints each as soon as it and all before it are ready.
class OrderedOutput {
 public:
  explicit OrderedOutput(FILE* out) : out_(out), writer_([this] { write_loop(); }) {}
  void push(std::shared_future<Reply> f) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(f));
    }
    cv_.notify_one();
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    writer_.join();
  }

 private:
  void write_loop() {
    for (;;) {
      std::shared_future<Reply> f;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        f = queue_.front();
        queue_.pop_front();
      }
      std::string line = answer_line(f.get());
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), out_);
      std::fflush(out_);
    }
  }
  FILE* out_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_future<Reply>> queue_;
  bool done_ = false;
  std::thread writer_;
};

// A call that changes the schema, run between the calls around it: blocking
// calls run side by side, each on a pooled connection of its own, so a query
// read right after a migration could otherwise run before the migration's
// transaction committed and answer "no such table" (a page awaits its
// migration before it reads; a client writing lines ahead cannot).
bool changes_schema(std::string_view command) { return command == "db_migrate"; }

// The calls read since the last change of the schema that may still run.
class RunningCalls {
 public:
  void add(std::shared_future<Reply> f) {
    if (calls_.size() >= kPruneAt)
      std::erase_if(calls_, [](const std::shared_future<Reply>& c) {
        return c.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
    calls_.push_back(std::move(f));
  }
  void wait_all() {
    for (const auto& c : calls_) c.wait();
    calls_.clear();
  }

 private:
  static constexpr std::size_t kPruneAt = 256;
  std::vector<std::shared_future<Reply>> calls_;
};

std::shared_future<Reply> ready(Reply r) {
  std::promise<Reply> p;
  p.set_value(std::move(r));
  return p.get_future().share();
}

}  // namespace

int main(int argc, char** argv) {
  // Two malloc arenas, and SIGXFSZ answered as an error; set before any thread.
  set_process_defaults();
  // SQLite's counting allocator and its damage hook, before SQLite's first
  // use (sqlite_heap.h, sqlite_damage.h).
  sqlite_heap::install(kSqliteHeapLimitBytes);
  sqlite_damage::install();
  std::filesystem::path data_dir, resource_dir;
  std::string dialog_script;
  std::optional<std::string> serve_origin;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list" && argc == 2) {
      std::fputs(command_list_text().c_str(), stdout);
      return 0;
    }
    if (a == "--data-dir" && i + 1 < argc)
      data_dir = argv[++i];
    else if (a == "--resource-dir" && i + 1 < argc)
      resource_dir = std::filesystem::absolute(argv[++i]);
#ifdef ZELK_TEST_HOOKS
    else if (a == "--dialog-script" && i + 1 < argc)
      dialog_script = argv[++i];
    else if (a == "--serve" && i + 1 < argc)
      serve_origin = argv[++i];
#endif
    else
      return usage();
  }
  if (data_dir.empty()) return usage();
  data_dir = std::filesystem::absolute(data_dir);

  // Standard output carries only the answers: everything else the program
  // prints (log records, start-up lines) goes to standard error.
  int answers_fd = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  FILE* answers = ::fdopen(answers_fd, "w");
  if (!answers) return 1;

  RunOptions options;
  AppPaths paths;
  paths.data_dir = data_dir;
  paths.config_dir = data_dir / ".config";
  paths.cache_dir = data_dir / ".cache";
  paths.temp_dir = std::filesystem::temp_directory_path();
  paths.resource_dir = resource_dir;
  options.paths = paths;
  options.argv = {argv[0]};
  // The backend the App owns, kept for the loopback bridge's stand-ins.
  platform::HeadlessBackend* headless = nullptr;
  if (!dialog_script.empty() || serve_origin) {
    std::vector<bool> answers;
    std::vector<std::optional<std::vector<std::string>>> picks;
    if (!dialog_script.empty()) {
      std::ifstream in(dialog_script);
      json script = json::parse(in, nullptr, false);
      if (!script.is_array()) {
        std::fprintf(stderr, "zelk-commands: %s is not a JSON array\n", dialog_script.c_str());
        return 2;
      }
      for (const auto& item : script) {
        if (item.is_boolean())
          answers.push_back(item.get<bool>());
        else if (item.is_null())
          picks.emplace_back(std::nullopt);
        else if (item.is_array())
          picks.emplace_back(item.get<std::vector<std::string>>());
      }
    }
    options.make_backend = [answers, picks, &headless]() -> std::unique_ptr<platform::Backend> {
      auto backend = std::make_unique<platform::HeadlessBackend>();
      backend->script_message_answers(answers);
      backend->script_file_answers(picks);
      headless = backend.get();
      return backend;
    };
  }
#ifdef ZELK_TEST_HOOKS
  // Serving a page, the program is assembled as the desktop program is (its
  // configuration, window, permission set and framework plugins), with
  // secrets and the autostart entry kept in memory; a restart ends it.
  if (serve_origin) {
    options.make_credential_store = [] { return std::make_shared<platform::MemoryCredentialStore>(); };
    options.build_context = &config::app_context;
    options.add_framework_plugins = [cache = paths.cache_dir](AppBuilder& b) {
      plugins::DesktopPluginDeps deps;
      deps.app_cache = cache;
      deps.permissions = &config::permission_set();
      deps.reveal_granted = &reveal_granted_path;
      auto autostart = std::make_shared<std::atomic<bool>>(false);
      deps.autostart.enable = [autostart]() -> Status {
        *autostart = true;
        return {};
      };
      deps.autostart.disable = [autostart]() -> Status {
        *autostart = false;
        return {};
      };
      deps.autostart.is_enabled = [autostart]() -> Result<bool> { return autostart->load(); };
      plugins::add_desktop_plugins(b, std::move(deps));
    };
  }
#endif
  auto built = build_app(std::move(options));
  if (!built) {
    std::fprintf(stderr, "zelk-commands: %s\n", built.error().c_str());
    return 1;
  }
  App& app = **built;
  std::thread loop([&app] { app.run(); });
  {
    // The setup hook runs first on the loop; this job runs after it.
    std::promise<void> setup_done;
    app.post_main([&] { setup_done.set_value(); });
    setup_done.get_future().wait();
  }

#ifdef ZELK_TEST_HOOKS
  std::unique_ptr<tools::LoopbackBridge> bridge;
  if (serve_origin) {
    auto started = tools::LoopbackBridge::start(app, *headless, *serve_origin);
    if (!started) {
      std::fprintf(stderr, "zelk-commands: the loopback bridge did not start: %s\n", started.error().c_str());
      app.exit(1);
      loop.join();
      return 1;
    }
    bridge = std::move(*started);
    const std::string ready = json{{"bridge", bridge->port()}, {"token", bridge->token()}}.dump() + "\n";
    std::fwrite(ready.data(), 1, ready.size(), answers);
    std::fflush(answers);
  }
#endif
  OrderedOutput output(answers);
  RunningCalls running;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json req = json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
      output.push(ready(fail("invalid request line: expected {\"cmd\": NAME, \"args\": {...}}")));
      continue;
    }
    auto result = std::make_shared<std::promise<Reply>>();
    std::shared_future<Reply> answered = result->get_future().share();
    output.push(answered);
    Invocation inv;
    inv.command = req["cmd"].get<std::string>();
    inv.args = req.contains("args") ? req["args"] : json::object();
    inv.responder = Responder([result](Reply r) { result->set_value(std::move(r)); });
    const bool schema = changes_schema(inv.command);
    if (schema) running.wait_all();
    app.post_main([&app, inv = std::move(inv)]() mutable { app.invoke(std::move(inv)); });
    if (schema)
      answered.wait();
    else
      running.add(std::move(answered));
  }
#ifdef ZELK_TEST_HOOKS
  if (bridge) bridge->stop();
#endif
  output.finish();
  app.exit(0);
  loop.join();
  std::fclose(answers);
  built->reset();
  return 0;
}
