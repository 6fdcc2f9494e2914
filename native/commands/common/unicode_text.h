// Small UTF-8 helpers shared by the SQL, full-text and archive modules:
// decoding one character, the DOS code page of old zip names, Unicode white
// space, the letter-or-digit test and trimming.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Decodes the character at `pos`, moving `pos` past it. An invalid sequence
// yields U+FFFD and moves one byte.
char32_t utf8_next(std::string_view s, std::size_t& pos);
void utf8_append(std::string& out, char32_t c);
// The text with every invalid UTF-8 sequence replaced by U+FFFD (the text
// form of a path whose name is not UTF-8).
std::string utf8_lossy(std::string_view s);
// Bytes of code page 437 (the DOS code page zip names use when the archive
// does not mark them UTF-8) as UTF-8; ASCII stays as it is.
std::string cp437_to_utf8(std::string_view bytes);

// The White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);
// Alphabetic, or a number of category Nd, Nl or No.
bool is_unicode_alnum(char32_t c);

std::string_view trim_unicode_white_space(std::string_view s);
// Maximal runs of characters that are not white space.
std::vector<std::string_view> split_unicode_words(std::string_view s);

}  // namespace zelk
