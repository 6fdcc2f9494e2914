/*
 * Turns the stored language choice into a locale tag, with Vietnamese as the fallback.
 */
#include "framework/interface_language.h"

#include <fstream>
#include <sstream>

namespace zelk {

std::optional<std::string> interface_language_tag(std::string_view language) {
  if (language == "vi") return "vi-VN";
  if (language == "en") return "en-US";
  return std::nullopt;
}

std::string stored_interface_language_tag(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kInterfaceLanguageFile, std::ios::binary);
  std::string text;
  if (in) {
    std::stringstream buf;
    buf << in.rdbuf();
    text = buf.str();
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // "en\n" has been trimmed to "en" and gives en-US; an unopened file left the text empty, which
  // matches nothing.
  return interface_language_tag(text).value_or("vi-VN");
}

}  // namespace zelk
