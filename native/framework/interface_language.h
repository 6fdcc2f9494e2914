// The interface's language as the web view is told it: the page stores its
// choice ("vi" or "en") in a file of the application data folder, and the
// desktop backend gives the web view that language's tag as its preferred
// language, so that its date and time inputs and navigator.language follow
// the interface instead of the process locale.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

inline constexpr const char* kInterfaceLanguageFile = "interface-language";

// The locale tag of a language of the interface; nullopt for any other text.
std::optional<std::string> interface_language_tag(std::string_view language);

// The tag stored in the data folder; the interface's default (Vietnamese)
// when there is no file or it holds no known language.
std::string stored_interface_language_tag(const std::filesystem::path& data_dir);

}  // namespace zelk
