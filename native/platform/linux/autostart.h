// The XDG autostart entry of the current user: a desktop entry in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) that starts the
// program with the system, with exactly one argument, "--autostart".
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelk::platform::linux_autostart {

// The entry's text for the program at `exe`.
std::string entry_text(const std::string& name, const std::filesystem::path& exe);

// The autostart folder per the XDG rules.
std::filesystem::path autostart_dir();

Status enable(const std::filesystem::path& dir, const std::string& name, const std::filesystem::path& exe);
Status disable(const std::filesystem::path& dir, const std::string& name);
Result<bool> is_enabled(const std::filesystem::path& dir, const std::string& name);

// The running program's own path (/proc/self/exe).
Result<std::filesystem::path> self_exe();

// Starts the program at `exe` with `argv` (its first element is replaced by
// `exe`), detached from this process.
Status spawn(const std::filesystem::path& exe, const std::vector<std::string>& argv);

}  // namespace zelk::platform::linux_autostart
