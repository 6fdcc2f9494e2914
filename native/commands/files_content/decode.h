// Text decoding for extraction: the bytes of a plain-text or HTML file (or
// an RTF document's 8-bit text) to UTF-8. A byte-order mark, a binary test,
// UTF-8 validity, a declared charset, the ratio of good to bad UTF-8 and a
// Vietnamese scoring heuristic decide, in that order. Labels are read by the
// WHATWG Encoding Standard's rules through our own label table; legacy bytes
// go through ICU's converters (never glibc iconv, whose CP1258 composes
// "e" + 0xEC into one character and so changes the counts).
//
// Decoding never fails: malformed input becomes U+FFFD, which the TextSink
// drops, as it drops a U+FEFF left in the text.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::files_content {

struct DecodeChoice {
  enum class Kind : std::uint8_t { Utf8, Legacy, Tcvn3, Ignored };
  Kind kind = Kind::Ignored;
  // The WHATWG name of the encoding, for Legacy only ("windows-1258", …).
  std::string_view encoding;

  static DecodeChoice legacy(std::string_view name) { return {Kind::Legacy, name}; }
  bool operator==(const DecodeChoice&) const = default;
};

// The WHATWG encoding name of a label (ASCII white space trimmed, ASCII
// letters lower-cased), or nothing for a label the standard does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Bytes of a legacy encoding (any WHATWG name but UTF-8, UTF-16 and the
// replacement encoding) to UTF-8, malformed sequences as U+FFFD.
std::string decode_legacy(std::string_view encoding, std::string_view bytes);

// TCVN3 (VN3, ABC), the Vietnamese font encoding: one character per byte.
std::string decode_tcvn3(std::string_view bytes);

// A label right after `start` in a lower-cased window: quotes, blanks and
// "=" skipped, then the longest run of letters, digits, "-", ".", ":", "_".
std::optional<std::string_view> parse_charset_label(std::string_view window, std::size_t start);

// A declared label: a TCVN3 label, UTF-8, a legacy encoding, or Ignored (an
// unknown label; UTF-16 without a byte-order mark and the replacement
// encoding are not believed).
DecodeChoice charset_from_label(std::string_view label);

// Decodes under a choice other than Ignored. Utf8: an incomplete sequence
// that is the only defect and ends the input is dropped; every other
// malformed sequence becomes one U+FFFD.
std::string decode_as(const DecodeChoice& choice, std::string_view bytes);

// The text of a file's bytes, or nothing when they are binary (a zero byte
// among the first 8192 without a UTF-16 byte-order mark).
std::optional<std::string> decode_text_bytes(std::string_view bytes);

}  // namespace zelk::files_content
