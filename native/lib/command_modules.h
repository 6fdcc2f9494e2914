// The list of command modules. Each module defines its
// register_<module>_commands(CommandTable&) in native/commands/; add one line
// to the list below when a module arrives.
#pragma once
#include <vector>

#include "lib/dispatch.h"

namespace zelk {

using RegisterCommands = void (*)(CommandTable&);

std::vector<RegisterCommands> command_modules();

}  // namespace zelk
