// The `event` plugin: events the page sends (emit, emit_to) reach native
// listeners and every page; listen and unlisten only acknowledge, since the
// page keeps its own table of listeners and every native event reaches it.
#include <atomic>

#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"

namespace zelk::plugins {

namespace {

// Event names: letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

class EventPlugin : public CommandPlugin {
 public:
  EventPlugin() : CommandPlugin("event") {
    add_sync("emit", [](App& app, const json& args) { return emit(app, args, "plugin:event|emit"); });
    add_sync("emit_to", [](App& app, const json& args) { return emit(app, args, "plugin:event|emit_to"); });
    add_sync("listen", [this](App&, const json& args) -> Reply {
      ZELK_TRY(event, read_arg<std::string>(args, "plugin:event|listen", "event"));
      if (!valid_event_name(*event)) return fail("invalid event name");
      return Answer(json(++next_id_));
    });
    add_sync("unlisten", [](App&, const json&) -> Reply { return Answer(json(nullptr)); });
  }

 private:
  static Reply emit(App& app, const json& args, std::string_view cmd) {
    ZELK_TRY(event, read_arg<std::string>(args, cmd, "event"));
    if (!valid_event_name(*event)) return fail("invalid event name");
    json payload = args.is_object() && args.contains("payload") ? args["payload"] : json(nullptr);
    app.emit(*event, payload);
    return Answer(json(nullptr));
  }
  std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace zelk::plugins
