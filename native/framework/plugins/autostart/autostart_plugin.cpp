// The `autostart` plugin: creates, removes and reports the entry that starts
// the program with the system (its launch argument is "--autostart").
#include "base/log.h"
#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"

namespace zelk::plugins {

namespace {
class AutostartPlugin : public CommandPlugin {
 public:
  explicit AutostartPlugin(AutostartEntry entry) : CommandPlugin("autostart"), entry_(std::move(entry)) {
    add_blocking("enable", [this](App&, const json&) -> Reply { return done(entry_.enable(), "enable"); });
    add_blocking("disable", [this](App&, const json&) -> Reply { return done(entry_.disable(), "disable"); });
    add_blocking("is_enabled", [this](App&, const json&) -> Reply {
      ZELK_TRY(r, entry_.is_enabled());
      return Answer(json(*r));
    });
  }

 private:
  static Reply done(const Status& s, std::string_view what) {
    if (!s) {
      logging::warn("desktop_lib", "[Autostart] {} failed: {}", what, s.error());
      return fail(s.error());
    }
    return Answer(json(nullptr));
  }
  AutostartEntry entry_;
};
}  // namespace

std::unique_ptr<Plugin> make_autostart_plugin(AutostartEntry entry) {
  return std::make_unique<AutostartPlugin>(std::move(entry));
}

}  // namespace zelk::plugins
