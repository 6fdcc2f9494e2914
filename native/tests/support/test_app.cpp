#include "tests/support/test_app.h"

#include <fstream>
#include <future>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/run.h"

namespace zelk::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / fmt::format("zelk-test-{:016x}", (std::uint64_t{rd()} << 32) | rd());
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TestApp::TestApp(TestAppOptions options) {
  if (options.data_dir.empty()) {
    temp_.emplace();
    data_dir_ = temp_->path() / "data";
  } else {
    data_dir_ = options.data_dir;
  }
  RunOptions run;
  auto backend = std::make_unique<platform::HeadlessBackend>();
  backend_ = backend.get();
  if (options.prepare) options.prepare(*backend_);
  auto holder = std::make_shared<std::unique_ptr<platform::Backend>>(std::move(backend));
  run.make_backend = [holder] { return std::move(*holder); };
  run.build_context = [version = options.version, icon = options.window_icon] {
    AppContext c;
    if (!version.empty()) c.version = version;
    if (icon) c.default_window_icon = "icons/icon.png";
    return c;
  };
  AppPaths paths;
  paths.data_dir = data_dir_;
  fs::path side = data_dir_.parent_path() / (data_dir_.filename().string() + "-side");
  paths.config_dir = side / "config";
  paths.cache_dir = side / "cache";
  paths.log_dir = side / "logs";
  paths.temp_dir = side / "tmp";
  paths.resource_dir = side / "resources";
  run.paths = paths;
  run.argv = options.args;
  credentials_ = options.credentials ? options.credentials : std::make_shared<platform::MemoryCredentialStore>();
  run.make_credential_store = [store = credentials_] { return store; };
  auto built = build_app(std::move(run));
  if (!built) throw std::runtime_error("build_app failed: " + built.error());
  app_ = std::move(*built);
  if (options.pool) app_->states().manage(std::make_shared<DbPoolOptions>(*options.pool));
  if (options.plugin_sql) app_->states().manage(std::make_shared<PluginSqlGate>(*options.plugin_sql));
  app_->fatal_setup_error = [this](const std::string& text) { setup_error_ = text; };
  loop_ = std::thread([this] {
    app_->run();
    ended_ = true;
  });
  // The setup hook runs first on the loop; a job posted now runs after it.
  on_loop([] {});
}

TestApp::~TestApp() {
  if (!ended_) app_->exit(0);
  if (loop_.joinable()) loop_.join();
  app_->tasks().wait_idle();
  // As the program does once its loop ended.
  close_database(*app_);
  app_.reset();
}

bool TestApp::loop_ended() const { return ended_; }

fs::path TestApp::log_file() const { return app_->paths().log_dir / (app_->context().product_name + ".log"); }

std::string TestApp::log_text() const {
  std::ifstream in(log_file(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void TestApp::on_loop(const std::function<void()>& fn) {
  if (ended_) {
    fn();
    return;
  }
  std::promise<void> done;
  auto fut = done.get_future();
  app_->post_main([&] {
    fn();
    done.set_value();
  });
  fut.wait();
}

Reply TestApp::call(std::string_view cmd, json args, std::chrono::milliseconds timeout) {
  Reply r = call_raw(cmd, std::move(args), timeout);
  // An answer written as text is read back, so tests look at its value.
  if (r && r->text) {
    r->value = answer_json(*r);
    r->text.reset();
  }
  return r;
}

Reply TestApp::call_raw(std::string_view cmd, json args, std::chrono::milliseconds timeout) {
  auto result = std::make_shared<std::promise<Reply>>();
  auto fut = result->get_future();
  Invocation inv;
  inv.command = std::string(cmd);
  inv.args = std::move(args);
  inv.window = "main";
  inv.responder = Responder([result](Reply r) { result->set_value(std::move(r)); });
  app_->post_main([this, inv = std::move(inv)]() mutable { app_->invoke(std::move(inv)); });
  if (fut.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "command " << cmd << " did not answer in time";
    return fail("no answer");
  }
  return fut.get();
}

json ok_value(const Reply& reply) {
  if (!reply) {
    ADD_FAILURE() << "command failed: " << reply.error();
    return nullptr;
  }
  return reply->value;
}

ordered_json ordered_value(const Reply& reply) {
  if (!reply) {
    ADD_FAILURE() << "command failed: " << reply.error();
    return nullptr;
  }
  if (reply->bytes) {
    ADD_FAILURE() << "the answer is bytes";
    return nullptr;
  }
  return ordered_json::parse(reply->text ? *reply->text : reply->value.dump());
}

std::vector<std::string> member_names(const ordered_json& object) {
  std::vector<std::string> names;
  if (object.is_object())
    for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

std::string err_text(const Reply& reply) { return reply ? std::string("<no error>") : reply.error(); }

}  // namespace zelk::testing
