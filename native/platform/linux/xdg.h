// The per-user folders of the application on Linux, after the XDG base
// directory rules: data in $XDG_DATA_HOME (else ~/.local/share), config in
// $XDG_CONFIG_HOME (else ~/.config), cache in $XDG_CACHE_HOME (else
// ~/.cache), logs in $XDG_STATE_HOME (else ~/.local/state), each joined with
// the application identifier. The home folder is $HOME, else the password
// database's entry of the current user.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/app.h"

namespace zelk::platform::linux_paths {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The real environment (getenv); an empty value counts as unset.
std::optional<std::string> real_env(const char* name);

// The home folder, or empty when neither $HOME nor the password database names one.
std::filesystem::path home_dir(const EnvLookup& env = real_env);

// The application's folders for `identifier`; a folder that cannot be named
// stays empty (App::app_data_dir then answers the framework's error).
AppPaths app_paths(const std::string& identifier, const EnvLookup& env = real_env);

}  // namespace zelk::platform::linux_paths
