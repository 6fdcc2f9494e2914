// The `process` plugin: ending the program with a code, and restarting it.
// A restart releases the single-instance lock first, so the new process
// becomes the instance instead of handing its arguments to this one.
#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"

namespace zelk::plugins {

namespace {
class ProcessPlugin : public CommandPlugin {
 public:
  explicit ProcessPlugin(ProcessControl control) : CommandPlugin("process"), control_(std::move(control)) {
    add_sync("exit", [](App& app, const json& args) -> Reply {
      ZELK_TRY(code, read_opt_arg<std::int32_t>(args, "plugin:process|exit", "code"));
      app.exit(code->value_or(0));
      return Answer(json(nullptr));
    });
    add_sync("restart", [this](App& app, const json&) -> Reply {
      if (control_.release_instance) control_.release_instance();
      if (control_.spawn) {
        if (auto ok = control_.spawn(app.args()); !ok) return fail("restart failed: " + ok.error());
      }
      app.exit(0);
      return Answer(json(nullptr));
    });
  }

 private:
  ProcessControl control_;
};
}  // namespace

std::unique_ptr<Plugin> make_process_plugin(ProcessControl control) {
  return std::make_unique<ProcessPlugin>(std::move(control));
}

}  // namespace zelk::plugins
