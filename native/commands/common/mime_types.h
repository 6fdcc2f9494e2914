// The extension-to-MIME table: one fixed table, looked up by the lower-cased
// extension of a path's last name. Never touches the file.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

inline constexpr std::string_view kDefaultMime = "application/octet-stream";

// Exact, case-sensitive lookup; every other text gives kDefaultMime.
std::string_view mime_for_extension(std::string_view extension);
// The type of one path: the extension of its last name, lower-cased with the
// full Unicode mapping (so U+212A KELVIN SIGN matches "k").
std::string_view mime_for_path(std::string_view path);
std::vector<std::string> mime_types_for_paths(const std::vector<std::string>& paths);

// Full Unicode lower-casing of UTF-8 text; text that is not UTF-8 gives "".
std::string unicode_lower(std::string_view text);

}  // namespace zelk
