// The crash marker: crash-pending.txt in the application data folder, which
// the fatal-error hook overwrites with "panicked at <file>:<line>: <message>"
// (at most 1000 characters) so the next run can report it once through
// telemetry_take_panic. Covers fatal errors, exceptions that escape,
// std::terminate and the fatal signals SIGSEGV, SIGABRT, SIGBUS and SIGFPE
// (the signal path uses async-signal-safe calls only).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fatal.h"
#include "framework/command.h"

namespace zelk {

inline constexpr const char* kCrashMarkerFile = "crash-pending.txt";
inline constexpr std::size_t kCrashMarkerMaxChars = 1000;

// Remembers `folder`/crash-pending.txt (the first call wins), installs the
// hook in front of the current one and the fatal-signal handlers.
void install_crash_marker(const std::filesystem::path& folder);

// The remembered marker path, if any.
std::optional<std::filesystem::path> crash_marker_path();

// The marker's text for a failure: "panicked at {file}:{line}: {message}"
// ("panic" when the message is empty), valid UTF-8, at most 1000 characters.
std::string crash_marker_text(const FatalInfo& info);

// Reads and deletes the marker: its text, or nothing when there is no marker
// path, no file, or the file cannot be read as UTF-8 text (it then stays).
std::optional<std::string> take_crash_marker();

}  // namespace zelk
