// Fuzz target for the HTML reader and the text sink: on any input the
// sink's invariants hold (the limit is chosen by the input's first byte).
#include <cstdint>
#include <string_view>

#include "commands/files_content/extract.h"
#include "sink_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t limit = data[0] % 64;
  std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
  zelk::files_content::TextSink sink(limit);
  zelk::files_content::html_to_text(html, sink);
  zelk::fuzz::check_sink_text(sink.take_text().text, limit);
  return 0;
}
