/*
 * Keeps the start-hidden choice on disk and applies it at start-up, and serves the commands for
 * it, the tray flag and the interface language. The set command writes the file through
 * write_start_hidden; on a later start step_autostart reads it back through read_start_hidden and
 * start_hidden_from_text. A file that is missing, unreadable or malformed reads as hidden. The
 * tray flag lives in one TraySettings object that the module registers while the app is built, and
 * its mutex must be held to change it.
 */
#include "commands/launch.h"
#include "commands/common/module.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "base/log.h"
#include "framework/interface_language.h"

namespace zelk {

namespace fs = std::filesystem;

std::string launch_config_text(bool start_hidden) {
  return std::string("{\n  \"startHidden\": ") + (start_hidden ? "true" : "false") + "\n}";
}

bool read_start_hidden(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return true;
  std::stringstream buf;
  buf << in.rdbuf();
  // A read that broke off partway is not judged by the text it did deliver. An empty file passes
  // this check but fails to parse, which gives true as well.
  if (in.bad()) return true;
  return start_hidden_from_text(buf.str());
}

bool start_hidden_from_text(std::string_view text) {
  // The object's own startHidden keys are counted: a second one makes the file invalid.
  int keys = 0;
  // Depth 1 is a key of the outermost object, so {"a": {"startHidden": false}} counts none. The
  // count is needed because the parsed object keeps a single value per key: with true then false
  // it would hold false, but keys is 2 and the answer is true. Returning true keeps every parsed
  // element.
  auto count_keys = [&keys](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed == "startHidden") ++keys;
    return true;
  };
  json v = json::parse(text, count_keys, /*allow_exceptions=*/false);
  if (v.is_discarded() || !v.is_object() || keys > 1) return true;
  auto it = v.find("startHidden");
  if (it == v.end()) return true;
  // No conversion is tried: 0 or the string "false" still means hidden.
  if (!it->is_boolean()) return true;
  return it->get<bool>();
}

Status write_start_hidden(const fs::path& data_dir, bool start_hidden) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());
  // Through a temporary file and a rename: a kill never leaves an empty file
  // (which would read as the default, not as the user's choice).
  return write_file_atomic(data_dir / kLaunchConfigFile, launch_config_text(start_hidden));
}

void apply_autostart_launch(App& app) {
  const auto& args = app.args();
  if (std::find(args.begin(), args.end(), kAutostartArg) == args.end()) return;
  auto dir = app.app_data_dir();
  if (!dir) return;
  if (!read_start_hidden(*dir / kLaunchConfigFile)) return;
  if (!app.backend().has_window(kMainWindow)) return;
  (void)app.backend().window_request(kMainWindow, platform::WindowOp::Hide);
  logging::info("desktop_lib::commands::launch", "[Autostart] Khởi động cùng hệ điều hành — chạy ẩn ở khay");
}

namespace {

Reply launch_get_start_hidden(CommandCall& c) {
  ZELK_TRY(dir, c.app.app_data_dir());
  return json(read_start_hidden(*dir / kLaunchConfigFile));
}

Reply launch_set_start_hidden(CommandCall& c) {
  ZELK_TRY(value, c.arg<bool>("value"));
  ZELK_TRY(dir, c.app.app_data_dir());
  ZELK_CHECK(write_start_hidden(*dir, *value));
  return json(nullptr);
}

// The interface's language ("vi" or "en"): kept in the data folder for the
// next start's web view, and given to the running one for the pages it loads next.
Reply set_interface_language(CommandCall& c) {
  ZELK_TRY(language, c.arg<std::string>("language"));
  // Checked before anything is written, so an unknown language leaves the stored choice as it was.
  auto tag = interface_language_tag(*language);
  if (!tag) return fail("unknown interface language: " + *language);
  ZELK_TRY(dir, c.app.app_data_dir());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(ec.message());
  // The file holds the language as given, while the backend receives the tag looked up from it.
  // Writing first means a failed write leaves the running web view unchanged.
  ZELK_CHECK(write_file_atomic(*dir / kInterfaceLanguageFile, *language));
  ZELK_CHECK(c.app.backend().set_languages({*tag}));
  return json(nullptr);
}

Reply set_minimize_to_tray(CommandCall& c) {
  ZELK_TRY(val, c.arg<bool>("val"));
  // Without a registered TraySettings the value is dropped and the call still succeeds.
  if (auto tray = c.state<TraySettings>()) {
    std::lock_guard lock(tray->mutex);
    tray->minimize_to_tray = *val;
  }
  return json(nullptr);
}

}  // namespace

namespace {

Status step_autostart(SetupContext& c) {
  // Nothing in here can fail the setup: a missing folder or window just leaves the start as it is.
  apply_autostart_launch(c.app);
  return {};
}

}  // namespace

const Module& launch_module() {
  static const Module module{
      "launch",
      {
        {"launch_get_start_hidden", RunMode::Main, launch_get_start_hidden},
        {"launch_set_start_hidden", RunMode::Main, launch_set_start_hidden},
        {"set_minimize_to_tray", RunMode::Main, set_minimize_to_tray},
        {"set_interface_language", RunMode::Main, set_interface_language},
      },
      [](AppBuilder& b, const AppContext&) { b.manage(std::make_shared<TraySettings>()); },
      {{"autostart launch", SetupPhase::Shell, step_autostart}}};
  return module;
}

}  // namespace zelk
