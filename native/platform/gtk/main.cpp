// The desktop program's entry: the desktop start (lib/desktop.h) with the
// GTK/WebKit backend serving the embedded interface.
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/db_pool.h"
#include "base/process_start.h"
#include "base/sqlite_damage.h"
#include "base/sqlite_heap.h"
#include "commands/net/net_state.h"
#include "config/app_config.h"
#include "config/permissions.h"
#include "framework/assets.h"
#include "framework/plugins/plugins.h"
#include "lib/desktop.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/libnotify_notifier.h"

namespace {
// True when the machine offers a GPU render node (/dev/dri/renderD*) and the
// user did not ask Mesa for software GL; without one, GL runs in Mesa's
// software rasteriser on the CPU.
bool has_hardware_gl() {
  if (const char* sw = std::getenv("LIBGL_ALWAYS_SOFTWARE"); sw && std::string_view(sw) != "0" && *sw) return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  // Two malloc arenas, and SIGXFSZ answered as an error; set before any thread.
  set_process_defaults();
  // SQLite's counting allocator and its damage hook, before SQLite's first
  // use (sqlite_heap.h, sqlite_damage.h).
  sqlite_heap::install(kSqliteHeapLimitBytes);
  sqlite_damage::install();
  // Without a GPU, WebKit's GL painter runs on Mesa's software rasteriser:
  // the web process then paints the page's tiles with its CPU painter instead
  // and still composites them with GL (WebGL and 3D transforms keep working).
  // On such a machine painting through software GL kept ~50 MB more of the
  // web process resident (its textures and caches) at the same first paint.
  // With a GPU, WebKit's own choice stands. A value the user set is kept.
  // Set here, before any thread reads the environment; the web process
  // inherits it.
  if (!has_hardware_gl()) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  DesktopOptions desktop;
  desktop.args.assign(argv, argv + argc);
  bool automation = false;
#ifdef ZELK_TEST_HOOKS
  // WebDriver starts the program with this flag; builds without test hooks
  // never allow automation.
  for (const auto& a : desktop.args) automation = automation || a == "--automation";
#endif
  desktop.make_backend = [automation](const AppPaths& paths, std::function<void(Invocation)> invoke) {
    static const assets::AssetIndex index(assets::embedded_store());
    std::vector<std::string> opener_urls;
    for (const auto& e : config::permission_set().plugin_scopes.at("opener")) opener_urls.push_back(e.pattern);
    platform::gtk::GtkOptions options;
    options.data_dir = paths.data_dir;
    options.cache_dir = paths.cache_dir;
    options.assets = &index;
    options.policy = config::app_config().csp;
    options.frame_policy = config::app_config().sandbox_csp;
    options.automation = automation;
    options.external_link_allowed = [opener_urls](std::string_view url) {
      return plugins::opener_allows(opener_urls, url);
    };
#ifdef ZELK_DEBUG_BUILD
    options.devtools = true;
#endif
#ifdef ZELK_TEST_HOOKS
    if (const char* v = std::getenv("ZELK_REPORT_FIRST_PAINT"); v && std::string_view(v) == "1")
      options.report_first_paint = true;
    options.scripted_dialogs = platform::scripted_dialog_files_from_env();
    // A loopback marketplace stand-in named by the network settings (a
    // malformed file is reported by the commands that read it).
    if (auto net = net::load_network_settings(paths.data_dir)) {
      options.marketplace_base = net->marketplace_base;
      options.loopback_certificate = net->loopback_certificate;
    }
#endif
    auto backend = std::make_unique<platform::gtk::GtkBackend>(options);
    backend->set_invoker(std::move(invoke));
    return backend;
  };
  desktop.make_notifier = [] { return platform::make_libnotify_notifier("Zelk"); };
  int code = run_desktop(std::move(desktop));
  std::fflush(stdout);
  std::exit(code);
}
