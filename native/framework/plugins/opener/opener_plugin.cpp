// The `opener` plugin: URLs within the opener's scope go to the desktop's
// handler for their scheme, and a file can be shown in the file manager. No
// shell is involved: the platform hands the URL or path over as one value.
#include "framework/acl.h"
#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"

namespace zelk::plugins {

bool opener_allows(const std::vector<std::string>& url_patterns, std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  for (const auto& p : url_patterns)
    if (acl::glob_match(p, url)) return true;
  return false;
}

namespace {

class OpenerPlugin : public CommandPlugin {
 public:
  explicit OpenerPlugin(std::vector<std::string> patterns) : CommandPlugin("opener"), patterns_(std::move(patterns)) {
    add_sync("open_url", [this](App& app, const json& args) -> Reply {
      auto url = read_arg<std::string>(args, "plugin:opener|open_url", "url");
      if (!url) return fail(url.error());
      if (!opener_allows(patterns_, *url)) return fail("Not allowed to open url " + *url);
      if (auto ok = app.backend().open_url(*url); !ok) return fail(ok.error());
      return Answer(json(nullptr));
    });
    add_sync("reveal_item_in_dir", [](App& app, const json& args) -> Reply {
      auto p = read_arg<std::string>(args, "plugin:opener|reveal_item_in_dir", "path");
      if (!p) return fail(p.error());
      std::filesystem::path path(*p);
      std::error_code ec;
      if (!path.is_absolute() || !std::filesystem::exists(path, ec)) return fail("path does not exist: " + *p);
      if (auto ok = app.backend().reveal_path(path); !ok) return fail(ok.error());
      return Answer(json(nullptr));
    });
  }

 private:
  std::vector<std::string> patterns_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(std::vector<std::string> url_patterns) {
  return std::make_unique<OpenerPlugin>(std::move(url_patterns));
}

}  // namespace zelk::plugins
