// The desktop program's entry: the run routine with the GTK/WebKit backend.
#include <cstdlib>
#include <cstdio>

#include "config/app_config.h"
#include "framework/assets.h"
#include "framework/fatal.h"
#include "lib/run.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/linux/xdg.h"

int main(int argc, char** argv) {
  using namespace zelk;
  install_terminate_handler();
  std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
#ifdef ZELK_TEST_HOOKS
  // WebDriver starts the program with this flag; builds without test hooks
  // never allow automation.
  for (const auto& a : args) automation = automation || a == "--automation";
#endif

  AppPaths paths = platform::linux_paths::app_paths(std::string(config::kIdentifier));
  static const assets::AssetIndex index(assets::embedded_store());
  platform::gtk::GtkOptions options;
  options.data_dir = paths.data_dir;
  options.cache_dir = paths.cache_dir;
  options.assets = &index;
  options.policy = config::app_config().csp;
  options.automation = automation;
#ifdef ZELK_DEBUG_BUILD
  options.devtools = true;
#endif

  platform::gtk::GtkBackend* gtk = nullptr;
  RunOptions run;
  run.argv = args;
  run.paths = paths;
  run.build_context = &config::app_context;
  run.make_backend = [&]() -> std::unique_ptr<platform::Backend> {
    auto backend = std::make_unique<platform::gtk::GtkBackend>(options);
    gtk = backend.get();
    return backend;
  };
  auto app = build_app(std::move(run));
  if (!app) fatal_error("error while building the application: " + app.error());
  gtk->set_invoker([a = app->get()](Invocation inv) { a->invoke(std::move(inv)); });
  int code = (*app)->run();
  std::fflush(stdout);
  std::exit(code);
}
