/*
 * Decides whether a call from the page may reach a framework plugin: an exact lookup of the full
 * command name, then a glob match of the window label.
 */
#include "framework/acl.h"

#include <fmt/format.h>

namespace zelk::acl {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, never
  // exponential whatever the input.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and matching resumes after it. For "*ab" on "aab"
      // the star first takes nothing, fails at the second "a", then takes one "a" and matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Status check_permission(const PermissionSet& set, std::string_view full_command, std::string_view window, bool local) {
  if (!full_command.starts_with("plugin:")) return {};
  auto it = set.granted.find(full_command);
  if (it != set.granted.end() && (local || !it->second.local_only)) {
    for (const auto& pattern : it->second.window_patterns)
      if (glob_match(pattern, window)) return {};
  }
  return fail(fmt::format("Command {} not allowed by ACL", full_command));
}

}  // namespace zelk::acl
