// The files and folders one plugin was given, as a confinement of a single
// call. The grants themselves belong to the program (the file library, the
// pickers and every plugin share them); a call that names its scope with the
// optional argument "within" ([{path, dir}], the plugin's own list) is also
// refused when the path, made canonical, is none of those files and lies
// below none of those folders. So a link inside a folder given to one plugin
// never leads that plugin to a file granted to the program for another use.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/command.h"

namespace zelk {

struct ScopeRoot {
  std::string path;
  bool dir = false;
};
// No scope (the argument absent or null): the grants alone decide.
using CallScope = std::optional<std::vector<ScopeRoot>>;

// Reads "within": null or absent, or a list of {path: text, dir: boolean}
// (at most kScopeRootsMax entries), each root made canonical once here (one
// that cannot be counts for nothing).
Result<CallScope> read_call_scope(CommandCall& c);
inline constexpr std::size_t kScopeRootsMax = 500;

// Whether `canonical` (a canonical path) is a root's file, or a folder root
// or lies below one; the roots are canonical (as read_call_scope gives them).
// Compares only: no file is looked at.
bool in_scope(std::string_view canonical, const std::vector<ScopeRoot>& roots);

// The canonical form of `path` (which may not exist yet: its nearest existing
// ancestor, made canonical, and the names missing below it) checked against
// the scope; answers "path_not_granted:" and the path as given when outside.
Status check_call_scope(const CallScope& scope, std::string_view path);

}  // namespace zelk
