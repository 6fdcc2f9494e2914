// The plugin commands through the dispatcher, on real files: install a
// signed package, read its bundle, tamper with a verified one, update, roll
// back, remove with data; failed installations leave the working plugin.
#include <fstream>

#include <gtest/gtest.h>

#include "commands/plugin_engine/commands.h"
#include "commands/trust.h"
#include "base/sqlite.h"
#include "tests/support/plugin_packages.h"
#include "tests/support/test_app.h"

using namespace zelk;
using namespace zelk::testing;
namespace fs = std::filesystem;

namespace {

// The maker key signs attestations and the publisher key signs package contents. Keeping the two
// roles apart lets a test build a package that is self-signed, attested, or attested by the wrong
// key, and compare the status shown for each.
class PluginCommands : public ::testing::Test {
 protected:
  TestApp app;
  TempDir t;
  TestKey maker, publisher;
  // Gives each archive its own name, pkg0.zip, pkg1.zip and so on, so that a later package does
  // not overwrite one whose digest was already taken.
  int n = 0;

  void SetUp() override {
    // Puts the test's own maker key in the application's state before any command runs;
    // attestations signed by the fixture are verified against it.
    app.app().states().manage(std::make_shared<MakerKeysOverride>(MakerKeysOverride{{maker.public_b64()}}));
  }
  fs::path plugins() const { return app.data_dir() / "plugins"; }
  fs::path zip(const std::vector<ZipItem>& items) {
    auto p = t / ("pkg" + std::to_string(n++) + ".zip");
    write_zip(p, items);
    return p;
  }
  // A package whose manifest and code carry a valid self-signature.
  fs::path signed_package(const std::string& id, const std::string& version, const std::string& code) {
    // The public key has to be in the manifest before signing, because the signature covers the
    // manifest text as well as the code. The rest relies on simple_package placing the manifest at
    // items[0].
    auto items = simple_package(id, version, code, {{"publicKey", publisher.public_b64()}});
    items.push_back({"dist/index.js.sig", publisher.sign_b64(plugins::signed_package_content(items[0].data, code)) + "\n"});
    return zip(items);
  }
  json attestation(const fs::path& package, const std::string& id, const std::string& version) {
    // The digest is taken from the finished archive, so the package must be written before it can
    // be attested. Two archives of the same code each get an attestation of their own.
    std::string payload = json{{"v", 1}, {"plugin_id", id}, {"version", version},
                               {"sha256", *plugins::file_sha256_hex(package)}, {"publisher_key", publisher.public_b64()}}
                              .dump();
    // The payload travels as the very string that was signed. Sending it as an object would leave
    // the receiver to serialise it again, and a different spacing or key order would break the
    // signature.
    return {{"payload", payload}, {"signature", maker.sign_b64(payload)}};
  }
  // The extra arguments carry the optional attestation and expected checksum; they are taken by
  // value, so adding zipPath leaves the caller's object alone.
  Reply install(const fs::path& p, json extra = json::object()) {
    extra["zipPath"] = p.string();
    return app.call("install_plugin_from_zip", extra);
  }
  json registry_row(const std::string& id) {
    for (const auto& r : ok_value(app.call("get_plugins")))
      if (r["id"] == id) return r;
    // An absent plugin gives JSON null, which the tests use to check that a row was removed or was
    // not created.
    return nullptr;
  }
  std::string status(const std::string& id) {
    auto r = app.call("read_plugin_bundle", {{"pluginId", id}});
    // A failed read returns its error text in place of a status, so a comparison with "signed" or
    // "verified" fails and shows the reason.
    return r ? r->value["signatureStatus"].get<std::string>() : err_text(r);
  }
};

}  // namespace

// One plugin is carried through its whole life, and each step starts from the state left by the
// one before. Changing the order changes the expected values, above all the enabled flag and the
// code that the rollback brings back.
TEST_F(PluginCommands, TheWholeRoad) {
  const std::string id = "com.acme.tool";
  auto v1 = signed_package(id, "1.0.0", "export default 1;");
  auto info = ok_value(install(v1));
  EXPECT_EQ(info, (json{{"id", id}, {"name", "Test plugin"}, {"version", "1.0.0"}, {"icon", "lucide:box"},
                        {"description", "d"}, {"enabled", false}, {"hasUpdate", false}}));
  EXPECT_EQ(registry_row(id)["enabled"], false);
  EXPECT_EQ(status(id), "signed");
  EXPECT_EQ(ok_value(app.call("validate_plugin_bundle", {{"pluginId", id}})), true);
  ok_value(app.call("enable_plugin", {{"id", id}}));
  EXPECT_EQ(registry_row(id)["enabled"], true);

  // The maker attests the same code: shown "verified" while it is unchanged.
  auto v1b = signed_package(id, "1.0.0", "export default 1;");
  // The same id and version are installed again, now with the maker's attestation and the checksum
  // of this very archive. That alone moves the status from "signed" to "verified".
  ok_value(install(v1b, {{"attestation", attestation(v1b, id, "1.0.0")}, {"expectedSha256", *plugins::file_sha256_hex(v1b)}}));
  EXPECT_EQ(registry_row(id)["enabled"], true);  // a reinstall keeps the flag
  EXPECT_EQ(status(id), "verified");
  // Written straight to the plugin's folder, past the installer, so the code on disk no longer
  // matches what was attested. This text comes back after the rollback below.
  write_file(plugins() / id / "dist/index.js", "export default 666;");
  EXPECT_EQ(status(id), "invalid");
  EXPECT_NE(app.log_text().find("[PluginSecurity] bundle của 'com.acme.tool' khác bản Zelk đã xác minh"), std::string::npos);
  // Validation and signature status are separate answers: the bundle can still be validated
  // although its status is now "invalid".
  EXPECT_EQ(ok_value(app.call("validate_plugin_bundle", {{"pluginId", id}})), true);
  // A verified plugin can only be replaced by an attested package.
  EXPECT_EQ(err_text(install(signed_package(id, "1.0.1", "x"))),
            "Plugin này đã được Zelk xác minh — bản cài mới phải có chữ ký Zelk");

  // Development update from the marketplace folder, then rollback.
  const fs::path market = app.app().paths().resource_dir / "marketplace";
  write_zip(market / "tool-2.zip", simple_package(id, "2.0.0", "export default 2;"));
  write_file(market / "plugin-updates.json",
             json{{id, {{"latestVersion", "2.0.0"}, {"changelog", "c"}, {"downloadUrl", "bundled://tool-2.zip"}, {"releaseDate", "r"}}}}.dump());
  auto update = ok_value(app.call("check_plugin_update", {{"pluginId", id}}));
  EXPECT_EQ(update["downloadUrl"], "bundled://tool-2.zip");
  // The record from the update check is handed back as it came, which also checks that one
  // command's answer is accepted as the other's argument.
  auto updated = ok_value(app.call("update_plugin", {{"pluginId", id}, {"updateInfo", update}}));
  EXPECT_EQ(updated["version"], "2.0.0");
  // The returned record and the registry are checked apart because they differ here: the answer
  // says false, while the row keeps the flag that was switched on earlier.
  EXPECT_EQ(updated["enabled"], false);
  EXPECT_EQ(registry_row(id)["version"], "2.0.0");
  EXPECT_EQ(registry_row(id)["enabled"], true);
  EXPECT_EQ(read_file(plugins() / id / "dist/index.js"), "export default 2;");
  // The installed version now equals the latest one, 2.0.0 against 2.0.0, so the check answers
  // null and not a record.
  EXPECT_EQ(app.call("check_plugin_update", {{"pluginId", id}})->value, nullptr);

  auto rolled = ok_value(app.call("rollback_plugin", {{"pluginId", id}}));
  EXPECT_EQ(rolled["version"], "1.0.0");
  EXPECT_EQ(rolled["enabled"], true);
  EXPECT_EQ(registry_row(id)["version"], "1.0.0");
  // The rollback restores the folder as it stood just before the update, so the edited 666 code
  // returns and not the code of the original package.
  EXPECT_EQ(read_file(plugins() / id / "dist/index.js"), "export default 666;");

  // Remove with data: tables, settings and private folder go; others stay.
  ok_value(install(signed_package("com.acme.other", "1.0.0", "o")));
  // Both plugins get the same setting key, file path and table name. Only the owner tells their
  // data apart, so a removal that matched on names alone would show up in the checks on the other
  // plugin.
  for (const auto& pid : {id, std::string("com.acme.other")}) {
    ok_value(app.call("plugin_setting_set", {{"pluginId", pid}, {"key", "k"}, {"value", "v"}}));
    ok_value(app.call("fs_write_file", {{"pluginId", pid}, {"path", "a/b.txt"}, {"data", {104, 105}}}));
    ok_value(app.call("db_execute", {{"pluginId", pid}, {"sql", "CREATE TABLE notes (x)"}, {"params", json::array()}}));
  }
  EXPECT_EQ(ok_value(app.call("remove_plugin_with_data", {{"id", id}})), 1);
  EXPECT_EQ(app.call("plugin_setting_get", {{"pluginId", id}, {"key", "k"}})->value, nullptr);
  EXPECT_FALSE(fs::exists(app.data_dir() / "plugin-data" / id));
  EXPECT_TRUE(registry_row(id).is_null());
  EXPECT_EQ(ok_value(app.call("plugin_setting_get", {{"pluginId", "com.acme.other"}, {"key", "k"}})), "v");
  EXPECT_EQ(ok_value(app.call("fs_read_file", {{"pluginId", "com.acme.other"}, {"path", "a/b.txt"}})), json({104, 105}));
  // A count of 0 proves that the other plugin's table still exists; a dropped table would give an
  // error and no row.
  EXPECT_EQ(ok_value(app.call("db_query", {{"pluginId", "com.acme.other"}, {"sql", "SELECT count(*) AS n FROM notes"},
                                           {"params", json::array()}}))[0]["n"], 0);
}

// The page receives these records with their members in a fixed order; the
// answer text keeps it (a JSON map would sort the names).
TEST_F(PluginCommands, RecordsKeepTheirMemberOrderInTheAnswerText) {
  const std::string id = "com.acme.tool";
  auto pkg = signed_package(id, "1.0.0", "export default 1;");
  const fs::path market = app.app().paths().resource_dir / "marketplace";
  write_zip(market / "tool-2.zip", simple_package(id, "2.0.0", "export default 2;"));
  // The same entry serves as the marketplace record and as the argument of the update, so both
  // describe the 2.0.0 archive written above.
  const json entry = {{"latestVersion", "2.0.0"}, {"changelog", "c"}, {"downloadUrl", "bundled://tool-2.zip"}, {"releaseDate", "r"}};
  write_file(market / "plugin-updates.json", json{{id, entry}}.dump());

  using Names = std::vector<std::string>;
  const Names info = {"id", "name", "version", "icon", "description", "enabled", "hasUpdate"};
  struct Case {
    std::string cmd;
    json args;
    Names members;
  };
  // In call order: each step stands on the ones before it.
  const std::vector<Case> cases = {
      {"inspect_plugin_zip", {{"zipPath", pkg.string()}}, {"id", "version", "permissions", "installedVersion", "addedPermissions"}},
      {"install_plugin_from_zip", {{"zipPath", pkg.string()}}, info},
      {"read_plugin_bundle", {{"pluginId", id}},
       {"source", "signatureStatus", "permissions", "version", "contentRating", "thirdPartyContent", "sandbox",
        "permissionReasons", "settings", "requiresPlugins"}},
      {"check_plugin_update", {{"pluginId", id}}, {"latestVersion", "changelog", "downloadUrl", "releaseDate"}},
      {"update_plugin", {{"pluginId", id}, {"updateInfo", entry}}, info},
      {"rollback_plugin", {{"pluginId", id}}, info},
  };
  // The raw answer text is read with an order-keeping parser; going through ok_value and plain
  // json would sort the names and make the comparison meaningless.
  for (const auto& c : cases) EXPECT_EQ(member_names(ordered_value(app.call_raw(c.cmd, c.args))), c.members) << c.cmd;

  // Seeding adds a second row, so the member order is checked for a plugin that came from a
  // package and for one that came from a seed.
  ok_value(app.call("seed_plugin_registry", {{"plugins", json::array({json::array({"com.zelk.notes", "Notes", "i", "d", "1"})})}}));
  auto rows = ordered_value(app.call_raw("get_plugins"));
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows)
    EXPECT_EQ(member_names(row), (Names{"id", "name", "version", "icon", "description", "enabled", "installed_at",
                                        "has_update", "new_version"}));
}

TEST_F(PluginCommands, FailedInstallLeavesTheWorkingPlugin) {
  const std::string id = "com.acme.tool";
  ok_value(install(signed_package(id, "1.0.0", "export default 1;")));
  // The whole row is kept, not just the version, so a refused installation that touched the flag
  // or the installation time would be noticed as well.
  const json row = registry_row(id);
  auto other_id = signed_package("com.acme.other", "9.0.0", "x");
  const json key{{"publicKey", publisher.public_b64()}};
  // The manifest itself is in order, but its main entry names a file that the archive lacks. The
  // error comes after extraction, so this case shows that even a late failure leaves the installed
  // plugin alone.
  auto no_code = zip({{"plugin.json", manifest_json(id, "3.0.0", {{"main", "lib/none.js"}, {"publicKey", publisher.public_b64()}}).dump()},
                      {"src/x.txt", "x"}});
  auto bomb_items = simple_package(id, "4.0.0", "x", key);
  // Four mebibytes, 4194304 bytes, stand behind an entry that will declare 10, so the limit has to
  // be applied to the bytes unpacked and not to the header.
  bomb_items.push_back({"bomb.bin", std::string(4u << 20, '\0')});
  auto bomb = zip(bomb_items);
  // Patched once the archive is complete, since write_zip records the true size.
  patch_declared_size(bomb, "bomb.bin", 10);
  auto intact = signed_package(id, "2.0.0", "two");
  const fs::path damaged = intact.string() + ".damaged";
  {
    std::string bytes = read_file(intact);
    // A zip has its directory at the end, so half the file can no longer be searched for a
    // manifest.
    bytes.resize(bytes.size() / 2);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before it is installed.
    std::ofstream(damaged, std::ios::binary) << bytes;
  }
  struct Case {
    std::string name;
    fs::path package;
    json extra;
    std::string error_start;
  };
  // The cases break different things: the checksum, the contents, the declared size, the attested
  // identity and the id itself. In the attestation row the maker's signature is genuine, so the
  // refusal rests on the id and version in the payload. In the last row "com.zelk-notes" differs
  // from "com.zelk.notes" by one character, yet the error reports that both would use the same
  // data area.
  const Case cases[] = {
      {"wrong checksum", signed_package(id, "2.0.0", "two"), {{"expectedSha256", std::string(64, '0')}},
       "Checksum không khớp"},
      // A download damaged so far that its manifest cannot be read still fails by its checksum.
      {"damaged download", damaged, {{"expectedSha256", *plugins::file_sha256_hex(intact)}}, "Checksum không khớp"},
      {"no code entry", no_code, json::object(), "Plugin main entry 'lib/none.js' not found after extraction"},
      {"entry larger than declared", bomb, json::object(), "File trong zip lớn hơn kích thước khai báo"},
      {"attestation for another plugin", signed_package(id, "2.0.0", "two"),
       {{"attestation", attestation(other_id, "com.acme.other", "9.0.0")}}, "Attestation dành cho com.acme.other@9.0.0"},
      {"look-alike of a first-party id", signed_package("com.zelk-notes", "1.0.0", "x"), json::object(),
       "Không thể cài 'com.zelk-notes': trùng vùng dữ liệu với plugin 'com.zelk.notes'"},
  };
  for (const auto& c : cases) {
    auto r = install(c.package, c.extra);
    EXPECT_TRUE(err_text(r).starts_with(c.error_start)) << c.name << ": " << err_text(r);
    // Checked after each case and not once at the end, so the message names the package that did
    // the damage.
    EXPECT_EQ(read_file(plugins() / id / "dist/index.js"), "export default 1;") << c.name;
    EXPECT_EQ(registry_row(id), row) << c.name;
    EXPECT_EQ(status(id), "signed") << c.name;
  }
}

// A package named like one of the maker's own features would read and write
// that feature's tables, settings and secrets: only a maker-attested one may.
TEST_F(PluginCommands, FirstPartyIdsNeedTheMakersAttestation) {
  // A second key that the application was not told about; its signatures are well formed but do
  // not come from the maker.
  TestKey stranger;
  const std::string refused = "id này thuộc về Zelk — chỉ gói được Zelk xác minh mới được dùng id này";
  struct Case {
    std::string id;
    enum { None, Maker, Stranger } attest;
    std::string expect;  // "verified", or the start of the refusal
  };
  // The last case is the counterpart to the refusals: with the maker's attestation, an id from the
  // same family installs and is shown as verified. The dashed id again collides with its dotted
  // neighbour, although neither of them is installed.
  const Case cases[] = {
      {"com.zelk.notes", Case::None, "Không thể cài 'com.zelk.notes': " + refused},
      {"com.zelk.sync", Case::None, "Không thể cài 'com.zelk.sync': " + refused},
      {"com.zelk.accounts", Case::None, "Không thể cài 'com.zelk.accounts': " + refused},
      {"com.zelk.links", Case::Stranger, "Chữ ký Zelk của gói không hợp lệ"},
      {"com.zelk-links", Case::None, "Không thể cài 'com.zelk-links': trùng vùng dữ liệu với plugin 'com.zelk.links'"},
      {"com.zelk.kanban", Case::Maker, "verified"},
  };
  for (const auto& c : cases) {
    auto pkg = signed_package(c.id, "1.0.0", "export default 1;");
    json extra = json::object();
    if (c.attest != Case::None) {
      extra["attestation"] = attestation(pkg, c.id, "1.0.0");
      // Only the signature is replaced; the payload still names the right plugin, version and
      // digest. The signature error therefore comes from the key, not from a mismatch in the
      // contents.
      if (c.attest == Case::Stranger) extra["attestation"]["signature"] = stranger.sign_b64(extra["attestation"]["payload"].get<std::string>());
    }
    auto r = install(pkg, extra);
    if (c.expect == "verified") {
      EXPECT_TRUE(r) << c.id << ": " << err_text(r);
      EXPECT_EQ(status(c.id), "verified") << c.id;
      continue;
    }
    EXPECT_TRUE(err_text(r).starts_with(c.expect)) << c.id << ": " << err_text(r);
    // A refusal must leave neither a folder nor a row, since either would occupy an id reserved
    // for the maker.
    EXPECT_FALSE(fs::exists(plugins() / c.id)) << c.id;
    EXPECT_TRUE(registry_row(c.id).is_null()) << c.id;
  }
}

TEST_F(PluginCommands, InspectionReportsAddedPermissions) {
  const std::string id = "com.acme.tool";
  // "network" is listed twice on purpose, to show what happens to duplicates: they are reported as
  // they stand in the manifest, not merged.
  auto pkg = zip(simple_package(id, "2.0.0", "x", {{"permissions", {"database:read", "network", "network"}}}));
  // With no version installed, installedVersion is null and all requested permissions count as
  // added.
  EXPECT_EQ(ok_value(app.call("inspect_plugin_zip", {{"zipPath", pkg.string()}})),
            (json{{"id", id}, {"version", "2.0.0"}, {"permissions", {"database:read", "network", "network"}}, {"installedVersion", nullptr},
                  {"addedPermissions", {"database:read", "network", "network"}}}));
  ok_value(install(zip(simple_package(id, "1.0.0", "x", {{"permissions", {"database:read"}}}))));
  // The installed 1.0.0 already has database:read, so that one drops out of the list. What remains
  // of {database:read, network, network} is both copies of network.
  EXPECT_EQ(ok_value(app.call("inspect_plugin_zip", {{"zipPath", pkg.string()}}))["addedPermissions"], json({"network", "network"}));
  EXPECT_EQ(ok_value(app.call("inspect_plugin_zip", {{"zipPath", pkg.string()}}))["installedVersion"], "1.0.0");
}

TEST_F(PluginCommands, UpdateRefusesAnotherPluginsPackage) {
  const std::string id = "com.acme.tool";
  ok_value(install(zip(simple_package(id, "1.0.0", "mine"))));
  ok_value(install(zip(simple_package("com.acme.other", "1.0.0", "theirs"))));
  const fs::path market = app.app().paths().resource_dir / "marketplace";
  // The archive is a proper package, but for the other installed plugin. Followed by its manifest
  // alone, the update would overwrite com.acme.other while the user had asked for com.acme.tool.
  write_zip(market / "other.zip", simple_package("com.acme.other", "5.0.0", "replaced"));
  json info{{"latestVersion", "5.0.0"}, {"changelog", ""}, {"downloadUrl", "bundled://other.zip"}, {"releaseDate", ""}};
  EXPECT_EQ(err_text(app.call("update_plugin", {{"pluginId", id}, {"updateInfo", info}})),
            "Update package belongs to another plugin — expected 'com.acme.tool'");
  // The plugin named in the package must be untouched too, not only the one being updated.
  EXPECT_EQ(read_file(plugins() / "com.acme.other/dist/index.js"), "theirs");
  EXPECT_EQ(registry_row("com.acme.other")["version"], "1.0.0");
  // One address on a host name reserved never to resolve, one that climbs out of the marketplace
  // folder and one absolute path. The test asks only for some error, because the wording may
  // differ between them.
  for (std::string url : {"https://example.invalid/x.zip", "bundled://../other.zip", "bundled:///etc/passwd"}) {
    info["downloadUrl"] = url;
    EXPECT_NE(err_text(app.call("update_plugin", {{"pluginId", id}, {"updateInfo", info}})), "<no error>") << url;
  }
  EXPECT_EQ(read_file(plugins() / id / "dist/index.js"), "mine");
  // The last refused address is still in the record, so the error about the field shows that the
  // arguments are checked before the address is used.
  info.erase("releaseDate");
  EXPECT_EQ(err_text(app.call("update_plugin", {{"pluginId", id}, {"updateInfo", info}})),
            "invalid args `updateInfo` for command `update_plugin`: missing field `releaseDate`");
}

TEST_F(PluginCommands, RegistryCommands) {
  // A seed may be an object with named members or an array in the order id, name, icon,
  // description, version. One of each is sent, and both must end up as rows.
  json seeds = json::array({{{"id", "com.zelk.notes"}, {"name", "Notes"}, {"icon", "i"}, {"description", "d"}, {"version", "1"}, {"author", "x"}},
                            json::array({"com.zelk.tasks", "Tasks", "i", "d", "1"})});
  EXPECT_EQ(app.call("seed_plugin_registry", {{"plugins", seeds}})->value, nullptr);
  ok_value(app.call("disable_plugin", {{"id", "com.zelk.notes"}}));
  EXPECT_EQ(registry_row("com.zelk.notes")["enabled"], false);
  // Seeding again switches the disabled plugin back on, so a seed is more than an insertion of
  // rows that are absent.
  ok_value(app.call("seed_plugin_registry", {{"plugins", seeds}}));
  EXPECT_EQ(registry_row("com.zelk.notes")["enabled"], true);
  auto rows = ok_value(app.call("get_plugins"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "Notes");
  EXPECT_EQ(rows[0]["has_update"], false);
  EXPECT_EQ(rows[0]["new_version"], nullptr);
  EXPECT_EQ(err_text(app.call("seed_plugin_registry", {{"plugins", {{{"id", "a"}}}}})),
            "invalid args `plugins` for command `seed_plugin_registry`: missing field `name`");
  // This id was not seeded and has no row, so the refusal does not depend on the registry's
  // contents.
  EXPECT_EQ(err_text(app.call("remove_plugin_with_data", {{"id", "com.zelk.journal"}})), "Không thể xoá dữ liệu của plugin có sẵn");
  // These commands answer null for an unknown id and do not fail, so a caller may repeat them
  // without checking first.
  for (const char* cmd : {"enable_plugin", "remove_plugin", "remove_plugin_from_db", "reload_plugin"})
    EXPECT_EQ(app.call(cmd, {{"id", "no such id"}})->value, nullptr) << cmd;
  // Plain removal does work for a seeded plugin; the refusal above concerns the removal of data.
  ok_value(app.call("remove_plugin", {{"id", "com.zelk.tasks"}}));
  EXPECT_TRUE(registry_row("com.zelk.tasks").is_null());
}

// The rollback point moves only when an update is committed: an update that
// a later check refuses leaves the plugin, its row and the way back to the
// version before the last good update.
TEST_F(PluginCommands, RefusedUpdateKeepsTheRollbackPoint) {
  const std::string id = "com.acme.tool";
  ok_value(install(zip(simple_package(id, "1.0.0", "one"))));
  const fs::path market = app.app().paths().resource_dir / "marketplace";
  auto entry = [](const std::string& version, const std::string& file) {
    return json{{"latestVersion", version}, {"changelog", ""}, {"downloadUrl", "bundled://" + file}, {"releaseDate", ""}};
  };
  write_zip(market / "tool-2.zip", simple_package(id, "2.0.0", "two"));
  // This good update puts 1.0.0 aside as the rollback point. The failures below need it: without a
  // saved version there would be nothing for them to spoil.
  ok_value(app.call("update_plugin", {{"pluginId", id}, {"updateInfo", entry("2.0.0", "tool-2.zip")}}));
  ASSERT_EQ(read_file(plugins() / id / "dist/index.js"), "two");

  write_zip(market / "no-code.zip",
            {{"plugin.json", manifest_json(id, "3.0.0", {{"main", "lib/none.js"}}).dump()}, {"src/x.txt", "x"}});
  auto bomb_items = simple_package(id, "3.0.0", "three");
  // One mebibyte, 1048576 bytes, against the 10 that the patched header will declare.
  bomb_items.push_back({"bomb.bin", std::string(1u << 20, '\0')});
  write_zip(market / "bomb.zip", bomb_items);
  patch_declared_size(market / "bomb.zip", "bomb.bin", 10);
  write_zip(market / "other.zip", simple_package("com.acme.other", "3.0.0", "x"));
  write_file(market / "broken.zip", "not a zip");
  // The files fail at different points, from an archive that does not exist to one whose contents
  // turn out wrong only when unpacked. All of them run against the same installation, so damage
  // from one would carry over to the next.
  for (const char* file : {"no-code.zip", "bomb.zip", "other.zip", "broken.zip", "missing.zip"}) {
    EXPECT_NE(err_text(app.call("update_plugin", {{"pluginId", id}, {"updateInfo", entry("3.0.0", file)}})), "<no error>")
        << file;
    EXPECT_EQ(read_file(plugins() / id / "dist/index.js"), "two") << file;
    // If a refused update had already moved the backup, this would read "two" and the rollback
    // would lead back to the version in use.
    EXPECT_EQ(read_file(plugins() / id / ".backup/dist/index.js"), "one") << file;
    EXPECT_EQ(registry_row(id)["version"], "2.0.0") << file;
  }
  // The rollback is also carried out, after five refused updates, to show that the saved folder is
  // usable and not merely present.
  auto rolled = ok_value(app.call("rollback_plugin", {{"pluginId", id}}));
  EXPECT_EQ(rolled["version"], "1.0.0");
  EXPECT_EQ(read_file(plugins() / id / "dist/index.js"), "one");
}

// Uninstalling takes the installed code off the disk and keeps the data;
// removing with data leaves nothing of the plugin: code, tables, settings,
// secrets in the credential store, the trust record. Another plugin's stay.
TEST_F(PluginCommands, RemovalLeavesWhatTheUserKeptAndNothingElse) {
  // A stored secret comes back as its text, an absent one as null and a failed call as its error
  // text. The comparisons with null below therefore cannot be satisfied by an error.
  auto secret = [&](const std::string& id, const std::string& account) {
    auto r = app.call("keychain_get", {{"service", "zelk:" + id}, {"account", account}});
    return r ? r->value : json(err_text(r));
  };
  for (const std::string id : {"com.acme.keep", "com.acme.purge", "com.acme.other"}) {
    auto pkg = signed_package(id, "1.0.0", "export default 1;");
    // Installed with an attestation so that a trust record exists for each plugin; the last part
    // of the test depends on it being kept for one and removed for another.
    ok_value(install(pkg, {{"attestation", attestation(pkg, id, "1.0.0")}, {"expectedSha256", *plugins::file_sha256_hex(pkg)}}));
    ok_value(app.call("plugin_setting_set", {{"pluginId", id}, {"key", "k"}, {"value", "v"}}));
    for (const char* account : {"token", "refresh"})
      ok_value(app.call("keychain_set", {{"service", "zelk:" + id}, {"account", account}, {"secret", "s3cret"}}));
  }
  // One secret of the plugin to be purged is deleted beforehand, so the removal meets an account
  // that is already empty and must still clear the other one.
  ok_value(app.call("keychain_delete", {{"service", "zelk:com.acme.purge"}, {"account", "refresh"}}));

  ok_value(app.call("remove_plugin", {{"id", "com.acme.keep"}}));
  EXPECT_FALSE(fs::exists(plugins() / "com.acme.keep"));
  EXPECT_TRUE(registry_row("com.acme.keep").is_null());
  EXPECT_EQ(ok_value(app.call("plugin_setting_get", {{"pluginId", "com.acme.keep"}, {"key", "k"}})), "v");
  // After the plain removal, the setting and the secret are still there for a later reinstall.
  EXPECT_EQ(secret("com.acme.keep", "token"), "s3cret");

  ok_value(app.call("remove_plugin_with_data", {{"id", "com.acme.purge"}}));
  EXPECT_FALSE(fs::exists(plugins() / "com.acme.purge"));
  EXPECT_EQ(app.call("plugin_setting_get", {{"pluginId", "com.acme.purge"}, {"key", "k"}})->value, nullptr);
  EXPECT_EQ(secret("com.acme.purge", "token"), nullptr);
  EXPECT_EQ(secret("com.acme.purge", "refresh"), nullptr);

  // The trust record went: a package under the same id is a new plugin, no
  // longer held to the maker's attestation of the one removed.
  auto again = install(signed_package("com.acme.purge", "1.0.0", "export default 2;"));
  ASSERT_TRUE(again) << err_text(again);
  EXPECT_EQ(status("com.acme.purge"), "signed");
  // The plugin removed without its data keeps its trust record, although its code and row are
  // gone. A package under that id must still be attested, in contrast to the purged one just
  // installed.
  EXPECT_EQ(err_text(install(signed_package("com.acme.keep", "1.0.1", "x"))),
            "Plugin này đã được Zelk xác minh — bản cài mới phải có chữ ký Zelk");

  EXPECT_TRUE(fs::exists(plugins() / "com.acme.other/dist/index.js"));
  // The other plugin's "refresh" account has the same name as one cleared for the purged plugin,
  // so removal must go by service and account together.
  EXPECT_EQ(secret("com.acme.other", "refresh"), "s3cret");
  EXPECT_EQ(ok_value(app.call("plugin_setting_get", {{"pluginId", "com.acme.other"}, {"key", "k"}})), "v");
}

// The badge covers what the program reads from the package: a manifest given
// more permissions or its sandbox turned off after signing, in the package
// or on disk after a verified installation, is no longer shown as signed.
TEST_F(PluginCommands, ChangedManifestLosesItsBadge) {
  // Rewrites the manifest with wider permissions and no sandbox while the code stays the same, so
  // a change of status can only come from the manifest.
  auto widen = [](std::string text) {
    auto m = json::parse(text);
    m["permissions"] = {"network", "fs:write"};
    m["sandbox"] = false;
    return m.dump();
  };
  // Self-signed, then the manifest inside the package rewritten.
  auto items = simple_package("com.acme.signed", "1.0.0", "export default 1;", {{"publicKey", publisher.public_b64()}, {"sandbox", true}});
  // Signed over the original manifest, the first item, and the code, the second. The signature
  // item is not renewed when the manifest is rewritten below, and that makes the difference.
  items.push_back({"dist/index.js.sig", publisher.sign_b64(plugins::signed_package_content(items[0].data, items[1].data))});
  ok_value(install(zip(items)));
  EXPECT_EQ(status("com.acme.signed"), "signed");
  items[0].data = widen(items[0].data);
  // The changed package still installs; the mismatch shows in its status and not as a refusal.
  ok_value(install(zip(items)));
  EXPECT_EQ(status("com.acme.signed"), "invalid");
  auto bundle = ok_value(app.call("read_plugin_bundle", {{"pluginId", "com.acme.signed"}}));
  // The bundle reports the rewritten value, which proves that the changed manifest is the one in
  // use, and so the one the badge has to answer for.
  EXPECT_EQ(bundle["sandbox"], false);

  // Maker-verified, then plugin.json edited on disk.
  const std::string id = "com.acme.verified";
  auto pkg = signed_package(id, "1.0.0", "export default 1;");
  ok_value(install(pkg, {{"attestation", attestation(pkg, id, "1.0.0")}, {"expectedSha256", *plugins::file_sha256_hex(pkg)}}));
  EXPECT_EQ(status(id), "verified");
  // This time the package was genuine and the change is made after installation, so the status
  // must be worked out from the files as they are now, not remembered from the day of installing.
  write_file(plugins() / id / "plugin.json", widen(read_file(plugins() / id / "plugin.json")));
  EXPECT_EQ(status(id), "invalid");
}

// A manifest the program could not run is refused at installation, and the
// error names the file, the field and its line, for inspection and
// installation alike; nothing is installed.
TEST_F(PluginCommands, ManifestErrorsNameFileFieldAndLine) {
  const std::string id = "com.acme.tool";
  auto pretty = [&](json extra) { return manifest_json(id, "1.0.0", extra).dump(2); };
  auto without = [&](const char* key) {
    auto m = manifest_json(id);
    m.erase(key);
    return m.dump(2);
  };
  // dump(2) writes one key a line, in key order: author 2, description 3,
  // icon 4, id 5, main 6, name 7, permissions 8, version 11.
  struct Case {
    std::string name, manifest, error;
  };
  const Case cases[] = {
      {"misspelt permission", pretty({{"permissions", {"database:writ"}}}),
       "plugin.json, field `permissions` (line 8): unknown permission \"database:writ\""},
      {"version not a version", pretty({{"version", "banana"}}),
       "plugin.json, field `version` (line 11): \"banana\" is not a version of the form major.minor.patch"},
      {"TypeScript main", pretty({{"main", "src/index.ts"}}), "plugin.json, field `main` (line 6): \"src/index.ts\" is TypeScript"},
      {"missing author", without("author"), "plugin.json: missing field `author`"},
      {"object icon", pretty({{"icon", {{"type", "svg"}}}}), "plugin.json: field `icon`: invalid type: map, expected a string"},
      {"text permissions", pretty({{"permissions", "network"}}),
       "plugin.json: field `permissions`: invalid type: string \"network\", expected a sequence"},
      {"bad JSON", "{\n  \"id\": \"com.acme.tool\",\n  oops\n}", "plugin.json: [json.exception.parse_error.101] parse error at line 3, column 3"},
  };
  for (const auto& c : cases) {
    // Both code files are in each archive, so the TypeScript case is refused for its kind of file
    // and not because the entry cannot be found.
    auto pkg = zip({{"plugin.json", c.manifest}, {"dist/index.js", "x"}, {"src/index.ts", "x"}});
    for (const char* cmd : {"inspect_plugin_zip", "install_plugin_from_zip"}) {
      auto r = app.call(cmd, {{"zipPath", pkg.string()}});
      // Both commands must give the same beginning, so a user sees the same reason while
      // inspecting a package as when installing it.
      EXPECT_TRUE(err_text(r).starts_with(c.error)) << c.name << ", " << cmd << ": " << err_text(r);
    }
    EXPECT_FALSE(fs::exists(plugins() / id)) << c.name;
  }
}

// What the manifest declares for the interface reaches it with the bundle:
// each permission's reason, the settings schema and the plugins it needs.
TEST_F(PluginCommands, BundleCarriesTheManifestsDeclarations) {
  const std::string id = "com.acme.tool";
  const json settings = {{"limit", {{"type", "number"}, {"min", 1}, {"max", 10}}}};
  // The declarations mix usable and unusable entries: a reason that is a number, for a permission
  // that is not requested, and a required plugin that is plain text. Neither stops the
  // installation, and neither appears in the bundle.
  ok_value(install(zip(simple_package(id, "1.0.0", "x",
                                      {{"permissions", {"network"}},
                                       {"permission_reasons", {{"network", "Fetches the weather"}, {"fs:read", 5}}},
                                       {"settings", settings},
                                       {"requires_plugins", {{{"id", "com.zelk.notes"}, {"minVersion", "1.0.0"}}, "junk"}}}))));
  auto b = ok_value(app.call("read_plugin_bundle", {{"pluginId", id}}));
  EXPECT_EQ(b["permissionReasons"], (json{{"network", "Fetches the weather"}}));
  EXPECT_EQ(b["settings"], settings);
  // Parsed from text because nested braces are easily read by the JSON library as a different
  // shape, and here an array with exactly one object is meant.
  EXPECT_EQ(b["requiresPlugins"], json::parse(R"([{"id":"com.zelk.notes","minVersion":"1.0.0"}])"));
  ok_value(install(zip(simple_package("com.acme.plain", "1.0.0", "x"))));
  b = ok_value(app.call("read_plugin_bundle", {{"pluginId", "com.acme.plain"}}));
  // A manifest without these members still gives all three: an empty object, null and an empty
  // array. Null keeps "no settings declared" apart from a schema that is empty.
  EXPECT_EQ(b["permissionReasons"], json::object());
  EXPECT_EQ(b["settings"], nullptr);
  EXPECT_EQ(b["requiresPlugins"], json::array());
}
