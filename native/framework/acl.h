// The permission checker of the framework's plugin commands: a set of
// granted commands (each for some windows, from our own pages or not) and the
// static scopes of plugins, and the one check every "plugin:" call passes.
// The program's own commands are not in the set and pass without a lookup.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelk::acl {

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

// "Command {} not allowed by ACL" unless `full_command` is granted for a page
// of ours in window `window`. Names not beginning with "plugin:" pass.
Status check_permission(const PermissionSet& set, std::string_view full_command, std::string_view window,
                        bool local = true);

// '*' matches any run of characters (also none); everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zelk::acl
