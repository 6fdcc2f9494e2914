// The `dialog` plugin: open and save pickers and message questions, shown by
// the platform on the main loop (never a nested loop). Every picked path is
// added to the file-system scope for the rest of the run.
#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"

namespace zelk::plugins {

namespace {

using platform::DialogFilter;
using platform::FileDialogOptions;
using platform::MessageDialogOptions;

// Turns the page's "options" object into the platform's options. Each read gives a result around
// an optional: the outer level is a failed read, which rejects the call, and the inner one an
// absent option, which takes its default.
Result<FileDialogOptions> read_file_options(const json& args, std::string_view cmd, FileDialogOptions::Kind kind) {
  FileDialogOptions o;
  o.kind = kind;
  // Missing or non-object options become an empty object, so the call goes on with the defaults.
  json opts = args.is_object() && args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
  auto title = read_opt_arg<std::string>(opts, cmd, "title");
  auto def = read_opt_arg<std::string>(opts, cmd, "defaultPath");
  auto multiple = read_opt_arg<bool>(opts, cmd, "multiple");
  auto directory = read_opt_arg<bool>(opts, cmd, "directory");
  auto filters = read_opt_arg<json>(opts, cmd, "filters");
  // The texts and the booleans need separate loops, since a braced list of pointers must have one
  // element type.
  for (const auto* r : {&title, &def})
    if (!*r) return fail(r->error());
  for (const auto* r : {&multiple, &directory})
    if (!*r) return fail(r->error());
  if (!filters) return fail(filters.error());
  o.title = title->value_or("");
  // Stays optional, unlike the title, so an absent path remains distinct from an empty one.
  o.default_path = *def;
  o.multiple = multiple->value_or(false);
  o.directory = directory->value_or(false);
  if (*filters) {
    if (!(*filters)->is_array()) return fail(invalid_args_error(cmd, "options", "filters must be a list"));
    // One bad filter fails the whole call; no filter is skipped silently.
    for (const auto& f : **filters) {
      auto name = read_arg<std::string>(f, cmd, "name");
      auto exts = read_arg<std::vector<std::string>>(f, cmd, "extensions");
      if (!name) return fail(name.error());
      if (!exts) return fail(exts.error());
      o.filters.push_back(DialogFilter{*name, *exts});
    }
  }
  return o;
}

class DialogPlugin : public CommandPlugin {
 public:
  // The two pickers capture the plugin because they need its scope; the questions use no state and
  // go through a static method.
  explicit DialogPlugin(std::shared_ptr<FsScope> scope) : CommandPlugin("dialog"), scope_(std::move(scope)) {
    add("open", [this](App& app, Invocation& inv) { pick(app, inv, FileDialogOptions::Kind::Open); });
    add("save", [this](App& app, Invocation& inv) { pick(app, inv, FileDialogOptions::Kind::Save); });
    add("ask", [](App& app, Invocation& inv) { question(app, inv, "ask", MessageDialogOptions::Buttons::YesNo); });
    add("confirm", [](App& app, Invocation& inv) { question(app, inv, "confirm", MessageDialogOptions::Buttons::OkCancel); });
    add("message", [](App& app, Invocation& inv) { question(app, inv, "message", MessageDialogOptions::Buttons::Ok); });
  }

 private:
  // Runs both pickers: arguments are read and rejected at once on the calling thread, then the
  // platform call is queued for the main loop and the responder is answered from its callback.
  void pick(App& app, Invocation& inv, FileDialogOptions::Kind kind) {
    std::string cmd = full_name("dialog", kind == FileDialogOptions::Kind::Open ? "open" : "save");
    auto o = read_file_options(inv.args, cmd, kind);
    if (!o) return inv.responder.reject(o.error());
    bool recursive = false;
    if (inv.args.contains("options") && inv.args["options"].is_object()) {
      const json& opts = inv.args["options"];
      // Read leniently: a value that is not a boolean, such as 1 or "true", counts as false and
      // does not reject the call.
      recursive = opts.contains("recursive") && opts["recursive"].is_boolean() && opts["recursive"].get<bool>();
    }
    // Decides the shape of the answer. A save answers one path even when the page sent multiple as
    // true.
    bool multiple = o->multiple && kind == FileDialogOptions::Kind::Open;
    // The request's parts are captured by value, so the task does not depend on inv after this
    // method returns. The app is held by reference and must outlive the task.
    app.run_on_main([&app, o = *o, responder = inv.responder, window = inv.window, scope = scope_, recursive, multiple] {
      app.backend().file_dialog(window, o, [responder, scope, recursive, multiple](std::optional<std::vector<std::string>> picked) {
        // A cancelled picker and an empty pick both answer null, which also keeps front() below
        // from meeting an empty list.
        if (!picked || picked->empty()) return responder.resolve(json(nullptr));
        // The scope is widened before the page hears the answer; otherwise its first fs call on
        // the picked path could still be forbidden.
        for (const auto& p : *picked) scope->allow_picked(p, recursive);
        // With multiple set, a single pick still answers a list: ["/a/x.txt"], against the bare
        // "/a/x.txt" without it.
        if (multiple) return responder.resolve(json(*picked));
        responder.resolve(json(picked->front()));
      });
    });
  }

  // Shared by the three question commands, which differ in their buttons and in the command name
  // used for argument errors. The arguments stand at the top level here, not under "options".
  static void question(App& app, Invocation& inv, std::string_view name, MessageDialogOptions::Buttons buttons) {
    std::string cmd = full_name("dialog", name);
    auto message = read_arg<std::string>(inv.args, cmd, "message");
    auto title = read_opt_arg<std::string>(inv.args, cmd, "title");
    auto kind = read_opt_arg<std::string>(inv.args, cmd, "kind");
    auto ok = read_opt_arg<std::string>(inv.args, cmd, "okButtonLabel");
    auto cancel = read_opt_arg<std::string>(inv.args, cmd, "cancelButtonLabel");
    if (!message) return inv.responder.reject(message.error());
    for (const auto* r : {&title, &kind, &ok, &cancel})
      if (!*r) return inv.responder.reject(r->error());
    MessageDialogOptions o;
    o.message = *message;
    o.title = title->value_or("");
    o.buttons = buttons;
    std::string k = kind->value_or("info");
    // An unknown kind falls back to the information level and is not an error, so "warn" shows as
    // information.
    o.level = k == "error" ? MessageDialogOptions::Level::Error
              : k == "warning" ? MessageDialogOptions::Level::Warning
                               : MessageDialogOptions::Level::Info;
    // The labels are passed on as optionals, so an absent label is not confused with an empty
    // text.
    o.ok_label = *ok;
    o.cancel_label = *cancel;
    app.run_on_main([&app, o, responder = inv.responder, window = inv.window] {
      // All three commands answer the platform's boolean, "message" with its single button
      // included.
      app.backend().message_dialog(window, o, [responder](bool yes) { responder.resolve(json(yes)); });
    });
  }

  std::shared_ptr<FsScope> scope_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<FsScope> scope) {
  return std::make_unique<DialogPlugin>(std::move(scope));
}

}  // namespace zelk::plugins
