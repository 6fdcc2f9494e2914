// Text encodings of binary data and UTF-8 checks, written strictly: standard
// base64 (RFC 4648 section 4) with canonical padding and zero trailing bits,
// hexadecimal (written lower case, read in either case), unpadded base32, and
// UTF-8 validation with byte positions. OpenSSL's base64 decoder skips
// whitespace and accepts non-canonical input, so every input check goes
// through these instead.
//
// Decoders answer only the decoder's own description of a failure; callers add
// the prefix their command owns ("Invalid base64: {}", "Invalid salt: {}").
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelk::encoding {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// --- base64 -----------------------------------------------------------------
enum class Base64Padding {
  Required,   // "=" where the length calls for it and nowhere else
  Forbidden,  // no "=" at all (the salt and hash fields of PHC strings)
};

std::string base64_encode(std::span<const std::uint8_t> data, Base64Padding padding = Base64Padding::Required);
inline std::string base64_encode(std::string_view data, Base64Padding padding = Base64Padding::Required) {
  return base64_encode(as_bytes(data), padding);
}

// The length of the encoding of `n` bytes.
std::size_t base64_length(std::size_t n, Base64Padding padding = Base64Padding::Required);
// Writes the encoding of `data`, base64_length(data.size(), padding) characters, at `dst`.
void base64_write(char* dst, std::span<const std::uint8_t> data, Base64Padding padding = Base64Padding::Required);

// Strict standard-alphabet decoding. Failure descriptions, checked from the
// start of the text:
//   "Invalid symbol {byte}, offset {offset}."  a byte outside the alphabet, or
//                                              a "=" where none may stand
//   "Invalid padding"                          padding missing or too long
//   "Invalid input length: {symbols}"          (unpadded) one symbol too many
//   "Invalid last symbol {byte}, offset {offset}."  non-zero trailing bits
Result<Bytes> base64_decode(std::string_view text, Base64Padding padding = Base64Padding::Required);
// The same into `out` (emptied first), so a caller decoding many texts keeps one buffer.
Status base64_decode_into(std::string_view text, Bytes& out, Base64Padding padding = Base64Padding::Required);

// --- hexadecimal ------------------------------------------------------------
std::string hex_encode(std::span<const std::uint8_t> data);

// Two digits per byte, high nibble first, either case. Failure descriptions:
// "Odd number of digits" (checked first), else "Invalid character {c} at
// position {i}" for the first byte that is not a digit, shown quoted like
// 'g' (a byte outside ASCII as the character of that code point).
Result<Bytes> hex_decode(std::string_view text);

// --- base32 (RFC 4648 alphabet, no padding) ---------------------------------
std::string base32_encode_unpadded(std::span<const std::uint8_t> data);

// --- UTF-8 ------------------------------------------------------------------
// Success when `data` is valid UTF-8, else "invalid utf-8 sequence of {n}
// bytes from index {i}" or "incomplete utf-8 byte sequence from index {i}".
Status validate_utf8(std::span<const std::uint8_t> data);
inline Status validate_utf8(std::string_view s) { return validate_utf8(as_bytes(s)); }

// One step of the Encoding Standard's UTF-8 decoder from byte `pos` (below
// the text's size): a whole character, or a malformed sequence taken as its
// maximal subpart (one U+FFFD when decoded), or the start of a character the
// text stops inside.
struct Utf8Step {
  std::size_t len;  // bytes taken
  enum class Kind : std::uint8_t { Char, Invalid, CutAtEnd } kind;
};
Utf8Step utf8_step(std::string_view s, std::size_t pos);

// UTF-8 as the Encoding Standard decodes it: one U+FFFD per maximal
// ill-formed subpart; a character cut at the end is one U+FFFD too, or
// nothing with CutTail::Drop (a text read only up to a byte limit).
enum class CutTail { Replace, Drop };
std::string decode_utf8_lossy(std::string_view bytes, CutTail cut_tail = CutTail::Replace);

// The Unicode scalar values of a valid UTF-8 text (call validate_utf8 first).
std::u32string utf8_to_scalars(std::string_view valid_utf8);
// Number of Unicode scalar values of a valid UTF-8 text.
std::size_t scalar_count(std::string_view valid_utf8);
// Length in UTF-16 code units of a valid UTF-8 text.
std::size_t utf16_length(std::string_view valid_utf8);

// Removes Unicode white space (White_Space property) at both ends of a valid
// UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view valid_utf8);

}  // namespace zelk::encoding
