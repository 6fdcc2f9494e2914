#include "lib/setup.h"

#include "base/log.h"
#include "commands/recovery.h"
#include "lib/modules.h"

namespace zelk {

namespace {

constexpr std::string_view kTarget = "desktop_lib";

constexpr SetupPhase kPhases[] = {SetupPhase::Paths,    SetupPhase::BeforeOpen, SetupPhase::Open,
                                  SetupPhase::Upgrade,  SetupPhase::Tables,     SetupPhase::Recover,
                                  SetupPhase::Rows,     SetupPhase::Register,   SetupPhase::Shell};

}  // namespace

std::vector<SetupStep> setup_steps() {
  std::vector<SetupStep> steps;
  for (SetupPhase phase : kPhases)
    for (const Module* m : modules())
      for (const auto& step : m->setup)
        if (step.phase == phase) steps.push_back(step);
  return steps;
}

namespace {

// Runs the database steps in order; the first failure stops them, closes
// what they opened and answers the problem (none: every step ran).
std::optional<DatabaseProblem> run_database_steps(SetupContext& c, const std::vector<SetupStep>& steps) {
  c.problem.reset();
  for (const auto& step : steps) {
    if (auto ok = step.run(c); !ok) {
      DatabaseProblem problem = c.problem.value_or(DatabaseProblem{DatabaseProblem::Kind::Unavailable, ok.error()});
      if (c.pool) {
        (void)c.pool->close();
        c.pool.reset();
      }
      logging::error(kTarget, "[N-05] zelk.db không dùng được ({}: {}), mở màn hình khôi phục", step.name,
                     problem.detail);
      c.problem = problem;
      return problem;
    }
  }
  return std::nullopt;
}

}  // namespace

Status setup_app(App& app) {
  auto ctx = std::make_shared<SetupContext>(SetupContext{app, {}, {}, {}, nullptr});
  const auto steps = setup_steps();
  std::vector<SetupStep> database;
  for (const auto& step : steps)
    if (is_database_phase(step.phase)) database.push_back(step);
  bool database_tried = false;
  for (const auto& step : steps) {
    if (is_database_phase(step.phase)) {
      if (database_tried) continue;
      database_tried = true;
      // A database that cannot be used does not end the start: the window
      // opens on the recovery screen, whose choice runs these steps again.
      if (auto problem = run_database_steps(*ctx, database)) {
        app.states().manage<DatabaseRecovery>(std::make_shared<DatabaseRecovery>(
            *problem, ctx->data_dir, ctx->db_path, [ctx, database](const RecoveryChoice& choice) {
              if (choice.restore != RestoreOutcome::NothingPending) {
                ctx->restore = choice.restore;
                ctx->restore_text = choice.restore_text;
              }
              ctx->fresh_start = choice.fresh;
              return run_database_steps(*ctx, database);
            }));
      }
      continue;
    }
    if (auto ok = step.run(*ctx); !ok) return ok;
  }
  return {};
}

}  // namespace zelk
