// The program's modules, in one ordered list: the command table, the App's
// state objects and the setup sequence are all made from it. A new concern
// defines its descriptor (commands/common/module.h) in its own files and
// adds one line to the list in modules.cpp.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "commands/common/module.h"
#include "framework/command.h"

namespace zelk {

const std::vector<const Module*>& modules();

// The table of every command the program has, gathered once from the list.
const CommandTable& command_table();

// Registers every module's state objects, in the order of the list, given
// the program's context.
void add_module_states(AppBuilder& builder, const AppContext& context);

// One line per command, in the order of the list: "<name> <run mode>
// <module>" with the run mode as main, task or blocking (what
// `zelk-commands --list` prints).
std::string command_list_text();

std::string_view run_mode_name(RunMode mode);

}  // namespace zelk
