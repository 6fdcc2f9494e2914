// Fuzz target for text decoding: whatever the bytes (marks, declarations,
// broken UTF-8, legacy and Vietnamese bytes), the decoded text is valid
// UTF-8, each legacy decoder given the same bytes answers valid UTF-8, and
// the text pushed through a sink keeps the sink's invariants.
#include <cstdint>
#include <string_view>

#include "commands/files_content/decode.h"
#include "commands/files_content/extract.h"
#include "sink_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace zelk::files_content;
  const std::uint64_t limit = data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto text = decode_text_bytes(bytes);
  if (text) {
    zelk::fuzz::check_valid_utf8(*text);
    TextSink sink(limit);
    sink.push_str(*text);
    zelk::fuzz::check_sink_text(sink.take_text().text, limit);
  }
  // One of the legacy encodings, picked by the first byte.
  static constexpr std::string_view kEncodings[] = {"windows-1258", "Shift_JIS", "ISO-2022-JP", "gb18030", "Big5",
                                                    "EUC-KR",       "EUC-JP",    "KOI8-U",      "x-user-defined"};
  zelk::fuzz::check_valid_utf8(decode_legacy(kEncodings[data[0] % std::size(kEncodings)], bytes));
  zelk::fuzz::check_valid_utf8(decode_tcvn3(bytes));
  return 0;
}
