// Fuzz target for the strict decoders: whatever a decoder accepts must be the
// one canonical text of its bytes (encoding the result gives the input back),
// whatever is encoded must decode to itself, and UTF-8 that validates must
// survive a round trip through its scalar values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/encoding.h"

using namespace zelk::encoding;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A separate encoder to compare the library against. It expects scalars up to 0x10FFFF and does
// not refuse surrogates; the caller checks those. U+20AC takes the three-byte branch: 0xE0|2,
// 0x80|2, 0x80|0x2C, giving E2 82 AC.
std::string utf8_of(const std::u32string& scalars) {
  std::string out;
  for (char32_t c : scalars) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);

  for (auto padding : {Base64Padding::Required, Base64Padding::Forbidden}) {
    // Refusing the input is fine, but accepted text must be canonical: `QR==` carries stray low
    // bits and would encode back as `QQ==`, so accepting it aborts.
    if (auto decoded = base64_decode(text, padding)) check(base64_encode(*decoded, padding) == text);
    auto encoded = base64_encode(bytes, padding);
    // `#` is outside the base64 alphabet, so a position `base64_write` leaves unwritten shows up
    // in the comparison, as does a wrong `base64_length`.
    std::string written(base64_length(bytes.size(), padding), '#');
    base64_write(written.data(), bytes, padding);
    check(written == encoded);
    auto back = base64_decode(encoded, padding);
    check(back && *back == Bytes(bytes.begin(), bytes.end()));
  }

  if (auto decoded = hex_decode(text)) {
    // Accepted input may hold uppercase digits, so it is folded before comparing: `4F` must come
    // back as `4f`.
    std::string lower(text);
    for (auto& ch : lower)
      if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
    check(hex_encode(*decoded) == lower);
  }
  check(*hex_decode(hex_encode(bytes)) == Bytes(bytes.begin(), bytes.end()));

  if (validate_utf8(text)) {
    auto scalars = utf8_to_scalars(text);
    check(utf8_of(scalars) == text);
    std::size_t units = 0;
    for (char32_t c : scalars) {
      check(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
      // Scalars from 0x10000 up need a surrogate pair in UTF-16, so `a` followed by U+1F600 counts
      // 3 units.
      units += c >= 0x10000 ? 2 : 1;
    }
    check(utf16_length(text) == units);
    auto trimmed = trim_unicode_whitespace(text);
    // The trimmed text must be one unbroken piece of the input, and still valid, which a cut
    // inside a multi-byte character would break.
    check(text.find(trimmed) != std::string_view::npos && validate_utf8(trimmed));
  }
  return 0;
}
