// The permission set of the framework's plugin commands, as data: the
// granted commands (each for the window "main", from our own pages), and the
// static scopes of the `fs` and `opener` plugins. One checker reads it. The
// program's own commands are not in the set and pass without a lookup.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace zelk::config {

struct Grant {
  bool local_only = true;                         // only pages served from the embedded files
  std::vector<std::string> window_patterns{"main"};  // glob patterns of window labels
};

struct ScopeEntry {
  std::string kind;     // "path" or "url"
  std::string pattern;  // "$APPCACHE/**", "https://*"
};

struct PermissionSet {
  std::map<std::string, Grant, std::less<>> granted;  // full command name -> grant
  std::map<std::string, std::vector<ScopeEntry>, std::less<>> plugin_scopes;
};

// The set as built into the program.
const PermissionSet& permission_set();

// "Command {} not allowed by ACL" unless `full_command` is granted for a page
// of ours in window `window`. Names not beginning with "plugin:" pass.
Status check_permission(const PermissionSet& set, std::string_view full_command, std::string_view window,
                        bool local = true);

// '*' matches any run of characters (also none); everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zelk::config
