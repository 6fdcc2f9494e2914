// The setup sequence: the one routine that prepares the program's data on the
// event-loop thread before any command that needs the database is answered.
// It is a list of steps run in order over a shared SetupContext; a step that
// answers an error ends the setup (the framework makes it fatal), the others
// log their own failures and answer success.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "base/db_pool.h"

namespace zelk {

// What the pending-restore step found; the start-up rows of app_meta record it.
enum class RestoreOutcome { NothingPending, Restored, Failed };

struct SetupContext {
  App& app;
  std::filesystem::path data_dir;
  std::filesystem::path db_path;
  std::string version;  // the running package version
  std::shared_ptr<DbPool> pool;
  RestoreOutcome restore = RestoreOutcome::NothingPending;
  std::string restore_text;  // the restored backup's name, or the restore's error
};

struct SetupStep {
  std::string_view name;
  Status (*run)(SetupContext&);
};

// The steps in the order they run (setup.cpp). A module that brings a new
// start-up step adds one row at its place there.
const std::vector<SetupStep>& setup_steps();

// The setup hook installed by run(): every step of setup_steps() in order.
Status setup_app(App& app);

// The value of backup/last_restore: compact JSON, keys in alphabetical order.
std::string last_restore_json(RestoreOutcome outcome, std::string_view text, std::int64_t unix_seconds);

// The start-up rows of app_meta (failed writes are ignored).
void write_startup_rows(DbPool& pool, std::string_view version, RestoreOutcome outcome, std::string_view text,
                        std::int64_t unix_seconds);

// Runs `sql` on a connection of its own, for the tables the setup creates
// for other modules; answers the pool's or the statement's error.
Status create_table(DbPool& pool, std::string_view sql);

}  // namespace zelk
