// Assembly of the desktop's framework plugins and the single-instance plugin.
#include "framework/plugins/plugins.h"

#include "framework/acl.h"

namespace zelk::plugins {

namespace {

// Passes later starts of the program from the listening callback to the event loop, where the
// handler can use the app.
class SingleInstancePlugin : public Plugin {
 public:
  SingleInstancePlugin(InstanceListen listen, SecondInstanceHandler handler)
      : listen_(std::move(listen)), handler_(std::move(handler)) {}
  std::string_view name() const override { return "single-instance"; }
  Status setup(App& app) override {
    // Without a listen function the setup succeeds and does nothing.
    if (!listen_) return {};
    // The handler is copied into the callback, so it does not depend on this plugin; the app is
    // held by reference and must outlive the listening.
    listen_([&app, handler = handler_](std::vector<std::string> args, std::string cwd) {
      // The callback may run on another thread, so the arguments are moved into the posted task,
      // which owns them until it runs.
      app.post_main([&app, handler, args = std::move(args), cwd = std::move(cwd)] {
        if (handler) handler(app, args, cwd);
      });
    });
    return {};
  }

 private:
  InstanceListen listen_;
  SecondInstanceHandler handler_;
};

// Picks one plugin's patterns of one kind, in their stored order. A plugin with no scopes gets an
// empty list, which grants nothing.
std::vector<std::string> scope_patterns(const acl::PermissionSet& set, std::string_view plugin, std::string_view kind) {
  std::vector<std::string> out;
  const auto& scopes = set.plugin_scopes;
  if (auto it = scopes.find(plugin); it != scopes.end())
    for (const auto& e : it->second)
      if (e.kind == kind) out.push_back(e.pattern);
  return out;
}

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(InstanceListen listen, SecondInstanceHandler handler) {
  return std::make_unique<SingleInstancePlugin>(std::move(listen), std::move(handler));
}

void add_desktop_plugins(AppBuilder& builder, DesktopPluginDeps deps) {
  // Static because the permission check installed below keeps a reference to the set after this
  // function returns.
  static const acl::PermissionSet kNone;
  const acl::PermissionSet& set = deps.permissions ? *deps.permissions : kNone;
  // One scope object is shared by opener, dialog and fs. This is how a path picked in a dialog
  // becomes readable through fs and can be revealed by the opener; separate scopes would break
  // that link.
  auto scope = std::make_shared<FsScope>(scope_patterns(set, "fs", "path"), deps.app_cache);
  if (deps.instance_listen)
    builder.plugin(make_single_instance_plugin(std::move(deps.instance_listen), std::move(deps.second_instance)));
  builder.plugin(make_opener_plugin(scope_patterns(set, "opener", "url"), scope, std::move(deps.reveal_granted)));
  builder.plugin(make_dialog_plugin(scope));
  builder.plugin(make_fs_plugin(scope));
  builder.plugin(make_notification_plugin());
  builder.plugin(make_deep_link_plugin());
  builder.plugin(make_process_plugin(std::move(deps.process)));
  builder.plugin(make_autostart_plugin(std::move(deps.autostart)));
  builder.plugin(make_event_plugin());
  builder.plugin(make_app_plugin());
  builder.plugin(make_path_plugin());
  builder.plugin(make_webview_plugin());
  builder.plugin(make_window_plugin());
  // Captures the set itself, not the local deps, so a caller's set must live as long as the check
  // is used.
  builder.permissions([&set](std::string_view full_command, std::string_view window) {
    return acl::check_permission(set, full_command, window);
  });
}

}  // namespace zelk::plugins
