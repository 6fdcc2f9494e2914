// Deep links: the framework event that carries the links that reached a
// running program, and the reading of a link from a command line.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Its payload: the array of link texts.
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The scheme of an absolute URL ("scheme:" then something), lower-cased;
// empty when the text is not one (also when it carries a space or a control
// character).
std::string url_scheme(std::string_view text);

// The deep link a second start carries: exactly one argument after the
// program's path, a URL of one of `schemes`. Empty when there is none.
std::string deep_link_from_args(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

}  // namespace zelk
