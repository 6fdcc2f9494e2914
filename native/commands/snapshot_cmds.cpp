#include "commands/snapshot_cmds.h"

#include "commands/grants.h"
#include "commands/snapshots.h"

namespace zelk {

namespace {

Reply cmd_db_snapshot(CommandCall& c) {
  auto label = c.arg<std::string>("label");
  if (!label) return fail(label.error());
  auto dir = c.app.app_data_dir();
  if (!dir) return fail(dir.error());
  auto pool = command_pool(c);
  if (!pool) return fail(pool.error());
  auto path = create_backup(**pool, *dir, *label);
  if (!path) return fail(path.error());
  return Answer(json(*path));
}

Reply cmd_db_snapshot_list(CommandCall& c) {
  auto dir = c.app.app_data_dir();
  if (!dir) return fail(dir.error());
  json snapshots = json::array();
  for (const auto& e : list_backups(*dir)) snapshots.push_back(to_json(e));
  auto pending = read_restore_marker(*dir);
  return Answer(json{{"activeDir", to_json(backup_dir(*dir))},
                     {"defaultDir", default_backup_dir(*dir).string()},
                     {"pendingRestore", pending ? json(*pending) : json(nullptr)},
                     {"snapshots", std::move(snapshots)}});
}

Reply cmd_db_snapshot_set_dir(CommandCall& c) {
  auto target = c.opt<std::string>("dir");
  if (!target) return fail(target.error());
  auto dir = c.app.app_data_dir();
  if (!dir) return fail(dir.error());
  auto info = set_backup_dir(*dir, *target);
  if (!info) return fail(info.error());
  return Answer(to_json(*info));
}

Reply cmd_db_snapshot_restore(CommandCall& c) {
  auto path = c.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto dir = c.app.app_data_dir();
  if (!dir) return fail(dir.error());
  auto resolved = resolve_backup_path(*dir, *path);
  if (!resolved) return fail(resolved.error());
  if (auto v = verify_backup_file(*resolved); !v) return fail(v.error());
  auto pool = command_pool(c);
  if (!pool) return fail(pool.error());
  if (auto safety = create_backup(**pool, *dir, kPreRestoreLabel); !safety) return fail(safety.error());
  if (auto s = schedule_restore(*dir, *path); !s) return fail(s.error());
  return Answer(json(nullptr));
}

Reply cmd_db_snapshot_delete(CommandCall& c) {
  auto path = c.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto dir = c.app.app_data_dir();
  if (!dir) return fail(dir.error());
  if (auto s = delete_backup(*dir, *path); !s) return fail(s.error());
  return Answer(json(nullptr));
}

Reply cmd_db_snapshot_cancel_restore(CommandCall& c) {
  auto dir = c.app.app_data_dir();
  if (!dir) return fail(dir.error());
  clear_restore_marker(*dir);
  return Answer(json(nullptr));
}

}  // namespace

void register_snapshot_commands(CommandTable& t) {
  t.add({"db_snapshot", RunMode::Blocking, cmd_db_snapshot});
  t.add({"db_snapshot_list", RunMode::Task, cmd_db_snapshot_list});
  t.add({"db_snapshot_set_dir", RunMode::Task, cmd_db_snapshot_set_dir});
  t.add({"db_snapshot_restore", RunMode::Blocking, cmd_db_snapshot_restore});
  t.add({"db_snapshot_delete", RunMode::Task, cmd_db_snapshot_delete});
  t.add({"db_snapshot_cancel_restore", RunMode::Task, cmd_db_snapshot_cancel_restore});
}

}  // namespace zelk
