// Fuzz target for the HTML reader and the text sink: on any input the text
// is valid UTF-8, never begins or ends with a separator, never holds two
// separators in a row nor a dropped character, and never exceeds the limit
// (chosen by the input's first byte).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/files_content/extract.h"
#include "commands/common/unicode_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool separator(char32_t c) { return c == U' ' || c == U'\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t limit = data[0] % 64;
  std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
  zelk::files_content::TextSink sink(limit);
  zelk::files_content::html_to_text(html, sink);
  const auto taken = sink.take_text();
  std::uint64_t count = 0;
  char32_t previous = 0;
  for (std::size_t pos = 0; pos < taken.text.size(); ++count) {
    const std::size_t at = pos;
    const char32_t c = zelk::utf8_next(taken.text, pos);
    check(c != 0xFFFD && c != 0xFEFF && !(c < 0x20 && c != U'\n') && !(c >= 0x7F && c <= 0x9F));
    check(pos - at > 1 || static_cast<unsigned char>(taken.text[at]) < 0x80);
    check(!(separator(c) && (count == 0 || separator(previous))));
    previous = c;
  }
  check(count <= limit);
  check(!separator(previous) || count == 0);
  return 0;
}
