// The permission set of the framework's plugin commands, as data: the
// granted commands (each for the window "main", from our own pages), and the
// static scopes of the `fs` and `opener` plugins. The checker that reads it
// is the framework's (framework/acl.h).
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.h"

namespace zelk::config {

using acl::Grant;
using acl::PermissionSet;
using acl::ScopeEntry;

// The set as built into the program.
const PermissionSet& permission_set();

}  // namespace zelk::config
