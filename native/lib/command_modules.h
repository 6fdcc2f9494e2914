// The list of command modules. Each module defines its
// register_<module>_commands(CommandTable&) in native/commands/; add one line
// to the list below when a module arrives.
#pragma once
#include <vector>

#include "framework/command.h"

namespace zelk {

using RegisterCommands = void (*)(CommandTable&);

std::vector<RegisterCommands> command_modules();

// The table of every command the program has (command_table.cpp).
const CommandTable& command_table();

}  // namespace zelk
