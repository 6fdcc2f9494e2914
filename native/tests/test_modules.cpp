// The module list: every command with its run mode and module against the
// committed list, and the setup sequence walked phase by phase in the order
// start-up depends on.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/modules.h"
#include "lib/setup.h"

using namespace zelk;

TEST(Modules, CommandListMatchesTheCommittedList) {
  const std::string golden_path = std::string(ZELK_SOURCE_DIR) + "/native/tests/golden/commands.txt";
  std::ifstream in(golden_path);
  ASSERT_TRUE(in) << golden_path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(command_list_text(), golden.str())
      << "the commands changed: check the difference, then refresh the list with\n"
         "  build/bin/zelk-commands --list > native/tests/golden/commands.txt";
}

TEST(Modules, EveryListedCommandIsInTheTable) {
  std::size_t listed = 0;
  for (const Module* m : modules())
    for (const auto& spec : m->commands) {
      ++listed;
      const CommandSpec* found = command_table().find(spec.name);
      ASSERT_NE(found, nullptr) << spec.name;
      EXPECT_EQ(found->mode, spec.mode) << spec.name;
    }
  EXPECT_EQ(command_table().size(), listed);
}

TEST(Modules, SetupStepsRunInTheirOrder) {
  // The crash marker before the leftovers and a scheduled restore, the
  // restore and an interrupted update before the first connection, the
  // safety backup before the core schema, the tables before the half-done
  // plugin changes and the start-up rows, the pool registered before the
  // shell steps, the tray last.
  const std::vector<std::string_view> expected = {"database path",
                                                  "crash marker",
                                                  "leftovers",
                                                  "pending restore",
                                                  "finish update",
                                                  "database check",
                                                  "connection pool",
                                                  "pre-upgrade backup",
                                                  "core schema",
                                                  "plugin_trust",
                                                  "path grants",
                                                  "reminder_log",
                                                  "interrupted plugin changes",
                                                  "plugin table prefixes",
                                                  "start-up rows",
                                                  "workspace id",
                                                  "plugin SQL schema cache",
                                                  "register pool",
                                                  "autostart launch",
                                                  "deep links",
                                                  "reminder scheduler",
                                                  "full-text dirty set",
                                                  "tray"};
  std::vector<std::string_view> names;
  for (const auto& step : setup_steps()) names.push_back(step.name);
  EXPECT_EQ(names, expected);
}
