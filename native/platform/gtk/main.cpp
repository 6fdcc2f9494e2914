// The desktop program's entry: one instance per user, then the run routine
// with the GTK/WebKit backend and the desktop's framework plugins.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "config/app_config.h"
#include "config/permissions.h"
#include "framework/assets.h"
#include "framework/fatal.h"
#include "framework/plugins/plugins.h"
#include "lib/run.h"
#include "lib/window_events.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/linux/autostart.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/xdg.h"

int main(int argc, char** argv) {
  using namespace zelk;
  namespace inst = platform::linux_instance;
  install_terminate_handler();
  std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
#ifdef ZELK_TEST_HOOKS
  // WebDriver starts the program with this flag; builds without test hooks
  // never allow automation.
  for (const auto& a : args) automation = automation || a == "--automation";
#endif
  const std::string identifier(config::kIdentifier);

  // A second start hands its arguments and folder to the running instance
  // and ends: no window, no setup.
  std::shared_ptr<inst::Instance> instance;
  {
    std::error_code ec;
    inst::Handover self{args, std::filesystem::current_path(ec).string()};
    auto dir = inst::runtime_dir(identifier);
    auto got = dir ? inst::acquire(identifier, self, *dir) : Result<std::variant<std::unique_ptr<inst::Instance>, bool>>(
                                                                  fail(dir.error()));
    if (!got) {
      std::fprintf(stderr, "single instance unavailable: %s\n", got.error().c_str());
    } else if (std::holds_alternative<bool>(*got)) {
      return 0;
    } else {
      instance = std::move(std::get<std::unique_ptr<inst::Instance>>(*got));
    }
  }

  AppPaths paths = platform::linux_paths::app_paths(identifier);
  static const assets::AssetIndex index(assets::embedded_store());
  std::vector<std::string> opener_urls;
  for (const auto& e : config::permission_set().plugin_scopes.at("opener")) opener_urls.push_back(e.pattern);

  platform::gtk::GtkOptions options;
  options.data_dir = paths.data_dir;
  options.cache_dir = paths.cache_dir;
  options.assets = &index;
  options.policy = config::app_config().csp;
  options.automation = automation;
  options.external_link_allowed = [opener_urls](std::string_view url) { return plugins::opener_allows(opener_urls, url); };
#ifdef ZELK_DEBUG_BUILD
  options.devtools = true;
#endif
#ifdef ZELK_TEST_HOOKS
  if (const char* v = std::getenv("ZELK_REPORT_FIRST_PAINT"); v && std::string_view(v) == "1")
    options.report_first_paint = true;
#endif

  plugins::DesktopPluginDeps deps;
  deps.app_cache = paths.cache_dir;
  if (instance) {
    deps.instance_listen = [instance](std::function<void(std::vector<std::string>, std::string)> cb) {
      instance->listen([cb](inst::Handover h) { cb(std::move(h.args), std::move(h.cwd)); });
    };
  }
  deps.second_instance = &handle_second_instance;
  const std::string entry_name = "zelk";
  auto exe = platform::linux_autostart::self_exe().value_or(std::filesystem::path(args.at(0)));
  deps.autostart.enable = [entry_name, exe] {
    return platform::linux_autostart::enable(platform::linux_autostart::autostart_dir(), entry_name, exe);
  };
  deps.autostart.disable = [entry_name] {
    return platform::linux_autostart::disable(platform::linux_autostart::autostart_dir(), entry_name);
  };
  deps.autostart.is_enabled = [entry_name] {
    return platform::linux_autostart::is_enabled(platform::linux_autostart::autostart_dir(), entry_name);
  };
  deps.process.release_instance = [instance] {
    if (instance) instance->release();
  };
  deps.process.spawn = [exe](const std::vector<std::string>& argv) { return platform::linux_autostart::spawn(exe, argv); };

  platform::gtk::GtkBackend* gtk = nullptr;
  RunOptions run;
  run.argv = args;
  run.paths = paths;
  run.build_context = &config::app_context;
  run.add_framework_plugins = [&deps](AppBuilder& b) { plugins::add_desktop_plugins(b, std::move(deps)); };
  run.make_backend = [&]() -> std::unique_ptr<platform::Backend> {
    auto backend = std::make_unique<platform::gtk::GtkBackend>(options);
    gtk = backend.get();
    return backend;
  };
  auto app = build_app(std::move(run));
  if (!app) fatal_error("error while building the application: " + app.error());
  gtk->set_invoker([a = app->get()](Invocation inv) { a->invoke(std::move(inv)); });
  int code = (*app)->run();
  if (instance) instance->release();
  std::fflush(stdout);
  std::exit(code);
}
