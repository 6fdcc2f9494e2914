// The zip-based document readers on archives built here: each kind's
// profile, entry order and limits, and the hostile archives (an entry that
// inflates past the budget, a flipped checksum, a huge directory, markup
// that tries entity expansion or deep nesting, files that are no zip).
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/files_content/office_text.h"
#include "commands/files_content/xml_events.h"
#include "tests/support/plugin_packages.h"

namespace zelk::files_content {
namespace {

using zelk::testing::TempDir;
using zelk::testing::ZipItem;

// Computed once when the program starts and an hour ahead, so tests that leave the deadline at its
// default do not run into it.
const auto kLater = std::chrono::steady_clock::now() + std::chrono::hours(1);

// What one extraction left behind, flattened for the expectations. The error is empty on success.
// Text and flag are filled either way, because a reader that fails may already have written
// something.
struct Extracted {
  std::string text;
  bool truncated = false;
  std::optional<std::string> error;
};

Extracted extract(const std::filesystem::path& path, DocKind kind, std::uint64_t limit = 100000,
                  std::chrono::steady_clock::time_point deadline = kLater) {
  TextSink sink(limit);
  // The reader writes into the sink and returns just a status, so the text is taken afterwards and
  // whatever that status says.
  auto status = ooxml_odf_epub_text(path.string(), kind, sink, deadline);
  auto taken = sink.take_text();
  return {taken.text, taken.truncated, status ? std::nullopt : std::optional<std::string>(status.error())};
}

// Every archive gets the same name, doc.zip, whatever the kind, so the kind comes from the
// argument and not from the suffix. The read happens while `dir` is still in scope.
Extracted extract_items(const std::vector<ZipItem>& items, DocKind kind, std::uint64_t limit = 100000) {
  TempDir dir;
  const auto path = dir / "doc.zip";
  zelk::testing::write_zip(path, items);
  return extract(path, kind, limit);
}

// The body goes in raw, without escaping. Tests rely on that to pass references, CDATA and broken
// tags through to the reader.
std::string w_doc(std::string_view body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                     "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>") +
         std::string(body) + "</w:body></w:document>";
}

// The epub row shows the order of names: 'Z' sorts before the lower-case letters and "ch10" before
// "ch2", because bytes are compared and not numbers. In bad.html the invalid byte and the byte
// order mark vanish, which leaves "okyes", and nav.css is skipped by its suffix.
TEST(OfficeText, ProfilesOfEachKind) {
  struct Case {
    const char* name;
    DocKind kind;
    std::vector<ZipItem> items;
    std::string text;
  };
  // In the first row w:br and w:cr become line breaks and w:tab a space, so x, y, z, q read
  // "x\ny\nz q"; field instructions and deleted text leave nothing. In the references row the
  // first &amp; stands outside w:t and is dropped, the unknown &hearts; stays as written, and the
  // numeric references become "AB". The footnote row stores its entries in reverse, so the order
  // comes from the kind and not from the archive. In the xlsx row the sheet's own 42 does not
  // appear.
  const std::vector<Case> cases = {
      {"docx paragraphs, table, breaks, fields, deleted text",
       DocKind::Docx,
       {{"word/document.xml",
         w_doc("<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:t>world</w:t>"
               "</w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t>"
               "</w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
               "<w:p><w:r><w:t>x</w:t><w:br/><w:t>y</w:t><w:cr/><w:t>z</w:t><w:tab/><w:t>q</w:t></w:r></w:p>"
               "<w:p><w:r><w:instrText>PAGE \\* MERGEFORMAT</w:instrText></w:r><w:del><w:r><w:delText>gone"
               "</w:delText></w:r></w:del><w:r><w:t>kept</w:t></w:r></w:p>")}},
       "Hello world\na\nb\nc\nx\ny\nz q\nkept"},
      {"docx references", DocKind::Docx,
       {{"word/document.xml",
         w_doc("<w:p>&amp;<w:r><w:t>&amp; &hearts; &#x41;&#66;<![CDATA[<c>]]></w:t></w:r></w:p>")}},
       "& &hearts; AB<c>"},
      {"docx footnotes and endnotes after the body", DocKind::Docx,
       {{"word/endnotes.xml", w_doc("<w:p><w:t>end</w:t></w:p>")},
        {"word/footnotes.xml", w_doc("<w:p><w:t>foot</w:t></w:p>")},
        {"word/document.xml", w_doc("<w:p><w:t>body</w:t></w:p>")}},
       "body\nfoot\nend"},
      {"xlsx shared strings, phonetic runs left out", DocKind::Xlsx,
       {{"xl/sharedStrings.xml",
         "<sst><si><t>one</t></si><si><r><t>tw</t></r><r><t>o</t></r><rPh><t>ignored</t></rPh></si><si><t>3</t></si>"
         "</sst>"},
        {"xl/worksheets/sheet1.xml", "<worksheet><c><v>42</v></c></worksheet>"}},
       "one\ntwo\n3"},
      {"odf spaces, breaks and skipped parts", DocKind::Odf,
       {{"content.xml",
         "<office:document-content><office:automatic-styles><style:style>S</style:style></office:automatic-styles>"
         "<office:body><office:text>\n  <text:h>Title</text:h>\n  <text:p>a<text:s/>b<text:tab/>c<text:line-break/>d"
         "<office:annotation><text:p>note</text:p></office:annotation></text:p>\n<table:table><table:table-row>"
         "<table:table-cell><text:p>r1</text:p></table:table-cell><table:table-cell><text:p>r2</text:p>"
         "</table:table-cell></table:table-row></table:table></office:text></office:body></office:document-content>"}},
       "Title\na b c\nd\nr1\nr2"},
      {"odf footnote: citation and body apart from the words", DocKind::Odf,
       {{"content.xml",
         "<office:document-content><office:body><office:text><text:p>gi\u1EA3i th\u00EDch<text:note text:id=\"n1\">"
         "<text:note-citation>1</text:note-citation><text:note-body><text:p>ch\u00FA</text:p></text:note-body>"
         "</text:note> ti\u1EBFp</text:p></office:text></office:body></office:document-content>"}},
       "gi\u1EA3i th\u00EDch 1 ch\u00FA\nti\u1EBFp"},
      {"epub chapters in byte order, suffix in any case", DocKind::Epub,
       {{"OEBPS/ch2.xhtml", "<html><body><p>two</p></body></html>"},
        {"OEBPS/ch10.xhtml", "<html><body><p>ten</p></body></html>"},
        {"OEBPS/Z.HTM", "<p>upper</p>"},
        {"OEBPS/nav.css", "p{}"},
        {"OEBPS/bad.html", "ok\xFF\xEF\xBB\xBFyes"}},
       "upper\nokyes\nten\ntwo"},
  };
  for (const auto& c : cases) {
    const Extracted got = extract_items(c.items, c.kind);
    EXPECT_EQ(got.text, c.text) << c.name;
    EXPECT_FALSE(got.truncated) << c.name;
    EXPECT_FALSE(got.error) << c.name;
  }
}

TEST(OfficeText, SlideOrder) {
  EXPECT_EQ(slide_order_key("ppt/slides/slide10.xml"), 10u);
  EXPECT_EQ(slide_order_key("ppt/notesSlides/notesSlide3.xml"), 3u);
  // A name without digits gets the largest key, so it sorts behind the numbered slides.
  EXPECT_EQ(slide_order_key("ppt/slides/x.xml"), UINT64_MAX);
  // A number too big for 64 bits also ends at the largest key instead of wrapping round to a small
  // one and jumping ahead.
  EXPECT_EQ(slide_order_key("ppt/slides/s99999999999999999999999.xml"), UINT64_MAX);
  auto slide = [](std::string_view t) { return "<p:sld><a:p><a:t>" + std::string(t) + "</a:t></a:p></p:sld>"; };
  const Extracted got = extract_items(
      {{"ppt/slides/slide10.xml", slide("s10")},
       {"ppt/notesSlides/notesSlide2.xml", slide("n2")},
       {"ppt/slides/slideLast.xml", slide("nodigits")},
       {"ppt/slides/slide2.xml", slide("s2")},
       {"ppt/slides/_rels/slide1.xml.rels", slide("rels")},
       {"ppt/notesSlides/notesSlide1.xml", slide("n1")},
       {"ppt/slides/slide1.xml", slide("s1")},
       {"ppt/slides/slide1.XML", slide("upper")}},
      DocKind::Pptx);
  // Slides come first by number, so s2 precedes s10, then the slide without digits, then the notes
  // in their own number order. The .rels entry and the upper-case .XML suffix match nothing and
  // leave no text.
  EXPECT_EQ(got.text, "s1\ns2\ns10\nnodigits\nn1\nn2");
}

TEST(OfficeText, OnlyTheFirstNamesAreListed) {
  std::vector<ZipItem> items;
  items.push_back({"ppt/slides/slide1.xml", "<a:t>first</a:t>"});
  // Pushes slide2 to place 2002 in the directory, past the names that are listed when slides are
  // searched for.
  for (int i = 0; i < 2000; ++i) items.push_back({"filler/" + std::to_string(i), "", false, std::nullopt, true});
  items.push_back({"ppt/slides/slide2.xml", "<a:t>late</a:t>"});
  items.push_back({"word/document.xml", w_doc("<w:p><w:t>anywhere</w:t></w:p>")});
  EXPECT_EQ(extract_items(items, DocKind::Pptx).text, "first");
  // The docx body is the very last entry and still found, so the limit on listed names does not
  // apply to a part with a fixed name.
  EXPECT_EQ(extract_items(items, DocKind::Docx).text, "anywhere");
}

TEST(OfficeText, HostileArchives) {
  TempDir dir;
  // An entry that inflates past the budget: read up to it, the next entry
  // never read, the text marked truncated.
  {
    std::string big = w_doc("<w:p><w:t>head</w:t></w:p>");
    // 65 MiB of zeros after the closing tag. They pack into less than 1 MiB, so the size of the
    // file on disk gives no hint of the cost. "head" comes before them and is read within the
    // budget.
    big.append(65u << 20, '\0');
    const auto path = dir / "bomb.docx";
    zelk::testing::write_zip(path, {{"word/document.xml", big}, {"word/footnotes.xml", w_doc("<w:t>foot</w:t>")}});
    EXPECT_LT(std::filesystem::file_size(path), 1u << 20);
    const Extracted got = extract(path, DocKind::Docx);
    EXPECT_EQ(got.text, "head");
    EXPECT_TRUE(got.truncated);
  }
  // A flipped checksum (a stored entry's bytes changed) skips that entry.
  {
    const auto path = dir / "crc.docx";
    // The last field stores the entry uncompressed, so that "DAMAGED" stands literally in the file
    // for patch_bytes to find. The replacement has the same length, which keeps the archive's
    // offsets valid and leaves the checksum as the one thing that disagrees.
    zelk::testing::write_zip(path, {{"word/document.xml", w_doc("<w:t>DAMAGED</w:t>"), false, std::nullopt, true},
                                    {"word/footnotes.xml", w_doc("<w:t>foot</w:t>")}});
    zelk::testing::patch_bytes(path, "DAMAGED", "DAMAGEX");
    EXPECT_EQ(extract(path, DocKind::Docx).text, "foot");
  }
  // Malformed XML keeps the text before the error; the next entry is read.
  // A document type that defines entities expands nothing; nesting deeper
  // than any document costs no memory of its own.
  {
    std::string deep;
    // These elements are never closed, so the reader has to give out "deep" with 200,000 of them
    // still open.
    for (int i = 0; i < 200000; ++i) deep += "<w:x>";
    const Extracted got = extract_items(
        {{"word/document.xml", w_doc("<w:t>before</w:t><w:t>after <broken") },
         {"word/footnotes.xml",
          "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"> ]>"
          "<d><w:t>&b;</w:t></d>"},
         {"word/endnotes.xml", deep + "<w:t>deep</w:t>"}},
        DocKind::Docx);
    // "before" and "after " join because no paragraph lies between them, and the trailing space is
    // trimmed before the next entry's text. &b; comes out as its name, not as the hundred letters
    // it would expand to.
    EXPECT_EQ(got.text, "beforeafter\n&b;\ndeep");
  }
  // Not a zip, a missing file, a zip without the kind's entries.
  zelk::testing::write_file(dir / "fake.docx", "PK\x03\x04 not really a zip");
  EXPECT_TRUE(extract(dir / "fake.docx", DocKind::Docx).error);
  EXPECT_TRUE(extract(dir / "missing.docx", DocKind::Docx).error);
  // A sound zip that lacks the kind's entries is a success with empty text. The error is kept for
  // files that cannot be opened as an archive.
  const Extracted empty = extract_items({{"other.xml", "<t>x</t>"}}, DocKind::Docx);
  EXPECT_EQ(empty.text, "");
  EXPECT_FALSE(empty.error);
}

TEST(OfficeText, LimitsAndDeadline) {
  TempDir dir;
  const auto path = dir / "d.docx";
  zelk::testing::write_zip(path, {{"word/document.xml", w_doc("<w:p><w:t>abcdef</w:t></w:p>")},
                                  {"word/footnotes.xml", w_doc("<w:t>foot</w:t>")}});
  const Extracted cut = extract(path, DocKind::Docx, 3);
  // With a limit of 3 the first entry already fills the sink, so "abcdef" ends at "abc" and the
  // footnotes add nothing.
  EXPECT_EQ(cut.text, "abc");
  EXPECT_TRUE(cut.truncated);
  // Past the deadline no entry is read, and nothing is marked.
  const Extracted late = extract(path, DocKind::Docx, 100, std::chrono::steady_clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(late.text, "");
  EXPECT_FALSE(late.truncated);
  EXPECT_FALSE(late.error);
}

TEST(XmlEvents, EventsAndErrors) {
  // Turns the event stream into one string: a letter for the kind, the event's value and a space.
  // It stops at Done or Error, whose value is not printed, so the reader must reach one of the two
  // on any input.
  auto kinds = [](std::string_view xml) {
    std::string out;
    XmlPullReader r(xml);
    for (;;) {
      const XmlEvent ev = r.next();
      // Indexed by the number of the enum value: start, end, empty element, text, CDATA,
      // reference, done, error. The letters must stay in the order in which XmlEventKind declares
      // its values.
      static constexpr char kCode[] = {'S', 'E', 'M', 'T', 'C', 'R', '.', '!'};
      out.push_back(kCode[static_cast<int>(ev.kind)]);
      if (ev.kind == XmlEventKind::Done || ev.kind == XmlEventKind::Error) return out;
      out += std::string(ev.value) + ' ';
    }
  };
  // The declaration and the comment give no event, and the '>' inside the quoted attribute does
  // not end the tag.
  EXPECT_EQ(kinds("<?xml version='1.0'?><!-- c --><a x=\"1>\" y='2'>t&amp;<b/><![CDATA[d]]></a>"),
            "Sa Tt Ramp Mb Cd Ea .");
  // The document type is skipped whole, including the '>' in the quoted entity value, and &e;
  // arrives as a bare reference with nothing put in its place.
  EXPECT_EQ(kinds("<!DOCTYPE a [<!ENTITY e \"<x>\">]><a>&e;</a>"), "Sa Re Ea .");
  // An ampersand that starts no reference is a text event of its own, and the text after it begins
  // a new one. That is why "&;" gives "T&" and then "T; c".
  EXPECT_EQ(kinds("a & b &; c"), "Ta  T& T b  T& T; c .");
  EXPECT_EQ(kinds("<a></b></a></a>"), "Sa Eb !");  // names are not matched, only depth
  // Inputs cut off inside a construct, a close tag with nothing open, and stray spaces within a
  // tag's delimiters must all end in Error and not in Done.
  for (std::string_view bad : {"<", "<a", "<a x>", "<a x=1>", "<a x='1>", "<!-- open", "<![CDATA[x", "<?pi",
                               "</a>", "<a/ >", "< a>", "<!DOCTYPE [>"})
    EXPECT_EQ(kinds(bad).back(), '!') << bad;
}

}  // namespace
}  // namespace zelk::files_content
