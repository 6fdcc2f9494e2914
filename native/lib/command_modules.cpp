#include "lib/command_modules.h"

namespace zelk {

// One declaration and one list entry per module, kept in the same order.
// (Modules: launch, tray, crash marker, then the data, key, file, plugin,
// network and reminder modules as they are built.)

std::vector<RegisterCommands> command_modules() {
  return {
  };
}

}  // namespace zelk
