// The backup commands: take, list, delete, choose the folder, schedule and
// cancel a restore.
#pragma once
#include "framework/command.h"

namespace zelk {

void register_snapshot_commands(CommandTable& t);

}  // namespace zelk
