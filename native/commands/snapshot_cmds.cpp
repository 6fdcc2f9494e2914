// The backup commands (take, list, delete, choose the folder, schedule and
// cancel a restore) and the backups' start-up steps.
#include "commands/common/module.h"
#include "commands/grants.h"
#include "commands/snapshots.h"
#include "base/log.h"

namespace zelk {

namespace {

constexpr std::string_view kTarget = "desktop_lib::commands::snapshots";

Reply cmd_db_snapshot(CommandCall& c) {
  ZELK_TRY(label, c.arg<std::string>("label"));
  ZELK_TRY(dir, c.app.app_data_dir());
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(path, create_backup(**pool, *dir, *label));
  return Answer(json(*path));
}

Reply cmd_db_snapshot_list(CommandCall& c) {
  ZELK_TRY(dir, c.app.app_data_dir());
  json snapshots = json::array();
  for (const auto& e : list_backups(*dir)) snapshots.push_back(to_json(e));
  auto pending = read_restore_marker(*dir);
  // The listing is a map: its members and those of the folder it names sorted.
  return Answer(json{{"activeDir", json(to_json(backup_dir(*dir)))},
                     {"defaultDir", default_backup_dir(*dir).string()},
                     {"pendingRestore", pending ? json(*pending) : json(nullptr)},
                     {"snapshots", std::move(snapshots)}});
}

Reply cmd_db_snapshot_set_dir(CommandCall& c) {
  ZELK_TRY(target, c.opt<std::string>("dir"));
  ZELK_TRY(dir, c.app.app_data_dir());
  ZELK_TRY(info, set_backup_dir(*dir, *target));
  return Answer::ordered(to_json(*info));
}

Reply cmd_db_snapshot_restore(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(dir, c.app.app_data_dir());
  ZELK_TRY(resolved, resolve_backup_path(*dir, *path));
  ZELK_CHECK(verify_backup_file(*resolved));
  ZELK_TRY(pool, command_pool(c));
  auto safety = create_backup(**pool, *dir, kPreRestoreLabel);
  // A damaged database cannot be copied; the restore then keeps it whole in
  // the damaged folder instead of replacing it, so it still needs no copy.
  bool move_aside = false;
  if (!safety) {
    if (!safety.error().starts_with(kDamagedBackupText)) return fail(safety.error());
    logging::warn(kTarget, "[N-05] Không chụp được DB hỏng trước khi khôi phục, DB sẽ được giữ lại: {}", safety.error());
    move_aside = true;
  }
  ZELK_CHECK(schedule_restore(*dir, *path, move_aside));
  return Answer(json(nullptr));
}

Reply cmd_db_snapshot_delete(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(dir, c.app.app_data_dir());
  ZELK_CHECK(delete_backup(*dir, *path));
  return Answer(json(nullptr));
}

Reply cmd_db_snapshot_cancel_restore(CommandCall& c) {
  ZELK_TRY(dir, c.app.app_data_dir());
  clear_restore_marker(*dir);
  return Answer(json(nullptr));
}

}  // namespace

namespace {

constexpr std::string_view kSetupTarget = "desktop_lib";

// Applies a restore scheduled in the previous run, before any connection exists.
Status step_pending_restore(SetupContext& c) {
  RestoreResult r = apply_pending_restore(c.data_dir, c.db_path);
  switch (r.kind) {
    case RestoreResult::Kind::NothingPending: c.restore = RestoreOutcome::NothingPending; break;
    case RestoreResult::Kind::Restored:
      c.restore = RestoreOutcome::Restored;
      logging::warn(kSetupTarget, "[N-05] Đã khôi phục zelk.db từ {}", r.text);
      break;
    case RestoreResult::Kind::Failed:
      c.restore = RestoreOutcome::Failed;
      logging::error(kSetupTarget, "[N-05] Khôi phục bản sao lưu thất bại, giữ DB hiện tại: {}", r.text);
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
    logging::info(kSetupTarget, "[N-05] Chụp trước khi chạy bản {} (từ {}): {}", c.version, *previous, *path);
  else
    logging::error(kSetupTarget, "[N-05] Không chụp được DB trước khi nâng cấp: {}", path.error());
  return {};
}

}  // namespace

const Module& snapshots_module() {
  static const Module module{
      "snapshots",
      {
        {"db_snapshot", RunMode::Blocking, cmd_db_snapshot},
        {"db_snapshot_list", RunMode::Task, cmd_db_snapshot_list},
        {"db_snapshot_set_dir", RunMode::Task, cmd_db_snapshot_set_dir},
        {"db_snapshot_restore", RunMode::Blocking, cmd_db_snapshot_restore},
        {"db_snapshot_delete", RunMode::Task, cmd_db_snapshot_delete},
        {"db_snapshot_cancel_restore", RunMode::Task, cmd_db_snapshot_cancel_restore},
      },
      nullptr,
      {{"pending restore", SetupPhase::BeforeOpen, step_pending_restore},
       {"pre-upgrade backup", SetupPhase::Upgrade, step_pre_upgrade_backup}}};
  return module;
}

}  // namespace zelk
