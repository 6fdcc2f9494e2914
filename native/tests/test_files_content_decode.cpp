// Text decoding: the label table and every single-byte encoding checked
// against the WHATWG tables shipped by the text-encoding package (the web
// folder's development dependency, read from its node_modules), then the
// choice among byte-order marks, binary, UTF-8, declarations and the
// Vietnamese heuristic, as tables of cases.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/files_content/decode.h"
#include "commands/common/unicode_text.h"

namespace zelk::files_content {
namespace {

// The JSON value that starts at the first `open` after `marker` in one of
// the package's scripts, up to the line that closes it.
nlohmann::json oracle_json(const std::string& file, std::string_view marker, char open, std::string_view close) {
  const std::string path = std::string(ZELK_SOURCE_DIR) + "/web/node_modules/text-encoding/lib/" + file;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "the WHATWG tables are read from " << path << " (npm ci in web/)";
    // ADD_FAILURE records the failure without stopping the test. The null value returned here
    // iterates as empty, so loops over it do nothing.
    return {};
  }
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  // A search that starts at npos finds nothing and gives npos again, so a missing marker carries
  // through both later searches and one check covers all three.
  const std::size_t at = text.find(marker);
  const std::size_t begin = text.find(open, at);
  const std::size_t end = text.find(close, begin);
  if (at == std::string::npos || begin == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "unexpected layout of " << path;
    return {};
  }
  return nlohmann::json::parse(text.substr(begin, end + close.size() - begin));
}

// Turns UTF-8 into code points so that results compare with U"" literals. The loop has no
// increment of its own and relies on utf8_next to move pos forward.
std::u32string scalars(std::string_view utf8) {
  std::u32string out;
  for (std::size_t pos = 0; pos < utf8.size();) out.push_back(utf8_next(utf8, pos));
  return out;
}

// Takes ints because values above 0x7F would be a narrowing error in a list of signed chars. Zero
// bytes are kept too, whereas a string built from a plain literal would stop at the first one.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

TEST(Decoding, LabelsAsTheStandardNamesThem) {
  const auto groups = oracle_json("encoding.js", "var encodings = [", '[', "\n  ]");
  std::size_t labels = 0;
  for (const auto& group : groups)
    for (const auto& enc : group["encodings"])
      for (const auto& label : enc["labels"]) {
        ++labels;
        const auto name = encoding_for_label(label.get<std::string>());
        // Stops the test here, since the next line dereferences the optional.
        ASSERT_TRUE(name.has_value()) << label;
        EXPECT_EQ(*name, enc["name"].get<std::string>()) << label;
      }
  // Guards against an oracle that parsed to little or nothing, in which case the loops above would
  // pass without checking anything.
  EXPECT_GT(labels, 200u);
  // Labels are trimmed and read without regard to ASCII case; the
  // standard's newer UTF-8 labels are known too.
  EXPECT_EQ(encoding_for_label("  Latin1\t"), "windows-1252");
  // The standard treats ASCII and Latin-1 labels as windows-1252. Trimming works on the ends only:
  // "latin 1" with a space inside stays unknown.
  EXPECT_EQ(encoding_for_label("ASCII"), "windows-1252");
  EXPECT_EQ(encoding_for_label("unicode20utf8"), "UTF-8");
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
  EXPECT_EQ(encoding_for_label("latin 1"), std::nullopt);
}

// Decodes each byte from 0x80 to 0xFF alone and compares the result with the table of the same
// encoding.
TEST(Decoding, SingleByteEncodingsMatchTheStandardTables) {
  const auto indexes = oracle_json("encoding-indexes.js", "global[\"encoding-indexes\"]", '{', "\n}");
  const auto groups = oracle_json("encoding.js", "var encodings = [", '[', "\n  ]");
  std::size_t checked = 0;
  for (const auto& group : groups) {
    if (group["heading"] != "Legacy single-byte encodings") continue;
    for (const auto& enc : group["encodings"]) {
      const std::string name = enc["name"];
      // ISO-8859-8-I shares ISO-8859-8's table.
      std::string index = name == "ISO-8859-8-I" ? "iso-8859-8" : name;
      // The index keys are in lower case. The cast to unsigned char is needed because tolower is
      // undefined for negative values other than EOF.
      for (char& c : index) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_TRUE(indexes.contains(index)) << index;
      const auto& table = indexes[index];
      // The tables cover only the upper half, so byte 0x80 is entry 0 and byte 0xFF is entry 127.
      for (int b = 0x80; b <= 0xFF; ++b) {
        // A null entry marks a byte with no assigned character, which must decode to U+FFFD.
        const char32_t want = table[b - 0x80].is_null() ? 0xFFFD : table[b - 0x80].get<char32_t>();
        const std::u32string got = scalars(decode_legacy(name, std::string(1, static_cast<char>(b))));
        EXPECT_EQ(got, std::u32string(1, want)) << name << " byte " << std::hex << b;
      }
      ++checked;
    }
  }
  // A changed heading in the package would make the filter skip every group, and this count would
  // then fail.
  EXPECT_GE(checked, 28u);
  // ASCII passes through every one of them unchanged.
  EXPECT_EQ(decode_legacy("KOI8-U", "plain ascii"), "plain ascii");
}

TEST(Decoding, OtherLegacyEncodings) {
  struct Case {
    const char* encoding;
    std::string in;
    std::u32string out;
  };
  // In the ISO-2022-JP row, ESC $ B switches to two-byte characters, the bytes 0x24 0x22 give
  // U+3042, and ESC ( B returns to ASCII for the x. x-user-defined adds 0xF700 to a high byte, so
  // 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
  const std::vector<Case> cases = {
      {"Shift_JIS", bytes({0x82, 0xA0, 'a'}), U"\u3042a"},
      {"EUC-JP", bytes({0xA4, 0xA2}), U"\u3042"},
      {"ISO-2022-JP", "\x1B$B$\"\x1B(Bx", U"\u3042x"},
      {"GBK", bytes({0xC4, 0xE3}), U"\u4F60"},
      {"gb18030", bytes({0x81, 0x30, 0x81, 0x30}), U"\u0080"},
      {"Big5", bytes({0xA4, 0x40}), U"\u4E00"},
      {"EUC-KR", bytes({0xB0, 0xA1}), U"\uAC00"},
      {"x-user-defined", bytes({'a', 0x80, 0xFF}), U"a\uF780\uF7FF"},
      // A lead byte cut off by the end is replaced, never read past.
      {"Shift_JIS", bytes({'a', 0x82}), U"a\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(scalars(decode_legacy(c.encoding, c.in)), c.out) << c.encoding;
}

// 0xA1 and 0xFE decode to letters, while their neighbours 0xA0 and 0xFF keep their Latin-1 values.
// 0xB0 lies between them without a letter and stays U+00B0.
TEST(Decoding, Tcvn3) {
  // Letters, a byte with no letter (Latin-1), windows-1252's C1 row with
  // its unassigned bytes as U+FFFD, and the two ends.
  EXPECT_EQ(scalars(decode_tcvn3(bytes({'V', 'i', 0xD6, 't', 0xB0, 0x80, 0x81, 0xA0, 0xA1, 0xFE, 0xFF}))),
            U"Vi\u1EC7t\u00B0\u20AC\uFFFD\u00A0\u0102\u1EF5\u00FF");
}

TEST(Decoding, LabelsOfDeclarations) {
  struct Case {
    std::string window;
    std::size_t start;
    std::optional<std::string> label;
  };
  // start is the index just past the keyword: 7 after "charset", 8 after "encoding", and 18 after
  // "text/html; charset". Blanks around the equals sign and an opening quote are skipped. A colon
  // belongs to the label, and a label with no characters gives nullopt.
  const std::vector<Case> cases = {
      {"charset=utf-8", 7, "utf-8"},
      {"charset = 'windows-1258'", 7, "windows-1258"},
      {"encoding='tcvn3'?>", 8, "tcvn3"},
      {"text/html; charset=x-viet-tcvn5712\">", 18, "x-viet-tcvn5712"},
      {"charset=\"iso_8859-1:1987\";", 7, "iso_8859-1:1987"},
      {"charset=  ", 7, std::nullopt},
      {"charset=>", 7, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto label = parse_charset_label(c.window, c.start);
    EXPECT_EQ(label ? std::optional<std::string>(std::string(*label)) : std::nullopt, c.label) << c.window;
  }
  using K = DecodeChoice::Kind;
  EXPECT_EQ(charset_from_label(" TCVN-5712 ").kind, K::Tcvn3);
  EXPECT_EQ(charset_from_label("utf8").kind, K::Utf8);
  EXPECT_EQ(charset_from_label("cp1258"), DecodeChoice::legacy("windows-1258"));
  // A declaration found by reading the bytes as ASCII cannot be right about UTF-16. Such labels
  // are ignored, as are unknown ones, which leaves the choice to later evidence.
  EXPECT_EQ(charset_from_label("utf-16").kind, K::Ignored);
  EXPECT_EQ(charset_from_label("utf-16be").kind, K::Ignored);
  EXPECT_EQ(charset_from_label("iso-2022-kr").kind, K::Ignored);
  EXPECT_EQ(charset_from_label("klingon").kind, K::Ignored);
}

TEST(Decoding, TheChoice) {
  // In windows-1258 the byte 0xEC is the combining acute accent U+0301, so it follows its vowel.
  // In TCVN3 the byte 0xD6 is the complete letter U+1EC7.
  const std::string vie1258 = "Vie\xECt Vie\xECt";
  const std::string vie_tcvn = "Vi\xD6t Vi\xD6t";
  struct Case {
    const char* name;
    std::string in;
    // nullopt stands for input judged to be binary, which has no text. It differs from the empty
    // string that empty input gives.
    std::optional<std::u32string> out;
  };
  // The zero byte rows mark the edge of the binary check: index 8191 is the last byte looked at,
  // and a zero at 8192 is kept as text. In the UTF-16 pair, D83D and DE00 combine as 0x10000 +
  // 0xF400 + 0x200 = 0x1F600. One literal is split after the mark because the letter a would
  // otherwise be read as another hexadecimal digit.
  const std::vector<Case> cases = {
      {"UTF-8 mark", "\xEF\xBB\xBFXin ch\xC3\xA0o", U"Xin ch\u00E0o"},
      {"UTF-8 mark, bad bytes after it", "\xEF\xBB\xBF" "a\xFF", U"a\uFFFD"},
      {"UTF-16LE mark", bytes({0xFF, 0xFE, 'h', 0, 'i', 0}), U"hi"},
      {"UTF-16LE mark, odd byte", bytes({0xFF, 0xFE, 'h', 0, 'i', 0, 'x'}), U"hi"},
      {"UTF-16BE mark, lone surrogate", bytes({0xFE, 0xFF, 0xD8, 0x00, 0, 'a'}), U"\uFFFDa"},
      {"UTF-16 pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), U"\U0001F600"},
      {"empty", "", U""},
      {"zero byte at 8191", std::string(8191, 'a') + '\0', std::nullopt},
      {"zero byte at 8192", std::string(8192, 'a') + '\0', std::u32string(8192, U'a') + U'\0'},
      {"single 0xE1: windows-1252", "\xE1", U"\u00E1"},
      {"cut inside its last character", "ch\xC3\xA0o \xE1\xBB", U"ch\u00E0o "},
      {"ascii with a cut tail: windows-1252", "abc\xE1\xBB", U"abc\u00E1\u00BB"},
      {"meta windows-1252", "<meta charset=windows-1252><p>caf\xE9 d\xE9j\xE0", U"<meta charset=windows-1252><p>caf\u00E9 d\u00E9j\u00E0"},
      {"valid UTF-8 declaring windows-1252", "<meta charset=windows-1252>\xC3\xA9", U"<meta charset=windows-1252>\u00E9"},
      {"utf-16 declaration ignored, next meta decides",
       "<meta charset=utf-16><meta http-equiv=x content=\"text/html; charset=koi8-r\">\xC1",
       U"<meta charset=utf-16><meta http-equiv=x content=\"text/html; charset=koi8-r\">\u0430"},
      {"xml declaration", "<?xml version=\"1.0\" encoding=\"TCVN3\"?><a>Vi\xD6t</a>", U"<?xml version=\"1.0\" encoding=\"TCVN3\"?><a>Vi\u1EC7t</a>"},
      {"encoding after the declaration does not count", "<?xml version=\"1.0\"?><a encoding=\"koi8-r\">\xC1</a>",
       U"<?xml version=\"1.0\"?><a encoding=\"koi8-r\">\u00C1</a>"},
      {"mostly UTF-8", "\xC3\xA0\xC3\xA0\xFF", U"\u00E0\u00E0\uFFFD"},
      {"windows-1258 tone marks", vie1258, U"Vie\u0301t Vie\u0301t"},
      {"TCVN3 letters", vie_tcvn, U"Vi\u1EC7t Vi\u1EC7t"},
      {"one TCVN3 word is not enough", "Vi\xD6t", U"Vi\u00D6t"},
      {"equal scores: windows-1252", "Vie\xECt Vie\xECt Vi\xD6t Vi\xD6t", U"Vie\u00ECt Vie\u00ECt Vi\u00D6t Vi\u00D6t"},
  };
  for (const auto& c : cases) {
    const auto text = decode_text_bytes(c.in);
    // Stops before a wrong nullopt could be dereferenced on either side.
    ASSERT_EQ(text.has_value(), c.out.has_value()) << c.name;
    if (text) {
      EXPECT_EQ(scalars(*text), *c.out) << c.name;
    }
  }
}

TEST(Decoding, WindowsAreBounded) {
  // A declaration past the first 4096 bytes is not read; the heuristic
  // looks no further than 256 KiB.
  const std::string late_meta = std::string(4096, ' ') + "<meta charset=koi8-r>\xC1\xC1";
  // The tag is 21 characters long and everything before the last two bytes is ASCII, so 4096 + 21
  // skips exactly to them. Had the declaration been read, 0xC1 would be U+0430 as in the KOI8-R
  // row of the choice table.
  EXPECT_EQ(scalars(*decode_text_bytes(late_meta)).substr(4096 + 21), U"\u00C1\u00C1");
  // 262144 is 256 * 1024. The same two words are enough for TCVN3 when they lie within reach of
  // the heuristic.
  const std::string late_words = std::string(262144, 'x') + "Vi\xD6t Vi\xD6t";
  EXPECT_EQ(scalars(*decode_text_bytes(late_words)).substr(262144), U"Vi\u00D6t Vi\u00D6t");
}

}  // namespace
}  // namespace zelk::files_content
