// The plugin platform's commands: inspection, installation, code bundles,
// the update check, development updates and rollback, and the registry.
#pragma once
#include <string>
#include <vector>

namespace zelk {

class CommandTable;

#ifdef ZELK_TEST_HOOKS
// Test builds only: when registered as state, the installer trusts these
// maker keys instead of the compiled-in list.
struct MakerKeysOverride {
  std::vector<std::string> keys;
};
#endif

}  // namespace zelk
