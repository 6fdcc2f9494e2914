/*
 * Turns one list of module descriptors into the command table, the App's state objects and a
 * printable command listing, each by its own walk over modules(). build_app() registers the states
 * while it assembles the App, and its dispatcher asks for the command table when a call arrives.
 * The list and the table are built on first use and then kept for the life of the process, so
 * callers share them by reference.
 */
#include "lib/modules.h"

namespace zelk {

// Each module's descriptor, defined beside its commands (the database's in
// lib/database.cpp).
const Module& database_module();
// The order of these declarations has no effect: workspace_module stands before app_meta_module
// here and after it in the list.
const Module& crash_marker_module();
const Module& leftovers_module();
const Module& launch_module();
const Module& oauth_module();
const Module& native_files_module();
const Module& mime_module();
const Module& db_query_module();
const Module& audit_module();
const Module& crypto_module();
const Module& e2ee_module();
const Module& keychain_module();
const Module& snapshots_module();
const Module& plugin_engine_module();
const Module& plugin_sandbox_module();
const Module& grants_module();
const Module& recovery_module();
const Module& workspace_module();
const Module& app_meta_module();
const Module& applock_module();
const Module& shell_module();
const Module& files_drop_module();
const Module& image_drop_module();
const Module& files_watch_module();
const Module& granted_files_module();
const Module& grant_requests_module();
const Module& files_vault_module();
const Module& archive_module();
const Module& thumbnails_module();
const Module& pdf_pages_module();
const Module& external_sqlite_module();
const Module& network_module();
const Module& api_proxy_module();
const Module& apple_notes_module();
const Module& net_fetch_module();
const Module& ics_fetch_module();
const Module& reminders_module();
const Module& smtp_module();
const Module& fts_module();
const Module& files_content_module();
const Module& updater_module();
const Module& tray_module();

// The order is the order of the state objects (TraySettings, SharedHttpClient,
// E2eeState, AppLockState, DropAllowlist and FilesWatch first) and, within
// each setup phase, of the steps (the crash marker before the leftovers and a
// restore, the backup before the core schema, the tray last).
const std::vector<const Module*>& modules() {
  // The list keeps bare addresses, so each descriptor must outlive it; database_module() ensures
  // this with a function-local static. Initialisation on first call also avoids depending on the
  // order in which source files set up their globals.
  static const std::vector<const Module*> list = {
      &crash_marker_module(),
      &leftovers_module(),
      &launch_module(),
      &oauth_module(),
      &native_files_module(),
      &mime_module(),
      &db_query_module(),
      &audit_module(),
      &crypto_module(),
      &e2ee_module(),
      &keychain_module(),
      &snapshots_module(),
      &plugin_engine_module(),
      &plugin_sandbox_module(),
      &grants_module(),
      &recovery_module(),
      &database_module(),
      &app_meta_module(),
      &workspace_module(),
      &applock_module(),
      &shell_module(),
      &files_drop_module(),
      &image_drop_module(),
      &files_watch_module(),
      &granted_files_module(),
      &grant_requests_module(),
      &files_vault_module(),
      &archive_module(),
      &thumbnails_module(),
      &pdf_pages_module(),
      &external_sqlite_module(),
      &network_module(),
      &api_proxy_module(),
      &apple_notes_module(),
      &net_fetch_module(),
      &ics_fetch_module(),
      &reminders_module(),
      &smtp_module(),
      &fts_module(),
      &files_content_module(),
      &updater_module(),
      &tray_module(),
  };
  return list;
}

// Rows are added in list order, module by module. C++ guarantees that the lambda runs once even
// when several threads make the first call together.
const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    for (const Module* m : modules())
      for (const auto& spec : m->commands) t.add(spec);
    return t;
  }();
  return table;
}

// A module without state leaves add_states null, as the database module does, and is passed over.
void add_module_states(AppBuilder& builder, const AppContext& context) {
  for (const Module* m : modules())
    if (m->add_states) m->add_states(builder, context);
}

std::string_view run_mode_name(RunMode mode) {
  switch (mode) {
    case RunMode::Main: return "main";
    case RunMode::Task: return "task";
    case RunMode::Blocking: return "blocking";
  }
  // Reached when the value matches no case above. With no default label, compilers can warn about
  // an enumerator that has no case.
  return "?";
}

std::string command_list_text() {
  std::string out;
  for (const Module* m : modules())
    for (const auto& spec : m->commands) {
      // In a module named "fts", a command "x" with RunMode::Task gives the line "x task fts"; a
      // module without commands adds nothing.
      out.append(spec.name).append(" ").append(run_mode_name(spec.mode)).append(" ").append(m->name).append("\n");
    }
  return out;
}

}  // namespace zelk
