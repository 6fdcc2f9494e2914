// The text sink's counting and separator rules, document kinds by extension,
// entity resolution, the HTML reader and the RTF reader, each as a table of
// cases.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/files_content/extract.h"
#include "commands/common/unicode_text.h"

namespace zelk::files_content {
namespace {

std::u32string scalars(std::string_view utf8) {
  std::u32string out;
  for (std::size_t pos = 0; pos < utf8.size();) out.push_back(utf8_next(utf8, pos));
  return out;
}

// Whitespace is not written when it arrives but remembered, and goes out only together with the
// next kept character. Leading and trailing blanks thus never appear, and truncated is set only
// when a kept character found no room.
TEST(TextSink, LimitSeparatorsAndDroppedCharacters) {
  struct Case {
    const char* name;
    std::u32string input;
    std::uint64_t limit;
    std::string text;
    bool truncated;
  };
  // With limit 6, "hello" takes five places and the owed space with its w needs two more, so
  // neither is written. With limit 11 both words fit exactly and nothing is truncated. Control
  // characters, U+FEFF and U+FFFD vanish without ending a pending blank, so a, U+0007, space, b
  // still gives "a b".
  const std::vector<Case> cases = {
      {"owed space and w do not fit", U"hello world", 5, "hello", true},
      {"trailing whitespace never truncates", U"hello  \n \n", 5, "hello", false},
      {"separator needs its character's slot too", U"hello world", 6, "hello", true},
      {"exactly at the limit", U"hello world", 11, "hello world", false},
      {"runs fold into one line break", U"  a \t\r\n b  ", 100, "a\nb", false},
      {"line break wins over spaces", U"a \u2028 \u00A0b", 100, "a\nb", false},
      {"U+0085 is a space", U"a\u0085b", 100, "a b", false},
      {"dropped character keeps pending", U"a\u0007b", 100, "ab", false},
      {"dropped then space", U"a\u0007 b", 100, "a b", false},
      {"only whitespace and controls", U" \t\u0001\u007F\u009F\n", 100, "", false},
      {"BOM and replacement never kept", U"\uFEFFa\uFFFDb", 100, "ab", false},
      {"zero width space is kept", U"a\u200Bb", 100, "a\u200Bb", false},
      {"limit 1", U"ab", 1, "a", true},
      {"limit 0", U"a", 0, "", true},
      {"counts scalars not bytes", U"\u00E9\u00E9\u00E9", 2, "\u00E9\u00E9", true},
  };
  for (const auto& c : cases) {
    // The sink carries its pending whitespace and its count from one character to the next, so
    // each case starts with a new one.
    TextSink sink(c.limit);
    for (char32_t ch : c.input) sink.push_char(ch);
    auto taken = sink.take_text();
    EXPECT_EQ(taken.text, c.text) << c.name;
    EXPECT_EQ(taken.truncated, c.truncated) << c.name;
  }
  // Marking closes the sink even though 99 places are left: what is pushed afterwards is dropped.
  TextSink marked(100);
  marked.push_str("a");
  marked.mark_truncated();
  marked.push_str("bcd");
  EXPECT_EQ(marked.take_text().text, "a");
  // Requests behave like the whitespace they stand for.
  TextSink req(100);
  // The first request has no text before it and is lost. The second break outranks the space asked
  // for after it, and the last space never meets a following character.
  req.request_line_break();
  req.push_str("a");
  req.request_line_break();
  req.request_space();
  req.push_str("b");
  req.request_space();
  EXPECT_EQ(req.take_text().text, "a\nb");
}

// Only the part after the last dot counts, so archive.tar.gz is judged by gz. A bare Makefile has
// no extension and gets no kind, while build.makefile is text. A leading dot, as in .gitignore,
// does not start an extension.
TEST(DocKinds, ByLowerCasedExtension) {
  struct Case {
    const char* path;
    DocKind kind;
  };
  const std::vector<Case> cases = {
      {"Report.DOCX", DocKind::Docx}, {"notes.Markdown", DocKind::Text}, {"a/b/page.XHTML", DocKind::Html},
      {"build.makefile", DocKind::Text}, {"api.dockerfile", DocKind::Text}, {"x.properties", DocKind::Text},
      {"deck.ppsx", DocKind::Pptx}, {"sheet.xltx", DocKind::Xlsx}, {"doc.ott", DocKind::Odf},
      {"book.epub", DocKind::Epub}, {"f.pdf", DocKind::Pdf}, {"f.rtf", DocKind::Rtf},
      {"archive.tar.gz", DocKind::None}, {"README", DocKind::None}, {"Makefile", DocKind::None},
      {".gitignore", DocKind::None}, {"photo.jpg", DocKind::None}, {"setup.exe", DocKind::None},
      {"script.js", DocKind::None}, {"name.", DocKind::None}, {"..", DocKind::None}, {"/", DocKind::None},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_from_extension(c.path), c.kind) << c.path;
  EXPECT_EQ(kind_name(DocKind::Docx), "docx");
  EXPECT_EQ(kind_name(DocKind::Odf), "odf");
  EXPECT_EQ(kind_name(DocKind::None), "");
}

// The argument is what stands between the ampersand and the semicolon, and nullopt means it names
// no character. Names are case-sensitive, and nbsp gives an ordinary space.
TEST(Entities, NamesAndReferences) {
  struct Case {
    const char* name;
    std::optional<char32_t> c;
  };
  // 1114111 is 0x10FFFF, the last code point, so 1114112 is refused, as is the surrogate 0xD800.
  // 4294967296 is 2^32 and would wrap to zero in 32 bits, yet must be refused too. A plus sign
  // before the digits is accepted and a minus sign is not.
  const std::vector<Case> cases = {
      {"amp", U'&'}, {"nbsp", U' '}, {"hellip", 0x2026}, {"AMP", std::nullopt}, {"hearts", std::nullopt},
      {"", std::nullopt}, {"#65", U'A'}, {"#x41", U'A'}, {"#X41", U'A'}, {"#+65", U'A'}, {"#", std::nullopt},
      {"#x", std::nullopt}, {"#+", std::nullopt}, {"#-65", std::nullopt}, {"#xD800", std::nullopt},
      {"#1114112", std::nullopt}, {"#1114111", 0x10FFFF}, {"#4294967296", std::nullopt}, {"#6a", std::nullopt},
      {"#0", U'\0'},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_entity(c.name), c.c) << c.name;
}

// Block tags become line breaks and inline tags leave no gap, except sup, which puts a space
// before its content so that a footnote number does not stick to the word.
TEST(HtmlText, Markup) {
  struct Case {
    std::string html;
    std::string text;
  };
  // A "<" opens a tag even before a space: in "1 < 2 and 3 > 2" everything up to the ">" is
  // swallowed and "1 2" remains. Entities are decoded once, so "&amp;lt;" gives "&lt;", and
  // unknown ones stay as written. CDATA content is taken literally. "</scriptx>" ends a script as
  // well, and "<style/>" does not start a skipped section.
  const std::vector<Case> cases = {
      {"<p>Hello</p><p>World</p>", "Hello\nWorld"},
      {"a<span>b</span>c", "abc"},
      {"a<td>b", "a\nb"},
      {"a<BR>b<br/>c</br>d<xhtml:br>e<h7>f<span>g", "a\nb\nc\nd\nefg"},
      {"<script>if (a < b) x = '</div>';</script>after", "after"},
      {"<SCRIPT>x</Script >after", "after"},
      {"<script>x</scriptx>after", "after"},
      {"<style/>text", "text"},
      {"</style>text", "text"},
      {"a<script>never closed", "a"},
      {"<!-- c -->x", "x"},
      {"<!-->x", "x"},
      {"<!--->x", "x"},
      {"a<!-- never closed", "a"},
      {"<![CDATA[a &amp; b]]>", "a &amp; b"},
      {"<![CDATA[open to the end", "open to the end"},
      {"x < y", "x"},
      {"1 < 2 and 3 > 2", "1 2"},
      {"&amp;lt;", "&lt;"},
      {"&unknown; &AMP;", "&unknown; &AMP;"},
      {"&#65;&#x41;&#X41;&#+65;", "AAAA"},
      {"&#xD800;&#1114112;&#;", "&#xD800;&#1114112;&#;"},
      {"&averyverylongname;", "&averyverylongname;"},
      {"AT&T", "AT&T"},
      {"a&nbsp;&nbsp;b", "a b"},
      {"a&#10;b&#0;c", "a\nbc"},
      {"<p>&nbsp;</p><br>&#32;", ""},
      {"<!DOCTYPE html><?xml version=\"1.0\"?>x", "x"},
      // A footnote reference and its note as pandoc writes them.
      {"<p>gi\u1EA3i th\u00EDch<a href=\"#fn1\" class=\"footnote-ref\"><sup>1</sup></a>ch\u00FA</p>", "gi\u1EA3i th\u00EDch 1 ch\u00FA"},
      {"x<sup>2</sup>", "x 2"},
  };
  for (const auto& c : cases) {
    TextSink sink(1000);
    html_to_text(c.html, sink);
    EXPECT_EQ(sink.take_text().text, c.text) << c.html;
  }
  // A full sink stops the scan at once, inside CDATA and text alike.
  for (std::string html : {"<![CDATA[abcdef]]>zzz", "abcdef<p>zzz"}) {
    // The fourth character finds no room and marks the text truncated. In both inputs the zzz
    // after the markup must not be reached.
    TextSink sink(3);
    html_to_text(html, sink);
    auto taken = sink.take_text();
    EXPECT_EQ(taken.text, "abc") << html;
    EXPECT_TRUE(taken.truncated) << html;
  }
}

// No time is asserted. A scan that searched again to the end for every opener would show up as a
// test that takes far too long.
TEST(HtmlText, HostileInputsStayLinear) {
  // Many unclosed openers, deep nesting and long runs finish quickly and
  // produce bounded text.
  const std::vector<std::string> inputs = {
      std::string(200000, '<'), std::string(100000, '&') + ";", std::string(50000, '<') + std::string(50000, '>'),
      "<script>" + std::string(200000, '<') + "/", [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "<div><![CDATA[x]]><!-- -->";
        return s;
      }()};
  for (const auto& html : inputs) {
    // The limit of 1048576 is larger than every input, the longest being 20000 * 26 = 520000
    // bytes, so the sink's cap cannot hide text that grew.
    TextSink sink(1 << 20);
    html_to_text(html, sink);
    auto taken = sink.take_text();
    EXPECT_LE(taken.text.size(), html.size());
    // The div tags ask for line breaks before any text exists, and such a break must not be
    // written.
    EXPECT_FALSE(taken.text.starts_with("\n"));
  }
}

// Runs the reader into its own sink, so the sink's folding and dropping rules also shape the
// expected texts below.
std::u32string rtf_text(std::string_view rtf, std::uint64_t limit = 1000) {
  TextSink sink(limit);
  rtf_to_text(rtf, sink);
  return scalars(sink.take_text().text);
}

TEST(RtfText, ControlWordsGroupsAndEscapes) {
  struct Case {
    std::string rtf;
    std::u32string text;
  };
  const std::vector<Case> cases = {
      {"{\\rtf1\\ansi Hello\\par World}", U"Hello\nWorld"},
      {"{\\rtf1 Hel\r\nlo}", U"Hello"},
      {"\\u8220?", U"\u201C"},
      {"\\uc0\\u8220?", U"\u201C?"},
      {"{\\uc2\\u8220\\'93\\'94}x", U"\u201Cx"},
      {"\\u-3913?", U"\uF0B7"},
      {"a\\u-10179?\\u-8704?b", U"ab"},  // surrogate halves: nothing, fallbacks still dropped
      {"\\u8220\\{x", U"\u201Cx"},       // an escaped brace is a fallback character
      {"{\\u8220}x", U"\u201C"},          // the fallback count outlives the group
      {"{\\*\\generator Writer;}{\\fonttbl{\\f0 Arial;}}{\\info{\\title T}}{\\pict 0a0b}x", U"x"},
      {"{\\header Page}", U"Page"},
      {"a\\*b{c}d", U"a"},
      {"a\\~b", U"a b"},
      {"a\\-b\\_c", U"abc"},
      {"\\\\\\{\\}", U"\\{}"},
      {"a\\tab b\\cell c\\row d\\sect e", U"a b c\nd\ne"},
      {"\\emdash\\endash\\lquote\\rquote\\ldblquote\\rdblquote\\bullet", U"\u2014\u2013\u2018\u2019\u201C\u201D\u2022"},
      {"\\PAR a\\par1 b\\parx c", U"a\nbc"},
      {"a}}}}b{{{c", U"abc"},
      {"{\\fonttbl a}}}b", U"b"},
      {"\\u99999999999 a", U"a"},  // overflowing parameter: no character, no fallback set
      {"\\u- a", U"a"},
      {"x\\'4", U"x"},              // escape cut off by the end
      {"x\\'zzy", U"xy"},            // not hexadecimal: dropped
      {"x\\'+9y", U"x y"},           // "+" and one digit is a number (a tab)
      {"x\\", U"x"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtf_text(c.rtf), c.text) << c.rtf;
}

TEST(RtfText, CodePages) {
  struct Case {
    const char* name;
    std::string rtf;
    std::u32string text;
  };
  // A font table whose font 0 has a TCVN3 name. The rows that use it show that such a name matters
  // in a windows-1252 document and not in a windows-1258 one.
  const std::string vn = "{\\fonttbl{\\f0 .VnTime;}}";
  // Bytes are collected before decoding, so for code page 932 the escapes 82 and a0 join into
  // U+3042, even when one is raw and the other escaped. A space between them breaks the pair: the
  // lone 82 becomes U+FFFD, which the sink drops, the space leads the text and is lost, and b1
  // alone is U+FF71.
  const std::vector<Case> cases = {
      {"no ansicpg: windows-1252", "\\'e9", U"\u00E9"},
      {"raw high byte", "caf\xE9", U"caf\u00E9"},
      {"1258", "\\ansicpg1258 \\'e0", U"\u00E0"},
      {"1258 keeps tone marks apart", "\\ansicpg1258 e\\'ec", U"e\u0301"},
      {"1251", "\\ansicpg1251 \\'c0", U"\u0410"},
      {"65001 is not in the table", "\\ansicpg65001 \\'c3\\'a9", U"\u00C3\u00A9"},
      {"932 decodes the pair together", "\\ansicpg932 \\'82\\'a0", U"\u3042"},
      {"932, a space between", "\\ansicpg932 \\'82 \\'b1", U"\uFF71"},
      {"raw bytes and escapes join", "\\ansicpg932 \x82\\'a0", U"\u3042"},
      {"TCVN3 font in a 1252 document", vn + " Vi\\'d6t", U" Vi\u1EC7t"},
      {"TCVN3 font in a 1258 document", "\\ansicpg1258" + vn + " \\'d6", U" \u00D6"},
      {"ansicpg past 64 KiB", std::string(65536, ' ') + "\\ansicpg1251 \\'c0", U"\u00C0"},
      {"ansicpg number cut after five digits", "\\ansicpg125800 \\'c0", U"\u00C0"},
  };
  for (const auto& c : cases) {
    std::u32string got = rtf_text(c.rtf, 1 << 20);
    // Leading blanks of the long case are folded away by the sink.
    EXPECT_EQ(got, c.text.starts_with(U' ') ? c.text.substr(1) : c.text) << c.name;
  }
}

// Covers the early stop on a full sink first, then inputs whose size is in the nesting, the group
// count or the length of a single word.
TEST(RtfText, StopsWhenFullAndStaysFlatOnHostileInput) {
  TextSink sink(3);
  rtf_to_text("abc\\'e9\\'e9 def", sink);
  auto taken = sink.take_text();
  EXPECT_EQ(taken.text, "abc");
  EXPECT_TRUE(taken.truncated);
  // Deep nesting, many group changes and long control words finish and
  // keep the text outside them.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {std::string(2000000, '{') + "x" + std::string(2000000, '}') + "y", "xy"},
      {[] {
         // Each group is opened inside the one before and never closed, with the fallback count
         // changing between 1 and 2, so the state kept for open groups grows to 200000 levels.
         std::string s;
         for (int i = 0; i < 200000; ++i) s += i % 2 ? "{\\uc2 " : "{\\uc1 ";
         return s + "z";
       }(),
       "z"},
      {"\\" + std::string(1000000, 'a') + " q", "q"},
  };
  for (const auto& [rtf, text] : inputs) {
    TextSink s(100);
    rtf_to_text(rtf, s);
    EXPECT_EQ(s.take_text().text, text);
  }
}

}  // namespace
}  // namespace zelk::files_content
