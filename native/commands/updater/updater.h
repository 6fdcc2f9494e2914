// The `updater` framework plugin: "check" asks the release-information
// endpoint whether a newer version exists, "download_and_install" fetches
// that version's package, verifies its minisign signature with the
// configured public key and installs it (install.h); "download" and
// "install" do the same in two steps, the verified bytes held in between
// (the page is granted only "check" and "download_and_install"). Every address it talks
// to, the endpoint, the package and every redirect, must be HTTPS. Progress
// reaches the page as "updater://download" events: Started (the content
// length, when known), Progress (a piece's length) and Finished.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "framework/app.h"

namespace zelk::updater {

inline constexpr std::string_view kDownloadEvent = "updater://download";
// The settings file in the application data folder: "endpoint" and
// "pubkey" take the place of the configured ones.
inline constexpr std::string_view kUpdaterSettingsFile = "updater-settings.json";

struct UpdaterSettings {
  std::string endpoint;  // with {{target}} and {{arch}}
  std::string pubkey;    // empty: every install is refused
  std::filesystem::path program_dir;
};

// The configured settings, with the data folder's settings file over them.
// A malformed file is an error (nothing is checked or installed).
Result<UpdaterSettings> load_updater_settings(const AppContext& context, const std::filesystem::path& data_dir);

std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace zelk::updater
