// The `notification` plugin's permission state: desktop notifications need
// no permission on this desktop, so the state is granted.
#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"

namespace zelk::plugins {

namespace {
class NotificationPlugin : public CommandPlugin {
 public:
  NotificationPlugin() : CommandPlugin("notification") {
    add_sync("is_permission_granted", [](App&, const json&) -> Reply { return Answer(json(true)); });
    add_sync("request_permission", [](App&, const json&) -> Reply { return Answer(json("granted")); });
    add_sync("permission_state", [](App&, const json&) -> Reply { return Answer(json("granted")); });
  }
};
}  // namespace

std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace zelk::plugins
