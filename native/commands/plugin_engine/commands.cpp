/*
 * Serves the page's plugin commands: inspecting and installing packages, reading code bundles,
 * updates, rollback, the registry and removal, with the startup steps that prepare tables and
 * repair interrupted changes. A handler takes its arguments, finds the plugins folder or the
 * database pool as needed, and hands the work to the engine's functions, returning early on most
 * errors. Code on disk, registry row and trust record describe the same plugin, so installation
 * stages first and commits them together at the end. Commands that change a plugin's code or data
 * are registered through a wrapper that drops cached SQL statements.
 */
#include "commands/plugin_engine/commands.h"

#include <sys/stat.h>

#include <cstdio>

#include <fmt/format.h>

#include "commands/plugin_engine/bundle.h"
#include "commands/plugin_engine/extraction.h"
#include "commands/common/file_util.h"
#include "commands/common/module.h"
#include "commands/core_schema.h"
#include "commands/plugin_engine/package_reader.h"
#include "commands/plugin_engine/plugin_swap.h"
#include "commands/common/plugin_id.h"
#include "commands/plugin_engine/records.h"
#include "commands/plugin_engine/registry.h"
#include "commands/plugin_engine/update_check.h"
#include "commands/plugin_engine/updates.h"
#include "commands/plugin_statements.h"
#include "commands/keychain.h"
#include "commands/trust.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/sqlite.h"
#include "framework/command.h"

namespace fs = std::filesystem;

namespace zelk {

namespace {

using namespace plugins;

constexpr std::string_view kTarget = "desktop_lib::commands::plugin_engine";

Result<fs::path> plugins_dir_of(CommandCall& c) {
  ZELK_TRY(data, c.app.app_data_dir());
  return *data / "plugins";
}

Result<fs::path> resource_dir_of(CommandCall& c) {
  if (c.app.paths().resource_dir.empty()) return fail("Failed to get resource dir");
  return c.app.paths().resource_dir;
}

Result<std::shared_ptr<DbPool>> pool_of(CommandCall& c) {
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  return pool;
}

// The returned views may point into `storage`, so the caller must keep it alive and unchanged as
// long as the keys are used. The override exists only in builds with ZELK_TEST_HOOKS; other builds
// use the built-in keys alone.
std::vector<std::string_view> maker_keys(CommandCall& c, std::vector<std::string>& storage) {
#ifdef ZELK_TEST_HOOKS
  if (auto o = c.state<MakerKeysOverride>()) {
    storage = o->keys;
    return {storage.begin(), storage.end()};
  }
#else
  (void)c;
  (void)storage;
#endif
  return {MAKER_PUBLIC_KEYS.begin(), MAKER_PUBLIC_KEYS.end()};
}

Reply null_answer() { return Answer(json(nullptr)); }

// A record's JSON form as the command's answer, its members in the record's order.
template <class T>
Reply answer(const T& record) {
  return Answer::ordered(to_json(record));
}

// The "pluginId" argument and the plugins folder, which most commands start with.
struct PluginCall {
  std::string id;
  fs::path plugins;
};

// The id is passed on as given; a function that builds a path from it has to validate it, as
// load_plugin_bundle does.
Result<PluginCall> plugin_call(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("pluginId"));
  ZELK_TRY(plugins, plugins_dir_of(c));
  return PluginCall{std::move(*id), std::move(*plugins)};
}

// --- inspection and installation -------------------------------------------

Reply inspect_plugin_zip(CommandCall& c) {
  ZELK_TRY(zip_path, c.arg<std::string>("zipPath"));
  ZELK_TRY(m, read_manifest_from_zip(*zip_path));
  ZELK_TRY(plugins, plugins_dir_of(c));
  // A manifest that cannot be read counts as not installed: the version is then null and each
  // requested permission is reported as added.
  auto installed = read_manifest_file(*plugins / m->id / "plugin.json");
  ordered_json added = ordered_json::array();
  // With a and b installed and a package asking for b and c, only c is added. Permissions that the
  // new package gives up are not reported.
  for (const auto& p : m->permissions) {
    bool had = installed && std::find(installed->permissions.begin(), installed->permissions.end(), p) !=
                                installed->permissions.end();
    if (!had) added.push_back(p);
  }
  ordered_json out;
  out["id"] = m->id;
  out["version"] = m->version;
  out["permissions"] = m->permissions;
  out["installedVersion"] = installed ? ordered_json(installed->version) : ordered_json(nullptr);
  out["addedPermissions"] = std::move(added);
  return Answer::ordered(out);
}

// The new tree is swapped in only by commit_staged_tree: the checksum, the id, the trust decision
// and the staging can each end the installation before that.
Reply install_plugin_from_zip(CommandCall& c) {
  ZELK_TRY(zip_path, c.arg<std::string>("zipPath"));
  ZELK_TRY(expected, c.opt<std::string>("expectedSha256"));
  ZELK_TRY(att_arg, c.opt<json>("attestation"));
  std::optional<Attestation> attestation;
  // An absent attestation is allowed and leaves the decision to the other evidence; one that is
  // present but malformed is an argument error, not treated as absent.
  if (*att_arg) {
    auto a = attestation_from_json(**att_arg);
    if (!a) return fail(invalid_args_error(c.name, "attestation", a.error()));
    attestation = std::move(*a);
  }

  ZELK_TRY(plugins, plugins_dir_of(c));
  std::error_code ec;
  fs::create_directories(*plugins, ec);
  if (ec) return fail(ec.message());

  // Every check below and the extraction read one private copy of the
  // package, so the file cannot be swapped between checking and writing.
  ZELK_TRY(copy, PackageCopy::make(*zip_path, *plugins));
  const std::string package = copy->path().string();
  // A package its source gave a checksum for is checked before any of it is
  // read: a damaged or changed download says so, whatever else it breaks.
  ZELK_TRY(zip_sha, file_sha256_hex(copy->path()));
  ZELK_CHECK(check_expected_sha256(*expected, *zip_sha));

  ZELK_TRY(manifest, read_manifest_from_zip(package));
  // The ids whose data regions the new one may not conflict with: the first-party ids, the
  // interface's ids and the folders already in plugins. The first two groups are reserved even
  // when nothing is installed under them.
  std::vector<std::string> reserve(kFirstPartyPluginIds.begin(), kFirstPartyPluginIds.end());
  reserve.insert(reserve.end(), kInterfaceDataIds.begin(), kInterfaceDataIds.end());
  list_plugin_dirs(*plugins, reserve);
  ZELK_CHECK(check_data_region_conflict(manifest->id, reserve));

  ZELK_TRY(pool, pool_of(c));
  std::vector<std::string> key_storage;
  const auto keys = maker_keys(c, key_storage);
  // The lambda limits the connection to the decision, so none is held during the extraction or
  // when commit_staged_tree works on the pool. An early return by ZELK_TRY leaves only the lambda;
  // the error is passed on below.
  Result<TrustDecision> decision = [&]() -> Result<TrustDecision> {
    ZELK_TRY(conn, (*pool)->get());
    return decide_plugin_trust(keys, conn->get(), *manifest, *zip_sha, *expected, attestation);
  }();
  if (!decision) return fail(decision.error());
  // A first-party id opens that feature's tables, settings and secrets: only
  // a package the maker attested may carry one.
  if (is_first_party_id(manifest->id) && decision->level != "verified")
    return fail(fmt::format("Không thể cài '{}': id này thuộc về Zelk — chỉ gói được Zelk xác minh mới được dùng id này",
                            manifest->id));

  ExtractOptions opts;
  // The trust decision was made for this id, so staging must refuse a package whose manifest now
  // names another.
  opts.expected_id = manifest->id;
  opts.id_mismatch_error = "plugin.json thay đổi giữa lúc kiểm tra và lúc giải nén";
  auto staged = stage_plugin_zip(package, *plugins, opts);
  if (!staged) {
    logging::error(kTarget, "[PluginInstall] {}: {}", manifest->id, staged.error());
    return fail(staged.error());
  }
  const PluginInfo* info = &staged->info;

  // The bundle is hashed in the staging folder, so the trust row is ready
  // before the tree is swapped in; tree, trust row and registry row then
  // change as one (a kill in between is finished or undone at start).
  PluginRowChange rows;
  // Stays empty when the staged bundle cannot be loaded; the installation does not stop for that.
  // The staging folder stands in for the plugins folder, so the same containment checks apply. The
  // digest takes in plugin.json as well as the code, so a later change of either can be told.
  std::optional<std::string> bundle_sha;
  if (auto b = load_plugin_bundle(info->id, staged->tree.folder()))
    bundle_sha = package_content_digest(b->manifest_text, b->source);
  rows.trust = PluginRowChange::Trust{*decision, info->version, *zip_sha, bundle_sha};
  rows.registry = PluginRowChange::Entry{info->name, info->icon, info->description, info->version};
  if (auto r = commit_staged_tree(staged->tree, *plugins, pool->get(), rows, true); !r) {
    logging::error(kTarget, "[PluginInstall] {}: {}", manifest->id, r.error());
    return fail(r.error());
  }
  announce_code_entry(*staged, *plugins);
  logging::info(kTarget, "[PluginInstall] {}@{} trust={}", info->id, info->version, decision->level);
  return answer(*info);
}

// --- code bundles -----------------------------------------------------------

Reply read_plugin_bundle(CommandCall& c) {
  ZELK_TRY(call, plugin_call(c));
  const std::string& id = call->id;
  ZELK_TRY(bundle, load_plugin_bundle(id, call->plugins));
  ZELK_TRY(pool, pool_of(c));
  // The recorded trust outranks the self-signature: a bundle that is Signed by its own key is
  // still sent as invalid when the level is tampered. Any other level but verified, or none, keeps
  // the status that load_plugin_bundle found.
  std::optional<std::string> level;
  {
    ZELK_TRY(conn, (*pool)->get());
    level = current_bundle_trust(conn->get(), id, bundle->manifest_text, bundle->source);
  }
  if (level == "verified") {
    bundle->signature_status = SignatureStatus::Verified;
  } else if (level == "tampered") {
    bundle->signature_status = SignatureStatus::Invalid;
    logging::error(kTarget, "[PluginSecurity] bundle của '{}' khác bản Zelk đã xác minh", id);
  }
  return answer(*bundle);
}

// Runs the same loading as read_plugin_bundle and drops the result, so the answer is true or an
// error. It tells that the code can be loaded, not that it is trusted: an Invalid signature still
// gives true.
Reply validate_plugin_bundle(CommandCall& c) {
  ZELK_TRY(call, plugin_call(c));
  ZELK_TRY(bundle, load_plugin_bundle(call->id, call->plugins));
  return Answer(json(true));
}

// --- updates ----------------------------------------------------------------

Reply check_plugin_update(CommandCall& c) {
  ZELK_TRY(call, plugin_call(c));
  ZELK_TRY(resources, resource_dir_of(c));
  ZELK_TRY(update, find_plugin_update(call->id, call->plugins, update_list_places(*resources)));
  if (!*update) return null_answer();
  return answer(**update);
}

Reply update_plugin(CommandCall& c) {
  ZELK_TRY(call, plugin_call(c));
  ZELK_TRY(raw, c.arg<json>("updateInfo"));
  auto info = update_info_from_json(*raw);
  if (!info) return fail(invalid_args_error(c.name, "updateInfo", info.error()));
  ZELK_TRY(resources, resource_dir_of(c));
  ZELK_TRY(pool, pool_of(c));
  ZELK_TRY(updated, update_plugin_from_bundle(call->id, call->plugins, *resources, *info, pool->get()));
  return answer(*updated);
}

Reply rollback_plugin(CommandCall& c) {
  ZELK_TRY(call, plugin_call(c));
  ZELK_TRY(pool, pool_of(c));
  ZELK_TRY(restored, rollback_plugin_from_backup(call->id, call->plugins, pool->get()));
  return answer(*restored);
}

// --- registry ---------------------------------------------------------------

Reply get_plugins(CommandCall& c) {
  ZELK_TRY(pool, pool_of(c));
  ZELK_TRY(rows, plugin_registry_list(**pool));
  ordered_json out = ordered_json::array();
  for (const auto& r : *rows) out.push_back(to_json(r));
  return Answer::ordered(out);
}

Reply seed_plugin_registry(CommandCall& c) {
  ZELK_TRY(raw, c.arg<json>("plugins"));
  auto seeds = seeds_from_json(*raw);
  if (!seeds) return fail(invalid_args_error(c.name, "plugins", seeds.error()));
  ZELK_TRY(pool, pool_of(c));
  // The ids are gathered first and enabled in one call after the loop, when their rows exist. The
  // loop stops at the first failure, before plugin_registry_enable is reached.
  std::vector<std::string> ids;
  for (const auto& s : *seeds) ids.push_back(s.id);
  for (const auto& s : *seeds)
    if (auto r = plugin_registry_upsert_builtin(**pool, s.id, s.name, s.icon, s.description, s.version, true); !r)
      return fail(r.error());
  ZELK_CHECK(plugin_registry_enable(**pool, ids));
  return null_answer();
}

template <bool Enabled>
Reply set_enabled(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("id"));
  ZELK_TRY(pool, pool_of(c));
  ZELK_CHECK(plugin_registry_set_enabled(**pool, *id, Enabled));
  return null_answer();
}

// The plugin's installed code (its folder under plugins/) leaves in one
// rename into the staging area, where it is removed; a folder that is not
// there is nothing to do.
Status remove_plugin_code(CommandCall& c, std::string_view id) {
  // An id that fails validation is never joined to a path; the call then succeeds with nothing
  // removed. remove_plugin relies on this, as it makes no such check itself.
  if (!validate_plugin_id(id)) return {};
  ZELK_TRY(plugins, plugins_dir_of(c));
  const fs::path folder = *plugins / std::string(id);
  struct stat st{};
  // lstat sees the entry itself, so a dangling link still counts as present, and rename moves a
  // link, not its target.
  if (::lstat(folder.c_str(), &st) != 0) return {};
  ZELK_TRY(staged, StagedTree::make(*plugins, std::string(id)));
  if (::rename(folder.c_str(), staged->tree().c_str()) != 0)
    return fail(fmt::format("Cannot remove plugin directory: {}", folder.string()));
  (void)fsync_dir(*plugins);
  console_line(stdout, fmt::format("[PluginEngine] Removed the code of '{}'", id));
  return {};
}

Reply remove_plugin_row(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("id"));
  ZELK_TRY(pool, pool_of(c));
  ZELK_CHECK(plugin_registry_delete(**pool, *id));
  return null_answer();
}

// Uninstall: the row and the installed code go; the plugin's data stays.
Reply remove_plugin(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("id"));
  ZELK_TRY(pool, pool_of(c));
  // The row goes first, so a failure to remove the code is reported with the plugin already out of
  // the registry.
  ZELK_CHECK(plugin_registry_delete(**pool, *id));
  ZELK_CHECK(remove_plugin_code(c, *id));
  return null_answer();
}

// Removal with data: besides the row, the code, the tables and settings,
// the private folder, the trust record (a new package under this id starts
// afresh) and the plugin's secrets in the credential store.
Reply remove_plugin_with_data(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("id"));
  ZELK_TRY(pool, pool_of(c));
  // Required before anything is deleted, since the id also names the folder under plugin-data that
  // is removed recursively below.
  ZELK_CHECK(check_plugin_id(*id));
  // The secrets go while the plugin's tables and trust record are still there, and a failure stops
  // before those are dropped, so the command can be repeated. Without a credential store in the
  // state the step is skipped.
  if (auto store = c.state<platform::CredentialStore>())
    if (auto erased = erase_plugin_secrets(**pool, *store, *id); !erased) return fail(erased.error());
  ZELK_TRY(dropped, remove_plugin_data(**pool, *id));
  {
    ZELK_TRY(conn, (*pool)->get());
    ZELK_TRY(st, sql::Statement::prepare(conn->get(), "DELETE FROM plugin_trust WHERE plugin_id = ?1"));
    ZELK_CHECK(st->bind_text(1, *id));
    ZELK_CHECK(st->run());
  }
  ZELK_CHECK(remove_plugin_code(c, *id));
  // The private folder comes last, when the database records and the code are already gone; a
  // failure to remove it is only logged and does not fail the command.
  if (auto data = c.app.app_data_dir()) {
    const fs::path dir = *data / "plugin-data" / *id;
    std::error_code ec;
    if (fs::symlink_status(dir, ec).type() != fs::file_type::not_found) {
      fs::remove_all(dir, ec);
      if (ec) logging::warn(kTarget, "remove_plugin_with_data: cannot remove {}: {}", json(dir.string()).dump(), ec.message());
    }
  }
  return Answer(json(*dropped));
}

// Only notes the request. What takes effect is the wrapper in the command table, which drops the
// statements kept for plugins.
Reply reload_plugin(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("id"));
  plugins::console_line(stdout, fmt::format("[PluginEngine] Hot-reload requested for '{}'", *id));
  return null_answer();
}

// A plugin's package, standing or tables changed: no plugin statement kept
// from before is used again (bumped after the change, so a statement
// checked while it happened is dropped too).
template <Reply (*Run)(CommandCall&)>
Reply then_forget_statements(CommandCall& c) {
  // The reply is not examined: a failed run may have changed something before it stopped, so the
  // generation moves on after errors too.
  Reply reply = Run(c);
  if (auto generation = c.state<PluginSqlGeneration>()) generation->bump();
  return reply;
}

}  // namespace

namespace {

// The step reports success even when a table cannot be created: the error is logged and the second
// table is still tried.
Status step_plugin_trust(SetupContext& c) {
  if (auto ok = create_table(*c.pool, kPluginTrustTable); !ok)
    logging::error("desktop_lib", "Không tạo được bảng plugin_trust: {}", ok.error());
  if (auto ok = create_table(*c.pool, kPluginSecretAccountsTable); !ok)
    logging::error("desktop_lib", "Không tạo được bảng plugin_secret_accounts: {}", ok.error());
  return {};
}

// Finishes or undoes plugin installations, updates and rollbacks that a
// killed run left half done, before any plugin is read.
Status step_plugin_changes(SetupContext& c) {
  plugins::finish_interrupted_plugin_changes(c.data_dir / "plugins", *c.pool);
  return {};
}

Status step_table_prefixes(SetupContext& c) {
  if (auto moved = move_legacy_table_prefixes(*c.pool); !moved)
    logging::warn("desktop_lib", "[PluginEngine] Không chuyển được bảng của plugin sang tiền tố mới: {}", moved.error());
  return {};
}

}  // namespace

const Module& plugin_engine_module() {
  // Built once, on the first call, and shared by later ones. A new command that changes a plugin's
  // package, standing or tables belongs in then_forget_statements; without it, statements checked
  // before the change could be used again.
  static const Module module{
      "plugin_engine",
      {
        {"inspect_plugin_zip", RunMode::Task, inspect_plugin_zip},
        {"install_plugin_from_zip", RunMode::Task, then_forget_statements<install_plugin_from_zip>},
        {"read_plugin_bundle", RunMode::Task, read_plugin_bundle},
        {"validate_plugin_bundle", RunMode::Task, validate_plugin_bundle},
        {"check_plugin_update", RunMode::Task, check_plugin_update},
        {"update_plugin", RunMode::Task, then_forget_statements<update_plugin>},
        {"rollback_plugin", RunMode::Task, then_forget_statements<rollback_plugin>},
        {"get_plugins", RunMode::Task, get_plugins},
        {"seed_plugin_registry", RunMode::Task, seed_plugin_registry},
        {"enable_plugin", RunMode::Task, set_enabled<true>},
        {"disable_plugin", RunMode::Task, then_forget_statements<set_enabled<false>>},
        {"remove_plugin", RunMode::Task, then_forget_statements<remove_plugin>},
        {"remove_plugin_from_db", RunMode::Task, then_forget_statements<remove_plugin_row>},
        {"remove_plugin_with_data", RunMode::Task, then_forget_statements<remove_plugin_with_data>},
        {"reload_plugin", RunMode::Task, then_forget_statements<reload_plugin>},
      },
      nullptr,
      {{"plugin_trust", SetupPhase::Tables, step_plugin_trust},
       {"interrupted plugin changes", SetupPhase::Recover, step_plugin_changes},
       {"plugin table prefixes", SetupPhase::Recover, step_table_prefixes}}};
  return module;
}

}  // namespace zelk
