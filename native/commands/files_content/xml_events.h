// A pull reader of XML events for the document readers: start, end and
// empty-element tags, character data, CDATA sections and entity references
// (each reference an event of its own, never expanded), in document order.
// It keeps no tree and no element stack, only the nesting depth, so memory
// stays that of the input whatever its shape. Comments, processing
// instructions, the XML declaration and document-type declarations are
// passed over; no entity is ever defined or expanded, so no DTD can make
// the reader do more work than the input's length.
#pragma once
#include <cstdint>
#include <string_view>

namespace zelk::files_content {

enum class XmlEventKind : std::uint8_t { Start, End, Empty, Text, CData, Entity, Done, Error };

struct XmlEvent {
  XmlEventKind kind;
  // The qualified name of a tag, the bytes of character data or CDATA, or
  // the name of a reference (between "&" and ";").
  std::string_view value;
};

class XmlPullReader {
 public:
  explicit XmlPullReader(std::string_view xml) : xml_(xml) {}
  // The next event; Done at the end, Error at a syntax error (and from then
  // on). A lone "&" that starts no reference is character data.
  XmlEvent next();

 private:
  XmlEvent fail();
  std::string_view xml_;
  std::size_t pos_ = 0;
  std::uint64_t depth_ = 0;
  bool failed_ = false;
};

// The part of a qualified name after its last ":".
std::string_view xml_local_name(std::string_view qname);

}  // namespace zelk::files_content
