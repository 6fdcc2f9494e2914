// Strict base64, hexadecimal, base32 and UTF-8 helpers: published RFC 4648
// vectors and the refusals (with their exact descriptions) that lenient
// decoders would let through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/json_text.h"

using namespace zelk;
using namespace zelk::encoding;

namespace {
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
}  // namespace

TEST(Base64, Rfc4648VectorsRoundTrip) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, coded] : vectors) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), coded);
    auto back = base64_decode(coded);
    ASSERT_TRUE(back) << coded << ": " << back.error();
    EXPECT_EQ(str(*back), plain);
  }
  // Every byte value and both non-alphanumeric symbols survive.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  auto text = base64_encode(all);
  EXPECT_NE(text.find('+'), std::string::npos);
  EXPECT_NE(text.find('/'), std::string::npos);
  EXPECT_EQ(*base64_decode(text), all);
}

// Writing in place gives the same text, exactly base64_length characters of
// it and nothing past them, for every length of the last group.
TEST(Base64, WritesInPlaceWithinItsLength) {
  for (std::string plain : {"", "f", "fo", "foo", "foob", "fooba", "foobar"})
    for (auto padding : {Base64Padding::Required, Base64Padding::Forbidden}) {
      const std::size_t n = base64_length(plain.size(), padding);
      std::string out(n + 2, '#');
      base64_write(out.data() + 1, as_bytes(plain), padding);
      EXPECT_EQ(out, "#" + base64_encode(std::string_view(plain), padding) + "#") << plain;
    }
}

TEST(Base64, StrictRefusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"Zg=", "Invalid padding"},
      {"Zg", "Invalid padding"},
      {"Zm9vYmE", "Invalid padding"},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm\n9v", "Invalid symbol 10, offset 2."},
      {"Zm9v\r\nYmFy", "Invalid symbol 13, offset 4."},
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"AAAAA!A!AAAA", "Invalid symbol 33, offset 5."},  // the first of two in one group
      {"Zm-v", "Invalid symbol 45, offset 2."},  // URL-safe alphabet is not ours
      {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // non-zero trailing bits
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zm9vZ", "Invalid padding"},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// Long texts go through the decoder's vector loop 32 symbols at a time where
// the processor has one: every byte value at every place of the first blocks
// must be taken or named exactly as the group-at-a-time loop does, and
// every length must round-trip.
TEST(Base64, EveryByteAtEveryPlaceOfALongText) {
  Bytes data(150);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::string good = base64_encode(data);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The plain decoding of a text of whole groups, without padding: four symbols into three bytes.
  auto reference = [&](const std::string& t) {
    Bytes out;
    for (std::size_t i = 0; i + 4 <= t.size(); i += 4) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) v = v << 6 | static_cast<std::uint32_t>(alphabet.find(t[i + k]));
      out.insert(out.end(), {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
    return out;
  };
  ASSERT_EQ(good.size(), 200u);
  for (std::size_t at = 0; at < 130; ++at) {
    for (int b = 0; b < 256; ++b) {
      std::string t = good;
      t[at] = static_cast<char>(b);
      auto got = base64_decode(t);
      if (alphabet.find(static_cast<char>(b)) != std::string::npos) {
        ASSERT_TRUE(got) << at << " " << b << ": " << got.error();
        EXPECT_EQ(*got, reference(t)) << at << " " << b;
      } else {
        ASSERT_FALSE(got) << at << " " << b;
        EXPECT_EQ(got.error(), fmt::format("Invalid symbol {}, offset {}.", b, at)) << at << " " << b;
      }
    }
  }
  Bytes buffer;
  for (std::size_t n = 0; n < 300; ++n) {
    Bytes piece(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(n, data.size())));
    while (piece.size() < n) piece.push_back(static_cast<std::uint8_t>(piece.size() * 101));
    // One buffer for every length, as a batch decodes into it: longer and shorter texts in turn.
    ASSERT_TRUE(base64_decode_into(base64_encode(piece), buffer)) << n;
    EXPECT_EQ(buffer, piece) << n;
  }
}

TEST(Base64, UnpaddedFormForPhcFields) {
  EXPECT_EQ(base64_encode(std::string_view("f"), Base64Padding::Forbidden), "Zg");
  EXPECT_EQ(str(*base64_decode("Zm9vYmE", Base64Padding::Forbidden)), "fooba");
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"Zg==", "Invalid padding"},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zh", "Invalid last symbol 104, offset 1."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text, Base64Padding::Forbidden);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Hex, DecodesEitherCaseAndNamesTheFirstBadByte) {
  EXPECT_EQ(*hex_decode("00aBcDeF"), (Bytes{0x00, 0xab, 0xcd, 0xef}));
  EXPECT_TRUE(hex_decode("")->empty());
  EXPECT_EQ(hex_encode(Bytes{0x00, 0xab, 0xff}), "00abff");
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"abc", "Odd number of digits"},
      {"zz", "Invalid character 'z' at position 0"},
      {"0g", "Invalid character 'g' at position 1"},
      {"0g1", "Odd number of digits"},  // length is checked first
      {"00\n0", "Invalid character '\\n' at position 2"},
      {"0\x01", "Invalid character '\\u{1}' at position 1"},
      {"'0", "Invalid character '\\'' at position 0"},
      {"\xc3\xa9", "Invalid character '\xc3\x83' at position 0"},  // byte 0xC3 shown as U+00C3
      {"0\x85", "Invalid character '\\u{85}' at position 1"},
  };
  for (const auto& c : cases) {
    auto r = hex_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Base32, Rfc4648VectorsWithoutPadding) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},           {"f", "MY"},           {"fo", "MZXQ"},          {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"},
  };
  for (auto [plain, coded] : vectors) EXPECT_EQ(base32_encode_unpadded(as_bytes(plain)), coded);
  EXPECT_EQ(base32_encode_unpadded(Bytes(32, 0)), std::string(52, 'A'));
  EXPECT_EQ(base32_encode_unpadded(Bytes(32, 0xFF)), std::string(51, '7') + "Q");
}

TEST(Utf8, ValidationNamesSequenceAndIndex) {
  struct Case {
    std::string text;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"h\xc3\xa9llo \xf0\x9f\x98\x80", ""},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", ""},  // U+FFFF and U+10FFFF
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong NUL
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // beyond U+10FFFF
      {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 1"},
      {"a\xc3", "incomplete utf-8 byte sequence from index 1"},
      {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    auto r = validate_utf8(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Utf8, ScalarsUtf16LengthAndTrim) {
  const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80";  // a, e-acute, one astral character
  EXPECT_EQ(utf8_to_scalars(text), (std::u32string{U'a', U'\u00e9', U'\U0001F600'}));
  EXPECT_EQ(utf16_length(text), 4u);
  EXPECT_EQ(trim_unicode_whitespace("\xe3\x80\x80 x y\xc2\xa0\n\t"), "x y");
  EXPECT_EQ(trim_unicode_whitespace(" \r\n"), "");
  EXPECT_EQ(trim_unicode_whitespace("\xc3\xa9"), "\xc3\xa9");  // non-space stays
}

// The JSON text writer gives exactly what the JSON library's dump gives for
// the same value: every ASCII byte alone and inside text, multi-byte text,
// integers at their ends, reals in every notation.
TEST(Utf8, LossyDecodingOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in, replaced, dropped;  // with a cut tail replaced / dropped
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"abc", "abc", "abc"},
      {"a\xff" "b", "a" + r + "b", "a" + r + "b"},
      {"\xe2\x82", r, ""},                                // cut 3-byte sequence
      {"x\xf0\x9f\x98", "x" + r, "x"},                    // cut 4-byte sequence
      {"\xe2\x82x", r + "x", r + "x"},                      // broken, not cut
      {"\xed\xa0\x80", r + r + r, r + r + r},               // surrogate: three
      {"\xc0\xaf", r + r, r + r},                           // overlong: two
      {"\xf4\x90\x80\x80", r + r + r + r, r + r + r + r},   // beyond U+10FFFF
      {"tiếng Việt", "tiếng Việt", "tiếng Việt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoding::decode_utf8_lossy(c.in), c.replaced) << c.in;
    EXPECT_EQ(encoding::decode_utf8_lossy(c.in, encoding::CutTail::Drop), c.dropped) << c.in;
  }
}

TEST(JsonText, WritesWhatTheJsonLibraryDumps) {
  auto dump = [](const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  for (int c = 0; c < 0x80; ++c) {
    const std::string s = "a" + std::string(1, static_cast<char>(c)) + "é";
    std::string out;
    json_text::append_string(out, s);
    EXPECT_EQ(out, dump(nlohmann::json(s))) << c;
    // Long texts are scanned 32 and eight bytes at a time: the character at every place of three blocks.
    for (std::size_t at = 0; at < 70; ++at) {
      const std::string t = std::string(at, 'x') + static_cast<char>(c) + std::string(69 - at, 'y') + "é";
      std::string long_out;
      json_text::append_string(long_out, t);
      ASSERT_EQ(long_out, dump(nlohmann::json(t))) << c << " at " << at;
      // Measured, then written in place: the same bytes, ending where the length said.
      std::string placed(json_text::string_length(t) + 1, '#');
      ASSERT_EQ(json_text::write_string(placed.data(), t) - placed.data(), static_cast<std::ptrdiff_t>(placed.size() - 1));
      ASSERT_EQ(placed, long_out + "#") << c << " at " << at;
    }
  }
  // Escapes packed in every block (every character below 0x80, three times over), at each offset of a block.
  std::string dense;
  for (int r = 0; r < 3; ++r)
    for (int c = 1; c < 0x80; ++c) dense += static_cast<char>(c);
  for (std::size_t from = 0; from < 33; ++from) {
    const std::string t = dense.substr(from) + "é";
    std::string appended;
    json_text::append_string(appended, t);
    ASSERT_EQ(appended, dump(nlohmann::json(t))) << from;
    std::string placed(json_text::string_length(t) + 1, '#');
    ASSERT_EQ(json_text::write_string(placed.data(), t) - placed.data(), static_cast<std::ptrdiff_t>(placed.size() - 1));
    ASSERT_EQ(placed, appended + "#") << from;
  }
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max()}) {
    std::string out;
    json_text::append_int(out, v);
    EXPECT_EQ(out, dump(nlohmann::json(v)));
  }
  for (double v : {0.0, -0.0, 1.0, 0.1, 1.5e-7, 123456789012345678.0, 1e300, -2.5e-300, 5e-324}) {
    std::string out;
    json_text::append_double(out, v);
    EXPECT_EQ(out, dump(nlohmann::json(v)));
  }
}
