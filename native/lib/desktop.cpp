#include "lib/desktop.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/db_pool.h"
#include "commands/grants.h"
#include "config/app_config.h"
#include "app_icon_svg.h"
#include "config/permissions.h"
#include "framework/plugins/plugins.h"
#include "lib/app_icon.h"
#include "lib/run.h"
#include "lib/window_events.h"
#include "platform/linux/autostart.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/termination.h"
#include "platform/linux/xdg.h"

namespace zelk {

namespace {

namespace inst = platform::linux_instance;
namespace autostart = platform::linux_autostart;

constexpr const char* kAutostartEntry = "zelk";

// The running instance's lock and socket, or none when single-instance
// service is unavailable (the program then runs without it). A second start
// answers nullopt after handing its arguments over.
std::optional<std::shared_ptr<inst::Instance>> take_instance(const std::string& identifier,
                                                             const std::vector<std::string>& args) {
  std::error_code ec;
  inst::Handover self{args, std::filesystem::current_path(ec).string()};
  auto dir = inst::runtime_dir(identifier);
  auto got = dir ? inst::acquire(identifier, self, *dir)
                 : Result<std::variant<std::unique_ptr<inst::Instance>, bool>>(fail(dir.error()));
  if (!got) {
    std::fprintf(stderr, "single instance unavailable: %s\n", got.error().c_str());
    return std::shared_ptr<inst::Instance>();
  }
  if (std::holds_alternative<bool>(*got)) return std::nullopt;
  return std::shared_ptr<inst::Instance>(std::move(std::get<std::unique_ptr<inst::Instance>>(*got)));
}

plugins::DesktopPluginDeps desktop_deps(const AppPaths& paths, const std::string& program,
                                        const std::shared_ptr<inst::Instance>& instance) {
  plugins::DesktopPluginDeps deps;
  deps.app_cache = paths.cache_dir;
  deps.permissions = &config::permission_set();
  deps.reveal_granted = &reveal_granted_path;
  if (instance) {
    deps.instance_listen = [instance](std::function<void(std::vector<std::string>, std::string)> cb) {
      instance->listen([cb](inst::Handover h) { cb(std::move(h.args), std::move(h.cwd)); });
    };
  }
  deps.second_instance = &handle_second_instance;
  auto exe = autostart::self_exe().value_or(std::filesystem::path(program));
  deps.autostart.enable = [exe] { return autostart::enable(autostart::autostart_dir(), kAutostartEntry, exe); };
  deps.autostart.disable = [] { return autostart::disable(autostart::autostart_dir(), kAutostartEntry); };
  deps.autostart.is_enabled = [] { return autostart::is_enabled(autostart::autostart_dir(), kAutostartEntry); };
  deps.process.release_instance = [instance] {
    if (instance) instance->release();
  };
  deps.process.spawn = [exe](const std::vector<std::string>& argv) { return autostart::spawn(exe, argv); };
  return deps;
}

}  // namespace

Result<std::filesystem::path> reveal_granted_path(App& app, const std::string& path) {
  auto pool = app.state<DbPool>();
  if (!pool) return fail("the database is not open");
  ZELK_TRY(passed, guard_granted_path(*pool, path));
  return std::filesystem::path(*passed);
}

int run_desktop(DesktopOptions options) {
  const std::string identifier(config::kIdentifier);
  auto instance = take_instance(identifier, options.args);
  if (!instance) return 0;

  AppPaths paths = platform::linux_paths::app_paths(identifier);
  auto deps = std::make_shared<plugins::DesktopPluginDeps>(desktop_deps(paths, options.args.at(0), *instance));

  // The page's calls reach the App once it is built; none arrives before the loop runs.
  auto target = std::make_shared<App*>(nullptr);

  // SIGTERM (the desktop session ending, `kill`) quits as the tray's Quit
  // does: the loop ends with 0, then the database and the instance are
  // closed. One that comes while the App is being built waits for it.
  struct Termination {
    std::mutex mutex;
    App* app = nullptr;
    bool requested = false;
  };
  auto term = std::make_shared<Termination>();
  auto quit = [](App& app) { app.post_main([&app] { app.exit(0); }); };
  auto watch = platform::linux_signals::TerminationWatch::start([term, quit] {
    std::lock_guard lock(term->mutex);
    term->requested = true;
    if (term->app) quit(*term->app);
  });
  if (!watch) std::fprintf(stderr, "SIGTERM keeps its default action: %s\n", watch.error().c_str());

  RunOptions run_options;
  run_options.argv = options.args;
  run_options.paths = paths;
  // The window and the tray show the program's own icon; without it (the
  // cache folder cannot be written) the tray says it uses the system's.
  run_options.build_context = [cache = paths.cache_dir] {
    AppContext context = config::app_context();
    if (auto icon = write_app_icon(cache, config::kAppIconSvg))
      context.default_window_icon = icon->string();
    else
      std::fprintf(stderr, "[Zelk] the window icon could not be written: %s\n", icon.error().c_str());
    return context;
  };
  run_options.add_framework_plugins = [deps](AppBuilder& b) { plugins::add_desktop_plugins(b, std::move(*deps)); };
  run_options.make_backend = [&options, paths, target] {
    return options.make_backend(paths, [target](Invocation inv) { (*target)->invoke(std::move(inv)); });
  };
  run_options.make_notifier = options.make_notifier;
  run_options.on_built = [target, term, quit](App& app) {
    *target = &app;
    std::lock_guard lock(term->mutex);
    term->app = &app;
    if (term->requested) quit(app);
  };
  run_options.on_ended = [term](App&) {
    std::lock_guard lock(term->mutex);
    term->app = nullptr;
  };
  int code = run(std::move(run_options));
  if (*instance) (*instance)->release();
  return code;
}

}  // namespace zelk
