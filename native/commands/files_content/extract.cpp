// TextSink, document kinds, entity resolution and the HTML reader. Every
// loop here is a forward scan; nothing recurses.
#include "commands/files_content/extract.h"
#include "base/ascii.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "commands/files_content/decode.h"
#include "commands/common/unicode_text.h"

namespace zelk::files_content {

namespace {

// These characters all become the same pending break in push_char, so CR, LF and CR LF pairs give
// one "\n" in the output, as does a run of blank lines.
bool is_line_break(char32_t c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }

// Tab, U+000B, U+000C and U+0085 fall in these ranges too, but push_char tests for white space
// first, so they separate words instead of vanishing. U+FFFD is here because the decoders write it
// for malformed input.
bool is_dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFEFF || c == 0xFFFD;
}

}  // namespace

// --- sink -----------------------------------------------------------------------

void TextSink::push_char(char32_t c) {
  // Once set, the flag makes every later call a no-op, so a short character cannot slip in after
  // one that was refused.
  if (truncated_) return;
  if (is_line_break(c)) {
    // A line break overwrites a pending space, while a space below never overwrites a line break.
    // The stronger separator wins in either order.
    pending_ = Pending::LineBreak;
    return;
  }
  // The space class: White_Space without the line breaks (U+0085 included).
  if (is_unicode_white_space(c)) {
    if (pending_ == Pending::None) pending_ = Pending::Space;
    return;
  }
  // A dropped character leaves pending_ alone, so white space on both sides of it still merges
  // into one separator.
  if (is_dropped(c)) return;
  // With count_ at 0 there is nothing to separate, so the pending mark is simply cleared further
  // down.
  if (pending_ != Pending::None && count_ > 0) {
    // A separator only goes in when the character after it fits as well.
    if (count_ + 1 >= max_chars_) {
      truncated_ = true;
      return;
    }
    text_.push_back(pending_ == Pending::LineBreak ? '\n' : ' ');
    // The separator counts against the limit like any other character. count_ is in code points,
    // not in the UTF-8 bytes of text_.
    ++count_;
  }
  pending_ = Pending::None;
  // Truncation is flagged only when a visible character is refused. Input that fills the limit
  // exactly, or has only white space after that, does not count as truncated.
  if (count_ < max_chars_) {
    utf8_append(text_, c);
    ++count_;
  } else {
    truncated_ = true;
  }
}

void TextSink::push_str(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && !truncated_) push_char(utf8_next(text, pos));
}

// For markup that parts words without having a character of its own. Like white space in the
// input, it yields to a line break already pending.
void TextSink::request_space() {
  if (pending_ == Pending::None) pending_ = Pending::Space;
}

void TextSink::request_line_break() { pending_ = Pending::LineBreak; }

// Hands over the text and resets count_, so the next piece gets the full limit and starts without
// a separator. truncated_ is not reset: a sink that has overflowed goes on ignoring input after
// this call.
TextSink::Taken TextSink::take_text() {
  pending_ = Pending::None;
  Taken out{std::move(text_), truncated_};
  // A moved-from string has an unspecified value, so it is cleared to make it surely empty for the
  // next piece.
  text_.clear();
  count_ = 0;
  return out;
}

// --- kinds ----------------------------------------------------------------------

namespace {

struct KindRow {
  DocKind kind;
  std::string_view name;
  std::initializer_list<std::string_view> extensions;
};

// The single source for both directions: kind_from_extension searches the extensions and kind_name
// the kinds. Extensions must be in lower case here, because the lookup lowers only the file's own.
const std::array<KindRow, 9>& kind_table() {
  static const std::array<KindRow, 9> table = {{
      {DocKind::Text,
       "text",
       {"c",     "h",       "m",        "r",        "md",       "ts",         "py",     "rb",     "go",
        "rs",    "kt",      "cc",       "cs",       "mm",       "pl",         "txt",    "mdx",    "csv",
        "tsv",   "yml",     "ini",      "cfg",      "log",      "tex",        "bib",    "srt",    "vtt",
        "org",   "rst",     "tsx",      "jsx",      "mjs",      "cjs",        "vue",    "php",    "kts",
        "cpp",   "hpp",     "lua",      "sql",      "css",      "ics",        "vcf",    "eml",    "text",
        "json",  "yaml",    "toml",     "conf",     "adoc",     "java",       "dart",   "scss",   "sass",
        "less",  "jsonc",   "swift",    "scala",    "proto",    "svelte",     "gradle", "graphql", "markdown",
        "makefile", "dockerfile", "properties"}},
      {DocKind::Html, "html", {"htm", "html", "xhtml", "xml"}},
      {DocKind::Rtf, "rtf", {"rtf"}},
      {DocKind::Docx, "docx", {"docx", "docm", "dotx"}},
      {DocKind::Xlsx, "xlsx", {"xlsx", "xlsm", "xltx"}},
      {DocKind::Pptx, "pptx", {"pptx", "pptm", "ppsx", "potx"}},
      {DocKind::Odf, "odf", {"odt", "ods", "odp", "ott"}},
      {DocKind::Epub, "epub", {"epub"}},
      {DocKind::Pdf, "pdf", {"pdf"}},
  }};
  return table;
}

}  // namespace

// Judges by the name alone and never opens the file. "Report.DOCX" gives Docx, and only the part
// after the last dot counts, so "notes.txt.pdf" is Pdf.
DocKind kind_from_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return DocKind::None;
  const std::size_t dot = name.rfind('.');
  // No extension: a name without a dot, a leading dot as the only one (".json"), or a dot at the
  // very end ("notes.").
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return DocKind::None;
  const std::string ext = ascii_lower(std::string_view(name).substr(dot + 1));
  for (const KindRow& row : kind_table())
    if (std::find(row.extensions.begin(), row.extensions.end(), ext) != row.extensions.end()) return row.kind;
  return DocKind::None;
}

// A kind without a row in the table, such as DocKind::None, gives an empty name.
std::string_view kind_name(DocKind kind) {
  for (const KindRow& row : kind_table())
    if (row.kind == kind) return row.name;
  return {};
}

// --- entities -------------------------------------------------------------------

std::optional<char32_t> decode_entity(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 16> kNamed = {{
      {"amp", 0x26},    {"lt", 0x3C},     {"gt", 0x3E},     {"quot", 0x22},   {"apos", 0x27},   {"nbsp", 0x20},
      {"copy", 0xA9},   {"ndash", 0x2013}, {"mdash", 0x2014}, {"laquo", 0xAB},  {"raquo", 0xBB},
      {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"hellip", 0x2026},
  }};
  if (name.empty()) return std::nullopt;
  if (name.front() != '#') {
    for (const auto& [n, c] : kNamed)
      if (n == name) return c;
    return std::nullopt;
  }
  std::string_view digits = name.substr(1);
  int base = 10;
  if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  // from_chars does not accept a plus sign, so one is removed by hand. A second one fails the
  // digit check below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char d : digits) {
    const bool ok = (d >= '0' && d <= '9') || (base == 16 && ((d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F')));
    if (!ok) return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // A number too large for 32 bits ends here through ec, so it cannot wrap round to some valid
  // character.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Surrogates and values past U+10FFFF are not characters and have no valid UTF-8 form.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Resolves entities in one pass, and what an entity yields is never read again: "&amp;lt;" comes
// out as "&lt;", not as "<".
void push_entity_text(std::string_view segment, TextSink& sink) {
  while (!segment.empty() && !sink.is_truncated()) {
    const std::size_t amp = segment.find('&');
    if (amp == std::string_view::npos) {
      sink.push_str(segment);
      return;
    }
    sink.push_str(segment.substr(0, amp));
    segment.remove_prefix(amp + 1);
    const std::size_t semi = segment.find(';');
    // The name must have 1 to 10 bytes, so an "&" in prose with a semicolon far behind it is not
    // tried as an entity.
    if (semi != std::string_view::npos && semi >= 1 && semi <= 10) {
      if (auto c = decode_entity(segment.substr(0, semi))) {
        sink.push_char(*c);
        segment.remove_prefix(semi + 1);
        continue;
      }
    }
    // Only the "&" itself is used up, and the scan resumes right after it. In "a & b &lt; c" the
    // first try, " b &lt", fails, yet the real entity inside it is still found and decoded.
    sink.push_char(U'&');
  }
}

// --- HTML -----------------------------------------------------------------------

namespace {

// Names are compared with the lower-cased local name of a tag, so they must be in lower case.
// Table cells are listed too, which puts each cell on a line of its own.
constexpr std::array<std::string_view, 30> kBlockTags = {
    "p",  "div", "br", "li", "ul", "ol",      "tr",      "td",     "th",     "table",      "h1", "h2", "h3", "h4", "h5",
    "h6", "section", "article", "header", "footer", "blockquote", "pre", "title", "dt", "dd", "hr", "body", "nav",
    "aside", "figcaption",
};

// Inline elements whose text is a word of its own: a footnote's number
// (<sup>1</sup>) stands apart from the words beside it.
constexpr std::array<std::string_view, 1> kSpaceTags = {"sup"};

// The colon belongs to the name so that a prefixed tag such as "svg:style" is read whole and split
// afterwards.
bool tag_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

// Only s is lower-cased, so the prefix has to be in lower case already.
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(s[i]) != prefix[i]) return false;
  return true;
}

}  // namespace

// Alternates between the text before a "<" and the markup that starts there. A comment, tag or
// skipped element that never closes ends the reading, and what was pushed before it is kept.
void html_to_text(std::string_view html, TextSink& sink) {
  std::string_view rest = html;
  while (!rest.empty() && !sink.is_truncated()) {
    const std::size_t lt = rest.find('<');
    if (lt == std::string_view::npos) {
      push_entity_text(rest, sink);
      return;
    }
    push_entity_text(rest.substr(0, lt), sink);
    if (sink.is_truncated()) return;
    rest.remove_prefix(lt);

    if (rest.size() >= 4 && rest.starts_with("<!--")) {
      // Searched from the "<" itself: "<!-->" is a whole comment.
      const std::size_t close = rest.find("-->");
      if (close == std::string_view::npos) return;
      rest.remove_prefix(close + 3);
      continue;
    }
    if (rest.size() >= 9 && rest.starts_with("<![CDATA[")) {
      std::string_view body = rest.substr(9);
      const std::size_t close = body.find("]]>");
      // Without a closing mark, close is npos and substr takes everything to the end, so unclosed
      // CDATA still gives its text.
      std::string_view content = body.substr(0, close);
      std::size_t pos = 0;
      while (pos < content.size() && !sink.is_truncated()) sink.push_char(utf8_next(content, pos));
      if (close == std::string_view::npos) return;
      rest = body.substr(close + 3);
      continue;
    }

    const std::size_t gt = rest.find('>', 1);
    if (gt == std::string_view::npos) return;
    const std::string_view tag = rest.substr(0, gt + 1);
    std::size_t i = 1;
    while (i < tag.size() && tag[i] == '/') ++i;
    std::size_t name_end = i;
    while (name_end < tag.size() && tag_name_byte(tag[name_end])) ++name_end;
    // The full name is kept beside the local one. "svg:style" is recognised by its local part
    // "style", but its end tag must be looked for as "</svg:style". local is a view into full, so
    // full has to outlive it.
    const std::string full = ascii_lower(tag.substr(i, name_end - i));
    const std::size_t colon = full.rfind(':');
    const std::string_view local = colon == std::string::npos ? std::string_view(full)
                                                              : std::string_view(full).substr(colon + 1);
    rest.remove_prefix(gt + 1);

    const bool skipped = local == "style" || local == "script" || local == "noscript";
    const bool closing = tag.size() > 1 && tag[1] == '/';
    const bool self_closing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
    // Only an opening tag starts a skip. A stray "</script>" or an empty "<script/>" has no
    // content to pass over, and searching for an end tag there would swallow the text that
    // follows.
    if (skipped && !closing && !self_closing) {
      const std::string pattern = "</" + full;
      std::size_t match = std::string_view::npos;
      // The content is searched for its own end tag instead of being parsed, since a script may
      // hold "<" or other tags in its strings.
      for (std::size_t at = rest.find("</"); at != std::string_view::npos; at = rest.find("</", at + 1)) {
        if (starts_with_ignoring_case(rest.substr(at), pattern)) {
          match = at;
          break;
        }
      }
      if (match == std::string_view::npos) return;
      const std::size_t end = rest.find('>', match);
      if (end == std::string_view::npos) return;
      rest.remove_prefix(end + 1);
      continue;
    }
    // Opening and closing tags both ask for a break, and the sink merges them: "<p>a</p><p>b</p>"
    // gives "a\nb". Tags in neither list leave no mark, so "<b>a</b>b" stays one word.
    if (std::find(kBlockTags.begin(), kBlockTags.end(), local) != kBlockTags.end())
      sink.request_line_break();
    else if (std::find(kSpaceTags.begin(), kSpaceTags.end(), local) != kSpaceTags.end())
      sink.request_space();
  }
}

// --- RTF ------------------------------------------------------------------------

namespace {

struct RtfCodePage {
  int number;
  std::string_view label;
};

constexpr RtfCodePage kRtfCodePages[] = {
    {866, "ibm866"},         {874, "windows-874"},   {932, "shift_jis"},     {936, "gbk"},
    {949, "euc-kr"},         {950, "big5"},          {1250, "windows-1250"}, {1251, "windows-1251"},
    {1252, "windows-1252"},  {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"},
    {1256, "windows-1256"},  {1257, "windows-1257"}, {1258, "windows-1258"}, {10000, "macintosh"},
};

// One of these words marks the group it stands in as skipped, nested groups included, until its
// closing brace. Font names, colours and picture data thus stay out of the text.
constexpr std::string_view kRtfSkipDestinations[] = {
    "info",     "pict",      "object",    "fonttbl",   "rsidtbl",    "mmathPr",      "filetbl",
    "colortbl", "xmlnstbl",  "themedata", "datastore", "listtable",  "generator",    "stylesheet",
    "latentstyles", "listoverridetable", "colorschememapping",
};

struct RtfWordChar {
  std::string_view word;
  char32_t c;
};

constexpr RtfWordChar kRtfWordChars[] = {
    {"emdash", 0x2014},    {"endash", 0x2013},    {"lquote", 0x2018}, {"rquote", 0x2019},
    {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"bullet", 0x2022},
};

constexpr std::string_view kRtfLineBreakWords[] = {"par", "row", "line", "sect", "page"};
constexpr std::string_view kRtfSpaceWords[] = {"tab", "cell"};

template <std::size_t N>
bool one_of(const std::string_view (&words)[N], std::string_view word) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// The decoding of a document's 8-bit text, from the first 64 KiB: the
// "\ansicpg" number's encoding, or windows-1252 (TCVN3 when " .Vn" shows
// a TCVN3 font name).
DecodeChoice rtf_decoding(std::string_view rtf) {
  const std::string_view head = rtf.substr(0, 65536);
  int number = 1252;
  if (const std::size_t at = head.find("\\ansicpg"); at != std::string_view::npos) {
    // At most five digits are read, so the number always fits an int. With no digits after the
    // word, 1252 stands.
    std::size_t end = at + 8;
    while (end < head.size() && end < at + 13 && head[end] >= '0' && head[end] <= '9') ++end;
    if (end > at + 8) std::from_chars(head.data() + at + 8, head.data() + end, number);
  }
  std::string_view label = "windows-1252";
  for (const RtfCodePage& page : kRtfCodePages)
    if (page.number == number) label = page.label;
  DecodeChoice choice = charset_from_label(label);
  // decode_as does not accept Ignored, so a usable choice must leave this function.
  if (choice.kind == DecodeChoice::Kind::Ignored) choice = DecodeChoice::legacy("windows-1252");
  // Only the windows-1252 choice gives way to TCVN3. A document that names another known code
  // page, such as 1258, keeps it even when it uses such a font.
  if (choice == DecodeChoice::legacy("windows-1252") && head.find(" .Vn") != std::string_view::npos)
    choice = {DecodeChoice::Kind::Tcvn3, {}};
  return choice;
}

// One brace group's state: whether its content is skipped and how many
// fallback characters follow a "\u" escape.
struct RtfGroup {
  bool skip = false;
  std::uint32_t uc = 1;
  bool operator==(const RtfGroup&) const = default;
};

// The group stack, with runs of equal groups stored once: "{" copies the
// innermost group, so a run of braces costs one entry and memory grows only
// with the groups that change their state.
class RtfGroupStack {
 public:
  // Relies on runs_ never being empty, which pop upholds by ignoring surplus closing braces.
  const RtfGroup& top() const { return runs_.back().group; }
  void push() { ++runs_.back().count; }
  void pop() {
    if (runs_.size() == 1 && runs_.back().count == 1) return;  // the outermost group stays
    if (--runs_.back().count == 0) runs_.pop_back();
  }
  void set_top(RtfGroup group) {
    if (group == top()) return;
    // A run of one belongs to the innermost group alone and can be changed in place. In a longer
    // run the other groups must keep their state, so the innermost is split off into a new run.
    if (runs_.back().count == 1) {
      runs_.back().group = group;
      return;
    }
    --runs_.back().count;
    runs_.push_back({group, 1});
  }

 private:
  struct Run {
    RtfGroup group;
    std::uint64_t count;
  };
  std::vector<Run> runs_{{RtfGroup{}, 1}};
};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Expects the two characters after "\'". Both must be used up by the number, so "e1" gives 0xE1
// and "4g" gives nothing.
std::optional<std::uint8_t> rtf_hex_byte(std::string_view two) {
  if (two.front() == '+') two.remove_prefix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(two.data(), two.data() + two.size(), value, 16);
  if (ec != std::errc() || end != two.data() + two.size()) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Reads the document once from left to right. 8-bit text gathers in pending_ and is decoded in
// runs, while everything else acts at once on the sink or on the group stack.
class RtfScanner {
 public:
  RtfScanner(std::string_view rtf, TextSink& sink) : rtf_(rtf), sink_(sink), choice_(rtf_decoding(rtf)) {}

  void run() {
    std::size_t pos = 0;
    while (pos < rtf_.size() && !sink_.is_truncated()) {
      const char b = rtf_[pos];
      // Line ends in RTF source are only layout. They do not flush, so a multi-byte character
      // whose bytes are split over two lines is still decoded whole.
      if (b == '\r' || b == '\n') {
        ++pos;
      } else if (static_cast<unsigned char>(b) >= 0x80) {
        emit_byte(static_cast<char>(b));
        ++pos;
      } else if (b == '\\' && pos + 1 < rtf_.size() && rtf_[pos + 1] == '\'') {
        // An escape cut off by the end of the input is given up. The loop is left by break, not
        // return, so the final flush still runs.
        if (pos + 4 > rtf_.size()) break;
        if (auto value = rtf_hex_byte(rtf_.substr(pos + 2, 2))) emit_byte(static_cast<char>(*value));
        // The four bytes are passed over even when the digits are invalid, so a broken escape does
        // not show up as text.
        pos += 4;
      } else {
        // Gathered bytes have to reach the sink before the next character or separator does, or
        // the text would come out in the wrong order.
        flush();
        if (b == '{') {
          groups_.push();
          ++pos;
        } else if (b == '}') {
          groups_.pop();
          ++pos;
        } else if (b == '\\') {
          if (pos + 1 >= rtf_.size()) break;
          pos = control(pos);
        } else {
          emit_char(static_cast<unsigned char>(b));
          ++pos;
        }
      }
    }
    flush();
  }

 private:
  // Whether an emitted character is text: not in a skipped group, and not
  // one of the fallback characters still owed after a "\u" escape.
  bool emits() {
    if (groups_.top().skip) return false;
    if (fallback_ > 0) {
      --fallback_;
      return false;
    }
    return true;
  }
  void emit_char(char32_t c) {
    if (emits()) sink_.push_char(c);
  }
  // An 8-bit text byte, decoded with the ones next to it.
  void emit_byte(char x) {
    if (emits()) pending_.push_back(x);
  }

  void flush() {
    if (pending_.empty()) return;
    const std::string text = decode_as(choice_, pending_);
    pending_.clear();
    // These bytes went through emits() when they arrived, so the decoded text goes straight to the
    // sink and is not counted again.
    std::size_t pos = 0;
    while (pos < text.size() && !sink_.is_truncated()) sink_.push_char(utf8_next(text, pos));
  }

  void set_skip() {
    RtfGroup g = groups_.top();
    // Changes the innermost group only, so skipping ends with its closing brace. Groups opened
    // inside it copy the flag.
    g.skip = true;
    groups_.set_top(g);
  }

  // The control sequence at `pos` (a backslash with a byte after it);
  // answers the position after it.
  std::size_t control(std::size_t pos) {
    const char c = rtf_[pos + 1];
    // "\*" marks a destination that a reader may ignore if it does not know it. Here the whole
    // group is skipped whatever word follows.
    if (c == '*') {
      set_skip();
      return pos + 2;
    }
    if (c == '\\' || c == '{' || c == '}') {
      emit_char(static_cast<unsigned char>(c));
      return pos + 2;
    }
    if (c == '~') {
      if (!groups_.top().skip) sink_.request_space();
      return pos + 2;
    }
    // Other control symbols, such as the optional hyphen "\-", are passed over without effect, so
    // a word holding one stays whole.
    if (!ascii_letter(c)) return pos + 2;

    std::size_t end = pos + 1;
    while (end < rtf_.size() && ascii_letter(rtf_[end])) ++end;
    const std::string_view word = rtf_.substr(pos + 1, end - pos - 1);
    std::optional<std::int32_t> param;
    if (end < rtf_.size() && (rtf_[end] == '-' || ascii_digit(rtf_[end]))) {
      const std::size_t start = end++;
      while (end < rtf_.size() && ascii_digit(rtf_[end])) ++end;
      std::int32_t value = 0;
      auto [stop, ec] = std::from_chars(rtf_.data() + start, rtf_.data() + end, value);
      // A lone "-" or a number too large for 32 bits leaves param empty, but its characters are
      // consumed and do not become text.
      if (ec == std::errc() && stop == rtf_.data() + end) param = value;
    }
    // One space ends a control word and belongs to it. In "\b bold" it is not text, while a second
    // space would be.
    if (end < rtf_.size() && rtf_[end] == ' ') ++end;

    if (one_of(kRtfSkipDestinations, word)) {
      set_skip();
    } else if (!groups_.top().skip) {
      word_effect(word, param);
    }
    return end;
  }

  void word_effect(std::string_view word, std::optional<std::int32_t> param) {
    if (one_of(kRtfLineBreakWords, word)) {
      sink_.request_line_break();
    } else if (one_of(kRtfSpaceWords, word)) {
      sink_.request_space();
    } else if (word == "uc") {
      RtfGroup g = groups_.top();
      // A missing number means 1 and a negative one 0. The value belongs to the group, so the
      // outer one returns at its closing brace.
      g.uc = !param ? 1u : *param < 0 ? 0u : static_cast<std::uint32_t>(*param);
      groups_.set_top(g);
    } else if (word == "u") {
      if (!param) return;
      fallback_ = groups_.top().uc;
      std::int64_t n = *param;
      // RTF writes the number as a signed 16-bit value, so code units from 32768 up appear
      // negative: -1280 becomes 64256, which is U+FB00.
      if (n < 0) n += 65536;
      if (n >= 0 && n <= 0x10FFFF && !(n >= 0xD800 && n <= 0xDFFF)) sink_.push_char(static_cast<char32_t>(n));
    } else {
      // Control words found in none of the lists, such as those for formatting, push nothing.
      for (const RtfWordChar& wc : kRtfWordChars)
        if (wc.word == word) sink_.push_char(wc.c);
    }
  }

  std::string_view rtf_;
  // A reference, so the sink must outlive the scanner. rtf_ likewise only views the caller's
  // bytes.
  TextSink& sink_;
  DecodeChoice choice_;
  RtfGroupStack groups_;
  // Kept for the scanner as a whole, not per group, so a fallback still owed carries on across a
  // brace.
  std::uint64_t fallback_ = 0;
  std::string pending_;
};

}  // namespace

void rtf_to_text(std::string_view rtf, TextSink& sink) { RtfScanner(rtf, sink).run(); }

}  // namespace zelk::files_content
