#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include "base/db_pool.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/sqlite_damage.h"
#include "commands/recovery.h"
#include "lib/modules.h"
#include "framework/command.h"
#include "lib/setup.h"
#include "lib/window_events.h"
#include "platform/headless/headless.h"
#include "platform/headless/recording_notifier.h"
#include "platform/linux/secret_service.h"
#include "platform/linux/xdg.h"

namespace zelk {

namespace {

// The logging plugin: the page's log records ("plugin:log|log") go to the
// same targets as the native ones.
class LoggingPlugin : public Plugin {
 public:
  std::string_view name() const override { return "log"; }
  bool invoke(App&, std::string_view command, Invocation& inv) override {
    if (command != "log") return false;
    auto level = read_arg<std::uint32_t>(inv.args, "plugin:log|log", "level");
    auto message = read_arg<std::string>(inv.args, "plugin:log|log", "message");
    if (!level) return inv.responder.reject(level.error()), true;
    if (!message) return inv.responder.reject(message.error()), true;
    auto where = read_opt_arg<std::string>(inv.args, "plugin:log|log", "location");
    std::string target = where && *where ? **where : std::string("webview");
    // The page's levels: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
    static constexpr logging::Level kLevels[] = {logging::Level::Trace, logging::Level::Trace, logging::Level::Debug,
                                                 logging::Level::Info, logging::Level::Warn, logging::Level::Error};
    logging::write(kLevels[std::min<std::uint32_t>(*level, 5)], target, *message);
    inv.responder.resolve(json(nullptr));
    return true;
  }
};

struct ContextJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> result;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return nullptr;
}

}  // namespace

AppContext build_context_on_big_stack(const std::function<AppContext()>& build) {
  if (!build) return AppContext{};
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
                 pthread_create(&thread, &attr, &context_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) fatal_error("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

Result<std::unique_ptr<App>> build_app(RunOptions options) {
  AppContext context = build_context_on_big_stack(options.build_context);
  AppPaths paths = options.paths ? *options.paths : platform::linux_paths::app_paths(context.identifier);

  AppBuilder builder;
  // 1. Logging: Info and above to stdout and "<product>.log" in the log folder.
  logging::Config log;
  log.min_level = logging::Level::Info;
  log.to_stdout = options.log_to_stdout;
  if (!paths.log_dir.empty()) log.file = paths.log_dir / (context.product_name + ".log");
  if (auto ok = logging::init(log); !ok) std::fprintf(stderr, "log file unavailable: %s\n", ok.error().c_str());
  builder.plugin(std::make_unique<LoggingPlugin>());
  // 2..10. The framework plugins of the platform.
  if (options.add_framework_plugins) options.add_framework_plugins(builder);

  // The modules' state objects, in the order of the module list: TraySettings,
  // SharedHttpClient, E2eeState, AppLockState, DropAllowlist, FilesWatch,
  // then the later modules' (grant dialog queue, vault lock, network state).
  add_module_states(builder, context);
  // The credential store the key and keychain commands use.
  builder.manage<platform::CredentialStore>(options.make_credential_store ? options.make_credential_store()
                                                                          : platform::make_secret_service_store());
  // The desktop's notification service (one that records in the headless
  // runner and the tests).
  builder.manage<platform::Notifier>(options.make_notifier ? options.make_notifier()
                                                           : std::make_shared<platform::RecordingNotifier>());

  // The callbacks: setup hook, window-event handler, command dispatcher.
  builder.setup(&setup_app);
  builder.on_window_event(&handle_window_event);
  builder.on_tray(&on_tray_icon_event, &on_tray_menu_event);
  builder.invoke_handler([](App& app, Invocation& inv) { return dispatch_command(app, inv, command_table()); });

  auto backend = options.make_backend ? options.make_backend() : std::make_unique<platform::HeadlessBackend>();
  return builder.build(std::move(context), std::move(paths), std::move(backend), std::move(options.argv));
}

void close_database(App& app) {
  auto pool = app.state<DbPool>();
  if (!pool) return;
  if (auto ok = pool->close(); !ok) {
    logging::warn("desktop_lib", "closing the database: {}", ok.error());
    return;
  }
  // Only a process that would have heard of damage (its hook counts SQLite's
  // reports) and heard of none vouches for the file.
  auto check = app.state<DatabaseCheck>();
  if (!check || !sqlite_damage::installed() || sqlite_damage::reports() > check->damage_reports) return;
  if (auto ok = record_clean_close(check->data_dir, pool->path(), check->checked_at_ms); !ok)
    logging::warn("desktop_lib", "recording the clean close: {}", ok.error());
}

int run(RunOptions options) {
  install_terminate_handler();
  auto on_built = std::move(options.on_built);
  auto on_ended = std::move(options.on_ended);
  auto app = build_app(std::move(options));
  if (!app) fatal_error("error while building the application: " + app.error());
  if (on_built) on_built(**app);
  int code = (*app)->run();
  if (on_ended) on_ended(**app);
  // However the end was asked for (the tray's Quit, SIGTERM, the page), the
  // database is checkpointed and closed before the process ends.
  close_database(**app);
  std::fflush(stdout);
  return code;
}

}  // namespace zelk
