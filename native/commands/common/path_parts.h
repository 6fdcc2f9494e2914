// Paths as components, the Linux way: "/" is the only separator, empty and
// "." names are skipped, ".." is a name of its own. Comparisons are made
// component by component, never on the text, so /data/x lies under /data
// but not under /da.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"

namespace zelk {

struct PathParts {
  bool absolute = false;  // began with "/"
  std::vector<std::string> names;

  bool operator==(const PathParts&) const = default;
};

PathParts split_path(std::string_view path);
// "/" and the names joined by "/" (a relative path without the leading "/").
std::string join_path(const PathParts& parts);
// `base` with the names of `rel` (split at "/") appended.
std::string append_path(std::string_view base, std::string_view rel);

// True when `base`'s components are the first components of `path` (equality included).
bool path_starts_with(const PathParts& path, const PathParts& base);
// The same with every name compared after Unicode case folding (and
// compatibility normalisation), as a case-folding file system would.
bool path_starts_with_folded(const PathParts& path, const PathParts& base);
std::string fold_name(std::string_view name);

// A path has a parent while it has a name ("/" and "" have none).
inline bool has_parent(const PathParts& p) { return !p.names.empty(); }

// The last name, none when the path has none or it is "..".
std::optional<std::string> final_name(std::string_view path);

// The text after the last "." of a name; none for a name without a ".",
// one whose only "." is its first character, and "..". "notes." has "".
std::optional<std::string_view> name_extension(std::string_view name);
// The extension of a path's last name.
std::optional<std::string> path_extension(std::string_view path);

}  // namespace zelk
