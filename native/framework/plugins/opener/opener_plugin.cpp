// The `opener` plugin: URLs within the opener's scope go to the desktop's
// handler for their scheme, and a file the page may name (inside the
// file-system scope, or passing the path grants) can be shown in the file
// manager. No shell is involved: the platform hands the URL or path over as
// one value.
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
  OpenerPlugin(std::vector<std::string> patterns, std::shared_ptr<FsScope> scope, RevealGuard granted)
      : CommandPlugin("opener"), patterns_(std::move(patterns)), scope_(std::move(scope)), granted_(std::move(granted)) {
    add_sync("open_url", [this](App& app, const json& args) -> Reply {
      ZELK_TRY(url, read_arg<std::string>(args, "plugin:opener|open_url", "url"));
      if (!opener_allows(patterns_, *url)) return fail("Not allowed to open url " + *url);
      ZELK_CHECK(app.backend().open_url(*url));
      return Answer(json(nullptr));
    });
    add_sync("reveal_item_in_dir", [this](App& app, const json& args) -> Reply {
      ZELK_TRY(p, read_arg<std::string>(args, "plugin:opener|reveal_item_in_dir", "path"));
      ZELK_TRY(target, revealable(app, *p));
      ZELK_CHECK(app.backend().reveal_path(*target));
      return Answer(json(nullptr));
    });
  }

 private:
  // The canonical path to show, when the page may name it. Every refusal,
  // a missing file included, answers the same text, so the answer never
  // tells whether a path outside the page's reach exists.
  Result<std::filesystem::path> revealable(App& app, const std::string& text) const {
    std::optional<std::filesystem::path> target;
    if (scope_)
      if (auto in_scope = scope_->check(text)) target = std::move(*in_scope);
    if (!target && granted_)
      if (auto passed = granted_(app, text)) target = std::move(*passed);
    std::error_code ec;
    if (!target || !std::filesystem::exists(*target, ec)) return fail("forbidden path: " + text);
    return *target;
  }

  std::vector<std::string> patterns_;
  std::shared_ptr<FsScope> scope_;
  RevealGuard granted_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(std::vector<std::string> url_patterns, std::shared_ptr<FsScope> scope,
                                           RevealGuard granted) {
  return std::make_unique<OpenerPlugin>(std::move(url_patterns), std::move(scope), std::move(granted));
}

}  // namespace zelk::plugins
