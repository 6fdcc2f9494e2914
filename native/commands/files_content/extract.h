// Text extraction's shared pieces: the TextSink every extractor fills (a
// limit in Unicode scalar values, whitespace folded into one separator never
// written first or last, control and noise characters dropped), the
// document kind decided by the file's extension, the HTML reader with the
// entity resolver that the XML-based readers share, and the RTF reader.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::files_content {

class TextSink {
 public:
  explicit TextSink(std::uint64_t max_chars) : max_chars_(max_chars) {}

  void push_char(char32_t c);
  // Offers each scalar of `text` (invalid bytes as U+FFFD, which is dropped);
  // stops at the first one offered while the sink is truncated.
  void push_str(std::string_view text);
  void request_space();
  void request_line_break();
  bool is_truncated() const { return truncated_; }
  void mark_truncated() { truncated_ = true; }
  std::uint64_t count() const { return count_; }

  struct Taken {
    std::string text;
    bool truncated = false;
  };
  // The text and the flag; a separator still owed is dropped.
  Taken take_text();

 private:
  enum class Pending : std::uint8_t { None, Space, LineBreak };
  std::string text_;
  std::uint64_t max_chars_;
  std::uint64_t count_ = 0;
  bool truncated_ = false;
  Pending pending_ = Pending::None;
};

enum class DocKind : std::uint8_t { Text, Html, Rtf, Docx, Xlsx, Pptx, Odf, Epub, Pdf, None };

// By the lower-cased extension of the file name alone; no content sniffing.
DocKind kind_from_extension(const std::filesystem::path& path);
// "text", "html", …; empty for None.
std::string_view kind_name(DocKind kind);

// An HTML or XML entity name (between "&" and ";") or character reference
// resolved to one scalar value; nothing for an unknown name or a number that
// is no scalar value.
std::optional<char32_t> decode_entity(std::string_view name);
// A text segment between markup, its references resolved once.
void push_entity_text(std::string_view segment, TextSink& sink);
// One forward scan over decoded markup: tags, comments and the content of
// style, script and noscript dropped, block tags as line breaks.
void html_to_text(std::string_view html, TextSink& sink);

// One forward scan over the bytes of an RTF document: groups tracked on an
// explicit stack only for skipping and the Unicode fallback count, 8-bit
// text decoded with the document's code page (or TCVN3 where it shows),
// a handful of control words as separators and typographic characters.
void rtf_to_text(std::string_view rtf, TextSink& sink);

}  // namespace zelk::files_content
