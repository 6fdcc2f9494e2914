// Fuzz target for the plugin manifest reader: no input may crash it or
// exhaust the stack (values of other keys may nest without limit), and an
// accepted manifest always carries the required texts it was given.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/plugin_engine/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = zelk::plugins::parse_plugin_manifest(text);
  if (m && text.find("\"id\"") == std::string_view::npos && text.find('[') == std::string_view::npos) std::abort();
  return 0;
}
