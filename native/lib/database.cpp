// The start-up module of the database itself: its folder and path, the
// connection pool, the core schema, the reminders' log table and the pool's
// registration as state. It sits in the module list (lib/modules.cpp) like
// every other module.
#include <filesystem>

#include "base/db_pool.h"
#include "base/log.h"
#include "commands/common/module.h"
#include "commands/core_schema.h"
#include "framework/app.h"

namespace zelk {

namespace {

constexpr std::string_view kTarget = "desktop_lib";

Status step_database_path(SetupContext& c) {
  ZELK_TRY(dir, c.app.app_data_dir());
  std::error_code ec;
  // A failure here surfaces when the pool cannot open the file.
  std::filesystem::create_directories(*dir, ec);
  c.data_dir = *dir;
  c.db_path = *dir / "zelk.db";
  c.version = c.app.context().version;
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
    ZELK_TRY(conn, c.pool->get());
    return create_core_schema(conn->get());
  }();
  if (!ok) logging::error(kTarget, "Không khởi tạo được database schema: {}", ok.error());
  return ok;
}

Status step_reminder_log(SetupContext& c) {
  if (auto ok = create_table(*c.pool, kReminderLogTable); !ok)
    logging::error(kTarget, "Không tạo được bảng reminder_log: {}", ok.error());
  return {};
}

Status step_register_pool(SetupContext& c) {
  c.app.states().manage<DbPool>(c.pool);
  return {};
}

}  // namespace

const Module& database_module() {
  static const Module module{"database",
                             {},
                             nullptr,
                             {{"database path", SetupPhase::Paths, step_database_path},
                              {"connection pool", SetupPhase::Open, step_open_pool},
                              {"core schema", SetupPhase::Upgrade, step_core_schema},
                              {"reminder_log", SetupPhase::Tables, step_reminder_log},
                              {"register pool", SetupPhase::Register, step_register_pool}}};
  return module;
}

}  // namespace zelk
