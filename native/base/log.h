// Logging: records carry a target (the module path, "desktop_lib" for the
// shell) and a level. The logging plugin sends Info and above to standard
// output and to "<product>.log" in the log folder (40000-byte files, only the
// current one kept, UTC times). Secrets never reach a log.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.h"

namespace zelk::logging {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Config {
  Level min_level = Level::Info;
  bool to_stdout = true;
  std::filesystem::path file;  // empty: no log file
  std::size_t max_file_bytes = 40000;
};

// Sets up the process's log targets (done once by the logging plugin; tests
// may call it again to redirect).
Status init(const Config& config);

void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace zelk::logging
