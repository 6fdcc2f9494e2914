// Fuzz target for the XML pull reader of the document readers: on any input
// it ends (Done or Error, sticky) after at most one event per input byte,
// every value lies inside the input, and character data pushed to a sink
// keeps the sink's invariants.
#include <cstdint>
#include <string_view>

#include "commands/files_content/extract.h"
#include "commands/files_content/xml_events.h"
#include "sink_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk::files_content;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  XmlPullReader reader(xml);
  TextSink sink(40);
  std::size_t events = 0;
  for (;;) {
    const XmlEvent ev = reader.next();
    if (ev.kind == XmlEventKind::Done || ev.kind == XmlEventKind::Error) {
      zelk::fuzz::check(reader.next().kind == ev.kind);
      break;
    }
    zelk::fuzz::check(++events <= size);
    zelk::fuzz::check(ev.value.data() >= xml.data() && ev.value.data() + ev.value.size() <= xml.data() + xml.size());
    if (ev.kind == XmlEventKind::Text || ev.kind == XmlEventKind::CData) sink.push_str(ev.value);
    if (ev.kind == XmlEventKind::Start || ev.kind == XmlEventKind::End) sink.request_line_break();
  }
  zelk::fuzz::check_sink_text(sink.take_text().text, 40);
  return 0;
}
