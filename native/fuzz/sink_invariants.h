// The text sink's invariants, checked by the text fuzz targets on what a
// reader produced: valid UTF-8, no dropped character, no separator first,
// last or twice in a row, and never more scalars than the limit.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/common/unicode_text.h"

namespace zelk::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline void check_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = utf8_next(text, pos);
    check(c != 0xFFFD || text.substr(at, 3) == "\xEF\xBF\xBD");
  }
}

inline void check_sink_text(std::string_view text, std::uint64_t limit) {
  auto separator = [](char32_t c) { return c == U' ' || c == U'\n'; };
  std::uint64_t count = 0;
  char32_t previous = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const std::size_t at = pos;
    const char32_t c = utf8_next(text, pos);
    check(c != 0xFFFD && c != 0xFEFF && !(c < 0x20 && c != U'\n') && !(c >= 0x7F && c <= 0x9F));
    check(pos - at > 1 || static_cast<unsigned char>(text[at]) < 0x80);
    check(!(separator(c) && (count == 0 || separator(previous))));
    previous = c;
  }
  check(count <= limit);
  check(!separator(previous) || count == 0);
}

}  // namespace zelk::fuzz
