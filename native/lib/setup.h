// The setup sequence: the one routine that prepares the program's data on the
// event-loop thread before any command that needs the database is answered.
// It walks the module list (lib/modules.h) phase by phase over a shared
// SetupContext; a step that answers an error ends the setup (the framework
// makes it fatal), the others log their own failures and answer success.
// The database steps are the exception: when one fails, the others are held
// back, the rest of the start runs, and DatabaseRecovery (commands/recovery.h)
// keeps the problem for the recovery screen, whose choice runs them again.
#pragma once
#include <vector>

#include "commands/app_meta.h"
#include "commands/common/module.h"
#include "framework/app.h"

namespace zelk {

// The steps in the order they run: every phase in turn, and within a phase
// the modules in the order of the list.
std::vector<SetupStep> setup_steps();

// The setup hook installed by run(): every step of setup_steps() in order.
Status setup_app(App& app);

}  // namespace zelk
