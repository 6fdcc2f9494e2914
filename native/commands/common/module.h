// A module: one concern of the program as start-up sees it. Its descriptor
// names its commands (with their run modes), the state objects it registers
// when the App is built, and its steps of the setup sequence. The program's
// modules are listed once, in order, in lib/modules.cpp; the command table,
// the builder and the setup sequence all walk that list.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db_pool.h"
#include "base/result.h"
#include "framework/app.h"
#include "framework/command.h"

namespace zelk {

// What the pending-restore step found; the start-up rows of app_meta record it.
enum class RestoreOutcome { NothingPending, Restored, Failed };

// Why the database steps of a start cannot run; the window then opens on the
// recovery screen. A damaged database (it cannot be read, or fails its
// check) or a lost one (missing or emptied where a workspace was) can be
// restored from a backup or started fresh; an unavailable one (a full disk,
// a folder without write access) is tried again once the cause is gone.
struct DatabaseProblem {
  enum class Kind { Damaged, Missing, Unavailable } kind = Kind::Unavailable;
  std::string detail;
  bool operator==(const DatabaseProblem&) const = default;
};

// What the setup steps share while the sequence runs on the event-loop thread.
struct SetupContext {
  App& app;
  std::filesystem::path data_dir;
  std::filesystem::path db_path;
  std::string version;  // the running package version
  std::shared_ptr<DbPool> pool;
  RestoreOutcome restore = RestoreOutcome::NothingPending;
  std::string restore_text;  // the restored backup's name, or the restore's error
  // Set by the step that found the database unusable (a database step that
  // fails without setting it is taken as an unavailable database).
  std::optional<DatabaseProblem> problem;
  // The user chose a new workspace on the recovery screen.
  bool fresh_start = false;
};

// The setup sequence runs phase by phase; within a phase, the steps of the
// modules in the order of the module list.
enum class SetupPhase {
  Paths,       // the data folder and the database's path
  BeforeOpen,  // before any connection exists (crash marker, a scheduled restore)
  Open,        // the connection pool
  Upgrade,     // the safety backup, then the core schema
  Tables,      // the tables the modules create for themselves
  Recover,     // work a killed run left half done, once every table exists
  Rows,        // the start-up rows
  Register,    // the pool becomes state: commands that need it can run
  Shell,       // window, deep links, tray and the other start-up work
};

// The phases from Open to Register work on the database: when one of their
// steps fails, the others are held back and the start goes on to the
// recovery screen, which runs them again.
constexpr bool is_database_phase(SetupPhase p) { return p >= SetupPhase::Open && p <= SetupPhase::Register; }

// A step that answers an error ends the setup (the framework makes it
// fatal), except in the database phases, where it opens the recovery screen;
// the others log their own failures and answer success.
struct SetupStep {
  std::string_view name;
  SetupPhase phase;
  Status (*run)(SetupContext&);
};

struct Module {
  std::string_view name;
  std::vector<CommandSpec> commands;
  // Registers the module's state objects on the builder, given the program's
  // context (none: no state).
  void (*add_states)(AppBuilder&, const AppContext&) = nullptr;
  std::vector<SetupStep> setup;
};

}  // namespace zelk
