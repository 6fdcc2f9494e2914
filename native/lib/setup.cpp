#include "lib/setup.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "commands/app_meta.h"
#include "commands/grants.h"
#include "commands/fts_dirty.h"
#include "commands/launch.h"
#include "commands/leftovers.h"
#include "commands/plugin_engine/plugin_swap.h"
#include "commands/snapshots.h"
#include "commands/tray.h"
#include "commands/crash_marker.h"
#include "lib/window_events.h"
#include "base/log.h"
#include "commands/core_schema.h"
#include "base/sqlite.h"

namespace zelk {

namespace {

constexpr std::string_view kTarget = "desktop_lib";

Status step_database_path(SetupContext& c) {
  auto dir = c.app.app_data_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // A failure here surfaces when the pool cannot open the file.
  std::filesystem::create_directories(*dir, ec);
  c.data_dir = *dir;
  c.db_path = *dir / "zelk.db";
  c.version = c.app.context().version;
  return {};
}

Status step_crash_marker(SetupContext& c) {
  install_crash_marker(c.db_path.parent_path());
  return {};
}

// Removes the temporary files and broken copies a killed run left.
Status step_leftovers(SetupContext& c) {
  if (auto n = remove_start_leftovers(c.data_dir)) logging::info(kTarget, "removed {} leftovers of an earlier run", n);
  return {};
}

// Finishes or undoes plugin installations, updates and rollbacks that a
// killed run left half done, before any plugin is read.
Status step_plugin_changes(SetupContext& c) {
  plugins::finish_interrupted_plugin_changes(c.data_dir / "plugins", *c.pool);
  return {};
}

// Applies a restore scheduled in the previous run, before any connection exists.
Status step_pending_restore(SetupContext& c) {
  RestoreResult r = apply_pending_restore(c.data_dir, c.db_path);
  switch (r.kind) {
    case RestoreResult::Kind::NothingPending: c.restore = RestoreOutcome::NothingPending; break;
    case RestoreResult::Kind::Restored:
      c.restore = RestoreOutcome::Restored;
      logging::warn(kTarget, "[N-05] Đã khôi phục zelk.db từ {}", r.text);
      break;
    case RestoreResult::Kind::Failed:
      c.restore = RestoreOutcome::Failed;
      logging::error(kTarget, "[N-05] Khôi phục bản sao lưu thất bại, giữ DB hiện tại: {}", r.text);
      break;
  }
  c.restore_text = std::move(r.text);
  return {};
}

// A safety backup before a new version first touches the data (not right
// after a restore: that database is a backup already).
Status step_pre_upgrade_backup(SetupContext& c) {
  if (c.restore == RestoreOutcome::Restored) return {};
  auto conn = c.pool->get();
  if (!conn) return {};
  auto previous = needs_pre_upgrade_backup(conn->get());
  if (!previous || *previous == c.version) return {};
  auto path = create_backup(conn->get(), c.data_dir, "cap-nhat-" + c.version);
  if (path)
    logging::info(kTarget, "[N-05] Chụp trước khi chạy bản {} (từ {}): {}", c.version, *previous, *path);
  else
    logging::error(kTarget, "[N-05] Không chụp được DB trước khi nâng cấp: {}", path.error());
  return {};
}

Status step_open_pool(SetupContext& c) {
  DbPoolOptions options;
  if (auto custom = c.app.state<DbPoolOptions>()) options = *custom;
  auto pool = DbPool::open(c.db_path, options);
  if (!pool) {
    logging::error(kTarget, "Không tạo được connection pool tại {}: {}", c.db_path.string(), pool.error());
    return fail(pool.error());
  }
  c.pool = *pool;
  return {};
}

Status step_core_schema(SetupContext& c) {
  Status ok = [&]() -> Status {
    auto conn = c.pool->get();
    if (!conn) return fail(conn.error());
    return create_core_schema(conn->get());
  }();
  if (!ok) logging::error(kTarget, "Không khởi tạo được database schema: {}", ok.error());
  return ok;
}

Status step_plugin_trust(SetupContext& c) {
  if (auto ok = create_table(*c.pool, kPluginTrustTable); !ok)
    logging::error(kTarget, "Không tạo được bảng plugin_trust: {}", ok.error());
  return {};
}

// Creates path_grants and runs its one-time backfill; never stops start-up.
Status step_path_grants(SetupContext& c) {
  if (auto n = init_path_grants(*c.pool); !n) logging::warn(kTarget, "Backfill path grants thất bại: {}", n.error());
  return {};
}

Status step_reminder_log(SetupContext& c) {
  if (auto ok = create_table(*c.pool, kReminderLogTable); !ok)
    logging::error(kTarget, "Không tạo được bảng reminder_log: {}", ok.error());
  return {};
}

Status step_startup_rows(SetupContext& c) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  write_startup_rows(*c.pool, c.version, c.restore, c.restore_text, std::max<std::int64_t>(0, now.count()));
  return {};
}

Status step_register_pool(SetupContext& c) {
  c.app.states().manage<DbPool>(c.pool);
  return {};
}

Status step_autostart(SetupContext& c) {
  apply_autostart_launch(c.app);
  return {};
}

Status step_deep_links(SetupContext& c) {
  c.app.listen(kDeepLinkEvent, &on_deep_link_url);
  return {};
}

Status step_fts_dirty(SetupContext& c) {
  c.app.states().emplace<FtsDirtyState>();
  return {};
}

Status step_tray(SetupContext& c) { return build_tray(c.app); }

}  // namespace

const std::vector<SetupStep>& setup_steps() {
  static const std::vector<SetupStep> steps = {
      {"database path", step_database_path},
      {"crash marker", step_crash_marker},
      {"leftovers", step_leftovers},
      {"pending restore", step_pending_restore},
      {"connection pool", step_open_pool},
      {"pre-upgrade backup", step_pre_upgrade_backup},
      {"core schema", step_core_schema},
      {"plugin_trust", step_plugin_trust},
      {"path grants", step_path_grants},
      {"reminder_log", step_reminder_log},
      {"interrupted plugin changes", step_plugin_changes},
      {"start-up rows", step_startup_rows},
      {"register pool", step_register_pool},
      {"autostart launch", step_autostart},
      {"deep links", step_deep_links},
      // (reminder scheduler task)
      {"full-text dirty set", step_fts_dirty},
      {"tray", step_tray},
  };
  return steps;
}

Status setup_app(App& app) {
  SetupContext ctx{app, {}, {}, {}, nullptr};
  for (const auto& step : setup_steps()) {
    if (auto ok = step.run(ctx); !ok) return ok;
  }
  return {};
}

std::string last_restore_json(RestoreOutcome outcome, std::string_view text, std::int64_t unix_seconds) {
  // nlohmann's object keeps keys sorted, and dump() without indent is compact.
  nlohmann::json v = {{"at", unix_seconds}, {"ok", outcome == RestoreOutcome::Restored}};
  v[outcome == RestoreOutcome::Restored ? "name" : "error"] = std::string(text);
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_startup_rows(DbPool& pool, std::string_view version, RestoreOutcome outcome, std::string_view text,
                        std::int64_t unix_seconds) {
  (void)app_meta_write(pool, "app", "last_run_version", version);
  if (outcome == RestoreOutcome::Restored) (void)app_meta_write(pool, "sync", "paused", "restore");
  if (outcome != RestoreOutcome::NothingPending)
    (void)app_meta_write(pool, "backup", "last_restore", last_restore_json(outcome, text, unix_seconds));
}

Status create_table(DbPool& pool, std::string_view sql) {
  auto conn = pool.get();
  if (!conn) return fail(conn.error());
  return sql::exec(conn->get(), sql);
}

}  // namespace zelk
