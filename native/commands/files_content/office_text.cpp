// The zip-based readers. Entries are read one at a time, each within what is
// left of the budget, so an archive whose entries inflate enormously costs at
// most 64 MiB of memory and work; the XML is walked as a stream of events
// with two counters, never as a tree.
#include "commands/files_content/office_text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

#include "commands/files_content/decode.h"
#include "commands/files_content/xml_events.h"
#include "commands/plugin_engine/zip_reader.h"
#include "base/encoding.h"

namespace zelk::files_content {

namespace {

using Names = std::span<const std::string_view>;

// Element names are local names, without a namespace prefix. For an element with content, a space
// is requested at its start tag and a line break at its end tag; an empty element asks for either
// at once.
struct XmlTextProfile {
  Names breaks;
  Names spaces;
  Names skips;
  Names texts;  // empty: all character data outside skipped subtrees counts
};

constexpr std::string_view kDocxBreaks[] = {"p", "br", "cr", "tr"};
constexpr std::string_view kDocxSpaces[] = {"tab", "tc"};
constexpr std::string_view kDocxSkips[] = {"instrText", "delText"};
constexpr std::string_view kT[] = {"t"};
constexpr std::string_view kXlsxBreaks[] = {"si"};
constexpr std::string_view kXlsxSkips[] = {"rPh"};
constexpr std::string_view kPptxBreaks[] = {"p", "br"};
constexpr std::string_view kOdfBreaks[] = {"p", "h", "line-break", "table-row", "list-item"};
// A note's citation and body stand apart from the words around them
// ("thích 1 chú", not "thích1chú").
constexpr std::string_view kOdfSpaces[] = {"s", "tab", "table-cell", "note-citation", "note-body"};
constexpr std::string_view kOdfSkips[] = {"automatic-styles", "styles", "font-face-decls",
                                          "scripts", "annotation", "tracked-changes"};

constexpr XmlTextProfile kDocxProfile{kDocxBreaks, kDocxSpaces, kDocxSkips, kT};
constexpr XmlTextProfile kXlsxProfile{kXlsxBreaks, {}, kXlsxSkips, kT};
constexpr XmlTextProfile kPptxProfile{kPptxBreaks, {}, {}, kT};
constexpr XmlTextProfile kOdfProfile{kOdfBreaks, kOdfSpaces, kOdfSkips, {}};

// Read in this order, so when the sink fills up or the budget runs out, the notes are lost before
// the body.
constexpr std::string_view kDocxEntries[] = {"word/document.xml", "word/footnotes.xml", "word/endnotes.xml"};
constexpr std::string_view kXlsxEntries[] = {"xl/sharedStrings.xml"};
constexpr std::string_view kOdfEntries[] = {"content.xml"};

bool listed(Names names, std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); }

// The name is a copy the plan owns, while the profile points at one of the constants above, which
// outlive any plan.
struct ZipTextEntry {
  std::string name;
  const XmlTextProfile* profile;  // null for an EPUB chapter (HTML)
  std::optional<std::size_t> index;  // known when planned from the listing
};

// A reference that cannot be decoded is put back as written, so "&foo;" stays visible in the text
// instead of vanishing.
void push_reference(std::string_view name, TextSink& sink) {
  if (auto c = decode_entity(name)) {
    sink.push_char(*c);
    return;
  }
  sink.push_char(U'&');
  sink.push_str(name);
  sink.push_char(U';');
}

// In a Word paragraph <w:p><w:r><w:t>Hi</w:t></w:r></w:p>, the start of t raises text to 1, "Hi"
// is pushed, the end of t lowers it to 0, and the end of p requests the line break. White space
// between the tags arrives while text is 0 and is dropped.
void read_xml_entry(std::string_view xml, const XmlTextProfile& profile, TextSink& sink) {
  XmlPullReader reader(xml);
  std::uint64_t skip = 0, text = 0;
  const bool restricted = !profile.texts.empty();
  auto counts = [&] { return skip == 0 && (!restricted || text > 0); };
  while (!sink.is_truncated()) {
    const XmlEvent ev = reader.next();
    switch (ev.kind) {
      case XmlEventKind::Start: {
        const std::string_view local = xml_local_name(ev.value);
        // The text counter moves even inside a skipped subtree, so start and end tags stay paired.
        // For <rPh><t>x</t></rPh> in a workbook both counters reach 1, and x is left out because
        // skip is not 0.
        if (listed(profile.skips, local))
          ++skip;
        else if (restricted && listed(profile.texts, local))
          ++text;
        else if (listed(profile.spaces, local) && skip == 0)
          sink.request_space();
        break;
      }
      case XmlEventKind::End: {
        const std::string_view local = xml_local_name(ev.value);
        if (listed(profile.skips, local)) {
          // The counters are unsigned: without this test a stray end tag would wrap skip to a huge
          // value and silence the rest of the entry.
          if (skip > 0) --skip;
        } else if (restricted && listed(profile.texts, local)) {
          if (text > 0) --text;
        } else if (listed(profile.breaks, local) && skip == 0) {
          sink.request_line_break();
        }
        break;
      }
      // An empty element has no end event, so it must not touch the counters: counting
      // <w:delText/> would leave skip at 1 and lose all later text.
      case XmlEventKind::Empty: {
        if (skip > 0) break;
        const std::string_view local = xml_local_name(ev.value);
        if (listed(profile.breaks, local))
          sink.request_line_break();
        else if (listed(profile.spaces, local))
          sink.request_space();
        break;
      }
      case XmlEventKind::Text:
      case XmlEventKind::CData:
        // Read as UTF-8 whatever the declaration says; a piece that is not
        // valid UTF-8 is dropped whole.
        if (counts() && encoding::validate_utf8(ev.value)) sink.push_str(ev.value);
        break;
      case XmlEventKind::Entity:
        if (counts()) push_reference(ev.value, sink);
        break;
      case XmlEventKind::Done:
      // Malformed XML ends the entry like its normal end; what was pushed before the error stays.
      case XmlEventKind::Error:
        return;
    }
  }
}

// Folds only ASCII letters of the name, so the suffix must be given in lower case.
bool ends_with_lower(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The slides (or notes pages) directly under `prefix`, in slide order.
void plan_slides(const std::vector<std::pair<std::string_view, std::size_t>>& listing, std::string_view prefix,
                 std::vector<ZipTextEntry>& plan) {
  std::vector<std::pair<std::string_view, std::size_t>> picked;
  for (const auto& [name, index] : listing) {
    if (!name.starts_with(prefix) || !name.ends_with(".xml")) continue;
    if (name.substr(prefix.size()).find('/') != std::string_view::npos) continue;
    picked.emplace_back(name, index);
  }
  // Sorting by number puts slide2.xml before slide10.xml, which name order would reverse; equal
  // keys keep their directory order.
  std::stable_sort(picked.begin(), picked.end(),
                   [](const auto& a, const auto& b) { return slide_order_key(a.first) < slide_order_key(b.first); });
  for (const auto& [name, index] : picked) plan.push_back({std::string(name), &kPptxProfile, index});
}

// Kinds with fixed entries carry no index and are looked up when read, so the name limit does not
// touch them. Slides and chapters are picked from the listing and bring their index along.
std::vector<ZipTextEntry> plan_entries(const plugins::ZipArchive& zip, DocKind kind) {
  std::vector<ZipTextEntry> plan;
  auto fixed = [&](Names names, const XmlTextProfile& profile) {
    for (std::string_view name : names) plan.push_back({std::string(name), &profile, std::nullopt});
  };
  // The first names of the directory, each with the first index that
  // carries it (a name looked up finds its first entry).
  auto listing = [&] {
    std::vector<std::pair<std::string_view, std::size_t>> out;
    std::unordered_map<std::string_view, std::size_t> first;
    const std::size_t n = std::min(zip.size(), kZipNameLimit);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& e = zip.entry(i);
      if (e.raw_name_has_nul) continue;
      // emplace leaves an existing key alone: if entries 3 and 7 share a name, both listed pairs
      // carry index 3.
      const auto [it, fresh] = first.emplace(e.name, i);
      out.emplace_back(e.name, it->second);
    }
    return out;
  };
  switch (kind) {
    case DocKind::Docx: fixed(kDocxEntries, kDocxProfile); break;
    case DocKind::Xlsx: fixed(kXlsxEntries, kXlsxProfile); break;
    case DocKind::Odf: fixed(kOdfEntries, kOdfProfile); break;
    case DocKind::Pptx: {
      // All slides come before all notes pages, each group sorted on its own.
      const auto names = listing();
      plan_slides(names, "ppt/slides/", plan);
      plan_slides(names, "ppt/notesSlides/", plan);
      break;
    }
    case DocKind::Epub: {
      std::vector<std::pair<std::string_view, std::size_t>> chapters;
      for (const auto& [name, index] : listing())
        if (ends_with_lower(name, ".xhtml") || ends_with_lower(name, ".html") || ends_with_lower(name, ".htm"))
          chapters.emplace_back(name, index);
      std::stable_sort(chapters.begin(), chapters.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [name, index] : chapters) plan.push_back({std::string(name), nullptr, index});
      break;
    }
    // Any other kind gives an empty plan, and the caller then succeeds with no text.
    default: break;
  }
  return plan;
}

}  // namespace

std::uint64_t slide_order_key(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t key = 0;
  bool any = false;
  for (char c : last) {
    if (c < '0' || c > '9') continue;
    any = true;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap. With key 1844674407370955161, a digit 5
    // still fits and gives exactly the 64-bit maximum, while a digit 6 lowers the bound to
    // 1844674407370955160 and returns kLast.
    if (key > (kLast - d) / 10) return kLast;
    key = key * 10 + d;
  }
  return any ? key : kLast;
}

Status ooxml_odf_epub_text(const std::string& path, DocKind kind, TextSink& sink,
                           std::chrono::steady_clock::time_point deadline) {
  auto zip = plugins::ZipArchive::open(path);
  if (!zip) return fail(zip.error().message);
  const std::vector<ZipTextEntry> plan = plan_entries(*zip, kind);
  // Shared by all entries: after one of 60 MiB, the next may give at most 4 MiB. An entry that
  // fails to read takes nothing from it.
  std::uint64_t budget = kZipReadBudget;
  for (const ZipTextEntry& entry : plan) {
    if (sink.is_truncated()) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    // A fixed entry that is absent, such as footnotes in a document without any, is passed over
    // without an error.
    const std::optional<std::size_t> index = entry.index ? entry.index : zip->find(entry.name);
    if (!index) continue;
    auto bytes = zip->read_prefix(*index, budget);
    if (!bytes) continue;  // encrypted, an unsupported method, or damaged
    if (entry.profile == nullptr)
      html_to_text(decode_as({DecodeChoice::Kind::Utf8, {}}, *bytes), sink);
    else
      read_xml_entry(*bytes, *entry.profile, sink);
    // Keeps the last word of one entry from joining the first word of the next.
    sink.request_line_break();
    // Comes after the bytes were turned into text, so the partial entry still counts. An entry
    // that exactly uses up the budget is also marked truncated, since a full read cannot be told
    // from a cut one here; stopping also keeps the subtraction below from reaching 0.
    if (bytes->size() >= budget) {
      sink.mark_truncated();
      break;
    }
    budget -= bytes->size();
  }
  return {};
}

}  // namespace zelk::files_content
