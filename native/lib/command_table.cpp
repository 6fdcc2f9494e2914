// Every command module's rows, gathered once into the program's command table.
#include "framework/command.h"
#include "lib/command_modules.h"

namespace zelk {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    for (auto reg : command_modules()) reg(t);
    return t;
  }();
  return table;
}

}  // namespace zelk
