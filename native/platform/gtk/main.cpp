// The desktop program's entry: builds the application with the GTK/WebKit
// backend and runs it.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "config/app_config.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "platform/gtk/gtk_backend.h"

namespace {

std::filesystem::path xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / fallback;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
#ifdef ZELK_TEST_HOOKS
  for (const auto& a : args) automation = automation || a == "--automation";
#endif
  AppContext context = config::app_context();
  AppPaths paths;
  paths.data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / context.identifier;
  paths.config_dir = xdg_dir("XDG_CONFIG_HOME", ".config") / context.identifier;
  paths.cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / context.identifier;
  paths.log_dir = paths.data_dir / "logs";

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
  auto backend = std::make_unique<platform::gtk::GtkBackend>(options);
  auto* gtk = backend.get();
  AppBuilder builder;
  auto app = builder.build(std::move(context), std::move(paths), std::move(backend), std::move(args));
  if (!app) {
    std::cerr << "error while building the application: " << app.error() << "\n";
    return 101;
  }
  gtk->set_invoker([a = app->get()](Invocation inv) { a->invoke(std::move(inv)); });
  return (*app)->run();
}
