// Launch settings and minimize to tray: the start-hidden flag in
// launch-config.json (it matters only for a start by the system's autostart,
// "--autostart"), the in-memory minimize-to-tray flag, and their commands.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>

#include "framework/app.h"
#include "base/result.h"
#include "framework/command.h"

namespace zelk {

// The minimize-to-tray flag, on when the process starts; never stored on disk.
struct TraySettings {
  std::mutex mutex;
  bool minimize_to_tray = true;
};

inline constexpr const char* kLaunchConfigFile = "launch-config.json";
inline constexpr const char* kAutostartArg = "--autostart";

// The file's exact text for `start_hidden`: two-space indented, no final newline.
std::string launch_config_text(bool start_hidden);

// True unless `text` is a valid JSON object whose only startHidden key is false.
bool start_hidden_from_text(std::string_view text);
// start_hidden_from_text of the file; true when it is missing or unreadable.
bool read_start_hidden(const std::filesystem::path& file);

// Writes launch-config.json in `data_dir` (creating the folder); answers the
// operating system's error text.
Status write_start_hidden(const std::filesystem::path& data_dir, bool start_hidden);

// Hides the main window when started with "--autostart" and the settings ask for it.
void apply_autostart_launch(App& app);

}  // namespace zelk
