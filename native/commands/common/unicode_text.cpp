// UTF-8 decoding and the Unicode character tests, the latter through ICU.
#include "commands/common/unicode_text.h"

#include <unicode/uchar.h>

namespace zelk {

// Decodes one character at `pos`, which must be less than s.size(), since the first byte is read
// unchecked. Each call moves `pos` forward by at least one, so loops over a text end. Malformed
// input gives U+FFFD and moves it by exactly one byte.
char32_t utf8_next(std::string_view s, std::size_t& pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  // The lead byte's high bits give the sequence length; a stray continuation byte, or a byte from
  // 0xF8 up, gives 0.
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  // The shift leaves the lead byte's payload bits: masks 0x1F, 0x0F and 0x07 for lengths 2, 3 and
  // 4. For E2 82 AC the value goes 0x2, 0x82, 0x20AC, the euro sign.
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = b(pos + k);
    if ((cc & 0xC0) != 0x80) {
      // Stepping over the lead byte alone lets the next call read the byte that broke the
      // sequence, so an "A" there is kept.
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The smallest value each length may carry, indexed by length. C0 80 decodes to 0, below 0x80,
  // and is refused as overlong.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

// Expects a Unicode scalar value, as there is no range test; utf8_next and the kHigh table supply
// such values. U+00E9 takes the two-byte branch and gives C3 A9.
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Each undecodable byte becomes its own U+FFFD: a text ending in E2 82 gets two. As that
  // character takes three bytes, the output can outgrow the reserved size.
  for (std::size_t pos = 0; pos < s.size();) utf8_append(out, utf8_next(s, pos));
  return out;
}

std::string cp437_to_utf8(std::string_view bytes) {
  static constexpr char16_t kHigh[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
  };
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // The table covers the upper half alone, so 0x80 reads kHigh[0], U+00C7. Lower bytes keep
    // their value, control codes included: 0x01 stays U+0001 instead of a CP437 picture glyph.
    utf8_append(out, b < 0x80 ? char32_t{b} : char32_t{kHigh[b - 0x80]});
  }
  return out;
}

// Zero-width characters such as U+200B and U+FEFF are not in the set, nor is U+FFFD, so malformed
// bytes count as text when trimming and splitting.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_unicode_alnum(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  // The Alphabetic property also covers some combining vowel signs; the number categories below
  // add characters such as "½".
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(cp);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string_view trim_unicode_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    // Decoding moves a copy, so `begin` stays on the first character that is not white space.
    std::size_t p = begin;
    if (!is_unicode_white_space(utf8_next(s, p))) break;
    begin = p;
  }
  // The end is found by reading forward and noting where the last non-space character stopped: " a
  // b " gives begin 1 and end 4, hence "a b". Text of white space alone leaves both at the end and
  // gives an empty view.
  std::size_t end = begin;
  for (std::size_t p = begin; p < s.size();) {
    bool ws = is_unicode_white_space(utf8_next(s, p));
    if (!ws) end = p;
  }
  return s.substr(begin, end - begin);
}

// The words are views into `s`, so its storage must outlive the result. Runs of white space give
// no empty words.
std::vector<std::string_view> split_unicode_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t p = 0; p < s.size();) {
    std::size_t here = p;
    bool ws = is_unicode_white_space(utf8_next(s, p));
    if (ws) {
      // `here` is the first byte of the white-space character, so a multi-byte space such as
      // U+3000 is left out of the word whole.
      if (word_start != std::string_view::npos) out.push_back(s.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  // A word that reaches the end of the text has no white space after it to close it, so it is
  // added here.
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

}  // namespace zelk
