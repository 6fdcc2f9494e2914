/*
 * Recognises an absolute URL by its scheme and accepts a command line only when its single
 * argument is such a URL with a listed scheme.
 */
#include "framework/deep_link.h"

#include <algorithm>

#include "base/ascii.h"

namespace zelk {

std::string url_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 >= text.size()) return {};
  std::string scheme(text.substr(0, colon));
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme[0])) return {};
  for (char& ch : scheme) {
    if (!alpha(ch) && !(ch >= '0' && ch <= '9') && ch != '+' && ch != '-' && ch != '.') return {};
    ch = ascii_lower(ch);
  }
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return {};  // URLs carry no spaces or control characters
  return scheme;
}

std::string deep_link_from_args(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  if (args.size() != 2) return {};
  std::string scheme = url_scheme(args[1]);
  // The scheme arrives lower-cased and is compared exactly: "ABC:x" matches an entry "abc" but
  // never an entry "ABC". The link itself is returned with its case unchanged.
  if (scheme.empty() || std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return {};
  return args[1];
}

}  // namespace zelk
