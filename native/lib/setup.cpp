#include "lib/setup.h"

#include "base/log.h"
#include "commands/core_schema.h"
#include "lib/modules.h"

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

constexpr SetupPhase kPhases[] = {SetupPhase::Paths,    SetupPhase::BeforeOpen, SetupPhase::Open,
                                  SetupPhase::Upgrade,  SetupPhase::Tables,     SetupPhase::Recover,
                                  SetupPhase::Rows,     SetupPhase::Register,   SetupPhase::Shell};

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

std::vector<SetupStep> setup_steps() {
  std::vector<SetupStep> steps;
  for (SetupPhase phase : kPhases)
    for (const Module* m : modules())
      for (const auto& step : m->setup)
        if (step.phase == phase) steps.push_back(step);
  return steps;
}

Status setup_app(App& app) {
  SetupContext ctx{app, {}, {}, {}, nullptr};
  for (const auto& step : setup_steps()) {
    if (auto ok = step.run(ctx); !ok) return ok;
  }
  return {};
}

}  // namespace zelk
