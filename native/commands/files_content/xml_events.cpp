// The XML pull reader: one forward scan, each construct found by a bounded
// search from where the last one ended.
#include "commands/files_content/xml_events.h"

namespace zelk::files_content {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool name_byte(char c) {
  switch (c) {
    case ' ': case '\t': case '\r': case '\n': case '/': case '>': case '<': case '=': case '"': case '\'':
    case '&': case ';':
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string_view xml_local_name(std::string_view qname) {
  const std::size_t colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

XmlEvent XmlPullReader::fail() {
  failed_ = true;
  return {XmlEventKind::Error, {}};
}

XmlEvent XmlPullReader::next() {
  const std::string_view x = xml_;
  auto name_end = [&](std::size_t from) {
    while (from < x.size() && name_byte(x[from])) ++from;
    return from;
  };
  auto skip_blanks = [&](std::size_t from) {
    while (from < x.size() && blank(x[from])) ++from;
    return from;
  };
  while (!failed_) {
    if (pos_ >= x.size()) return {XmlEventKind::Done, {}};
    const std::string_view rest = x.substr(pos_);
    if (rest.front() == '&') {
      const std::size_t end = name_end(pos_ + 1);
      if (end > pos_ + 1 && end < x.size() && x[end] == ';') {
        const std::string_view name = x.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        return {XmlEventKind::Entity, name};
      }
      ++pos_;
      return {XmlEventKind::Text, x.substr(pos_ - 1, 1)};
    }
    if (rest.front() != '<') {
      std::size_t end = x.find_first_of("<&", pos_);
      if (end == std::string_view::npos) end = x.size();
      const std::string_view text = x.substr(pos_, end - pos_);
      pos_ = end;
      return {XmlEventKind::Text, text};
    }
    if (rest.starts_with("<!--")) {
      const std::size_t close = x.find("-->", pos_ + 4);
      if (close == std::string_view::npos) return fail();
      pos_ = close + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t close = x.find("]]>", pos_ + 9);
      if (close == std::string_view::npos) return fail();
      const std::string_view data = x.substr(pos_ + 9, close - pos_ - 9);
      pos_ = close + 3;
      return {XmlEventKind::CData, data};
    }
    if (rest.starts_with("<?")) {
      const std::size_t close = x.find("?>", pos_ + 2);
      if (close == std::string_view::npos) return fail();
      pos_ = close + 2;
      continue;
    }
    if (rest.starts_with("<!")) {
      // A document-type or other declaration, passed over whole: quoted
      // texts and an internal subset in brackets may hold ">".
      std::size_t i = pos_ + 2;
      std::uint64_t brackets = 0;
      char quote = 0;
      for (; i < x.size(); ++i) {
        const char c = x[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++brackets;
        } else if (c == ']') {
          if (brackets > 0) --brackets;
        } else if (c == '>' && brackets == 0) {
          break;
        }
      }
      if (i >= x.size()) return fail();
      pos_ = i + 1;
      continue;
    }
    if (rest.starts_with("</")) {
      const std::size_t end = name_end(pos_ + 2);
      if (end == pos_ + 2) return fail();
      const std::size_t gt = skip_blanks(end);
      if (gt >= x.size() || x[gt] != '>' || depth_ == 0) return fail();
      --depth_;
      const std::string_view name = x.substr(pos_ + 2, end - pos_ - 2);
      pos_ = gt + 1;
      return {XmlEventKind::End, name};
    }
    const std::size_t end = name_end(pos_ + 1);
    if (end == pos_ + 1) return fail();
    const std::string_view name = x.substr(pos_ + 1, end - pos_ - 1);
    std::size_t i = end;
    for (;;) {
      i = skip_blanks(i);
      if (i >= x.size()) return fail();
      if (x[i] == '>') {
        pos_ = i + 1;
        ++depth_;
        return {XmlEventKind::Start, name};
      }
      if (x[i] == '/') {
        if (i + 1 >= x.size() || x[i + 1] != '>') return fail();
        pos_ = i + 2;
        return {XmlEventKind::Empty, name};
      }
      // An attribute: a name, "=", a quoted value.
      const std::size_t attr_end = name_end(i);
      if (attr_end == i) return fail();
      i = skip_blanks(attr_end);
      if (i >= x.size() || x[i] != '=') return fail();
      i = skip_blanks(i + 1);
      if (i >= x.size() || (x[i] != '"' && x[i] != '\'')) return fail();
      const std::size_t close = x.find(x[i], i + 1);
      if (close == std::string_view::npos) return fail();
      i = close + 1;
      if (i < x.size() && !blank(x[i]) && x[i] != '/' && x[i] != '>') return fail();
    }
  }
  return {XmlEventKind::Error, {}};
}

}  // namespace zelk::files_content
