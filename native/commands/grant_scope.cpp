// The confinement of one call to the files and folders a plugin was given.
#include "commands/grant_scope.h"

#include "commands/common/path_parts.h"
#include "commands/grants.h"
#include "framework/ipc.h"

namespace zelk {

namespace {

// The canonical form of a path that may not exist yet.
Result<std::string> canonical_or_planned(std::string_view path) {
  ZELK_TRY(split, split_existing_ancestor(path));
  PathParts p = split_path(split->ancestor);
  for (auto& n : split->missing) p.names.push_back(std::move(n));
  return join_path(p);
}

}  // namespace

Result<CallScope> read_call_scope(CommandCall& c) {
  ZELK_TRY(given, c.opt<json>("within"));
  if (!*given || (*given)->is_null()) return CallScope{};
  const json& list = **given;
  const auto bad = [&](std::string why) { return fail(invalid_args_error(c.name, "within", why)); };
  if (!list.is_array()) return bad("expected a list of {path, dir}");
  if (list.size() > kScopeRootsMax) return bad("too many entries");
  std::vector<ScopeRoot> roots;
  for (const auto& e : list) {
    if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) return bad("each entry needs a text `path`");
    const bool dir = e.contains("dir") && e["dir"].is_boolean() && e["dir"].get<bool>();
    if (auto base = canonical_or_planned(e["path"].get<std::string>())) roots.push_back({std::move(*base), dir});
  }
  return CallScope{std::move(roots)};
}

bool in_scope(std::string_view canonical, const std::vector<ScopeRoot>& roots) {
  const PathParts target = split_path(canonical);
  for (const auto& root : roots) {
    const PathParts b = split_path(root.path);
    // A file root is that file alone; a folder root holds what lies below it.
    if (root.dir ? path_starts_with(target, b) : target == b) return true;
  }
  return false;
}

Status check_call_scope(const CallScope& scope, std::string_view path) {
  if (!scope) return {};
  auto canonical = canonical_or_planned(path);
  if (!canonical || !in_scope(*canonical, *scope)) return fail("path_not_granted:" + std::string(path));
  return {};
}

}  // namespace zelk
