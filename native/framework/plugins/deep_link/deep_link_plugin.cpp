// The `deep-link` plugin: the links of scheme `zelk` that started the program
// or reached it later ("deep-link://new-url"); get_current answers the latest.
#include <mutex>

#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"
#include "framework/deep_link.h"

namespace zelk::plugins {

namespace {

// The links live in a shared holder because the event listener keeps its own copy of the pointer,
// so it never has to reach back into the plugin.
class DeepLinkPlugin : public CommandPlugin {
 public:
  DeepLinkPlugin() : CommandPlugin("deep-link"), current_(std::make_shared<Current>()) {
    add_sync("get_current", [this](App&, const json&) -> Reply {
      std::lock_guard lock(current_->mutex);
      // Before a link has arrived the answer is null, not an empty list.
      return Answer(current_->links.empty() ? json(nullptr) : json(current_->links));
    });
  }

  Status setup(App& app) override {
    // A link on the command line is stored first, and later events replace it.
    if (auto url = deep_link_from_args(app.args(), app.context().deep_link_schemes); !url.empty())
      current_->set({url});
    app.listen(kDeepLinkEvent, [current = current_](App&, const json& payload) {
      if (!payload.is_array()) return;
      std::vector<std::string> links;
      for (const auto& u : payload)
        if (u.is_string()) links.push_back(u.get<std::string>());
      if (!links.empty()) current->set(std::move(links));
    });
    return {};
  }

 private:
  struct Current {
    std::mutex mutex;
    std::vector<std::string> links;
    void set(std::vector<std::string> l) {
      std::lock_guard lock(mutex);
      links = std::move(l);
    }
  };
  std::shared_ptr<Current> current_;
};

}  // namespace

std::unique_ptr<Plugin> make_deep_link_plugin() { return std::make_unique<DeepLinkPlugin>(); }

}  // namespace zelk::plugins
