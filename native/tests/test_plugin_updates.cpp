// Version order, the development update list and its places, and the
// development update and rollback on real folders.
#include <gtest/gtest.h>

#include "commands/plugin_engine/package_reader.h"
#include "commands/plugin_engine/update_check.h"
#include "commands/plugin_engine/updates.h"
#include "tests/support/plugin_packages.h"
#include "tests/support/test_app.h"

using namespace zelk;
using namespace zelk::plugins;
using namespace zelk::testing;
namespace fs = std::filesystem;

// Exercises plugin updates from version text to files on disk. Versions are first parsed and
// compared as number triples, then that ordering decides whether a list entry counts as an update
// for the installed manifest. The later tests apply a zip from the resource folder over an
// installed plugin and undo it from the `.backup` folder the update leaves inside the plugin. Both
// fixtures build their folders under a temporary directory, and the last test reads the
// marketplace folder beside the test program instead.
TEST(VersionOrder, ParseAndCompare) {
  struct Parse {
    std::string text;
    VersionTriple v;
  };
  // A part that is not a whole number counts as 0 without spoiling its neighbours: "1.x.3" gives
  // 1, 0, 3, and a first part too large to hold gives 0 while the 1 after it stays. Text before
  // the first digit, a fourth part and a trailing blank are ignored.
  const Parse parses[] = {
      {"1.2", {1, 2, 0}},         {"v1.2.3", {1, 2, 3}},      {"release-2.1", {2, 1, 0}},
      {"1.2.3+build.7", {1, 2, 3}}, {"1.2.3 ", {1, 2, 3}},    {"1.2 beta", {1, 0, 0}},
      {"1.x.3", {1, 0, 3}},       {"1.-2", {1, 0, 0}},        {"", {0, 0, 0}},
      {"beta", {0, 0, 0}},        {"1.2.3.9", {1, 2, 3}},     {"99999999999999999999.1", {0, 1, 0}},
  };
  for (const auto& p : parses) EXPECT_EQ(parse_plugin_version(p.text), p.v) << p.text;
  struct Compare {
    std::string candidate, current;
    bool newer;
  };
  // Suffixes carry no weight, so "1.2.3-beta" equals "1.2.3" and is not newer. Parts compare as
  // numbers, which puts 1.10.0 above 1.9.0, and an empty current version ranks as 0.0.0.
  const Compare compares[] = {
      {"1.2", "1.2.0", false},       {"1.2.0", "1.2", false},   {"1.2.3-beta", "1.2.3", false},
      {"2.0.0-rc.1", "1.9.9", true}, {"1.10.0", "1.9.0", true}, {"1.2.3.9", "1.2.3", false},
      {"0.0.1", "", true},           {"v1.10.0", "1.2.0", true}, {"1.2", "1.1.9", true},
  };
  for (const auto& c : compares) EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

class UpdateList : public ::testing::Test {
 protected:
  // Must stay the first member, because the paths below are initialised from it in declaration
  // order.
  TempDir t;
  fs::path plugins = t / "plugins";
  UpdateListPlaces places{.resource_dir = t / "res"};

  void installed(const std::string& version) {
    write_file(plugins / "com.acme.tool/plugin.json", manifest_json("com.acme.tool", version).dump());
  }
  void list(const fs::path& dir, const nlohmann::json& entry) {
    write_file(dir / "marketplace/plugin-updates.json", nlohmann::json{{"com.acme.tool", entry}}.dump());
  }
  // Folds the three outcomes into one string: the error text, "null" when there is no update, or
  // the entry as JSON.
  std::string find() {
    auto r = find_plugin_update("com.acme.tool", plugins, places);
    if (!r) return r.error();
    return *r ? to_json(**r).dump() : "null";
  }
};

TEST_F(UpdateList, Lookup) {
  EXPECT_EQ(find(), "null");  // not installed: the list is not even looked for
  installed("1.2.0");
  EXPECT_EQ(find(), "null");  // no list anywhere
  struct Case {
    nlohmann::json entry;
    std::string expect;
  };
  // Missing text fields come back as empty strings and the version keeps its "v". An entry of the
  // wrong shape means no update, not an error.
  const Case cases[] = {
      {{{"latestVersion", "v1.10.0"}, {"downloadUrl", "bundled://a.zip"}},
       R"({"latestVersion":"v1.10.0","changelog":"","downloadUrl":"bundled://a.zip","releaseDate":""})"},
      {{{"latestVersion", "1.2.0-beta"}}, "null"},
      {{{"latestVersion", 2}}, "null"},
      {"not an object", "null"},
  };
  for (const auto& c : cases) {
    list(places.resource_dir, c.entry);
    EXPECT_EQ(find(), c.expect) << c.entry.dump();
  }
  write_file(places.resource_dir / "marketplace/plugin-updates.json", "{");
  EXPECT_EQ(find(), "plugin-updates.json has invalid JSON");
  fs::remove(places.resource_dir / "marketplace/plugin-updates.json");
  // A folder under the list's name exists but cannot be read as a file, which is an error, unlike
  // an absent list.
  fs::create_directories(places.resource_dir / "marketplace/plugin-updates.json");
  EXPECT_EQ(find(), "Failed to read plugin-updates.json");
  // The unreadable list is still in place, so getting the manifest's error shows that the manifest
  // is read first.
  write_file(plugins / "com.acme.tool/plugin.json", "{}");
  EXPECT_EQ(find(), "plugin.json for 'com.acme.tool' has invalid format");
  EXPECT_EQ(find_plugin_update("bad", plugins, places).error(),
            "plugin_id không hợp lệ: 'bad' (cần dạng reverse-DNS, ví dụ com.example.plugin)");
}

TEST_F(UpdateList, ReleaseBuildsReadOnlyTheResourceFolder) {
  installed("1.0.0");
  // The only list lies in the working folder, which is consulted only once the development flag is
  // set.
  places.working_dir = t / "work";
  list(places.working_dir, {{"latestVersion", "2.0.0"}});
  EXPECT_EQ(find(), "null");
  places.development = true;
  EXPECT_NE(find(), "null");
  // This entry equals the installed 1.0.0. The answer is then "null" although the working folder
  // still offers 2.0.0: the first list found decides, with no falling through to the next.
  list(places.resource_dir, {{"latestVersion", "1.0.0"}});
  EXPECT_EQ(find(), "null");  // the resource folder comes first
  EXPECT_EQ(update_list_candidates({.resource_dir = "/r"}), std::vector<fs::path>{"/r/marketplace/plugin-updates.json"});
}

class DevUpdate : public ::testing::Test {
 protected:
  TempDir t;
  fs::path plugins = t / "plugins";
  fs::path res = t / "res";
  fs::path dir = plugins / "com.acme.tool";

  // The script's content, "v1" or "v2", tells the tests which package's files are in place.
  void SetUp() override {
    write_file(dir / "plugin.json", manifest_json("com.acme.tool", "1.0.0").dump());
    write_file(dir / "dist/index.js", "v1");
    write_zip(res / "marketplace/v2.zip", simple_package("com.acme.tool", "2.0.0", "v2"));
  }
  Result<PluginInfo> update(const std::string& url) {
    return update_plugin_from_bundle("com.acme.tool", plugins, res, {"2.0.0", "", url, ""});
  }
};

TEST_F(DevUpdate, UpdateThenRollback) {
  // The prefix is stripped repeatedly, so the doubled one still leads to v2.zip.
  auto u = update("bundled://bundled://v2.zip");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->version, "2.0.0");
  EXPECT_EQ(read_file(dir / "dist/index.js"), "v2");
  EXPECT_EQ(read_file(dir / ".backup/dist/index.js"), "v1");
  // This file is not in the backup. It survives because a rollback copies over the folder without
  // emptying it first.
  write_file(dir / "new-only.js", "n");
  // The second pass shows that a rollback does not use up its backup.
  for (int i = 0; i < 2; ++i) {
    auto r = rollback_plugin_from_backup("com.acme.tool", plugins);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "1.0.0");
    EXPECT_TRUE(r->enabled);
    EXPECT_EQ(read_file(dir / "dist/index.js"), "v1");
    EXPECT_TRUE(fs::exists(dir / "new-only.js"));
  }
}

TEST_F(DevUpdate, RefusedLinksKeepThePlugin) {
  write_file(t / "outside.zip", read_file(res / "marketplace/v2.zip"));
  // The link sits inside the marketplace folder and leads to a real package, so only following it
  // to its target reveals that it lies outside.
  fs::create_symlink(t / "outside.zip", res / "marketplace/link.zip");
  struct Case {
    std::string url, error;
  };
  const std::string not_found = "Update bundle not found: ";
  const Case cases[] = {
      {"https://example.invalid/v2.zip", "HTTP download not supported in development build — use bundled:// URL"},
      {"BUNDLED://v2.zip", "HTTP download not supported in development build — use bundled:// URL"},
      {"bundled:/", "HTTP download not supported in development build — use bundled:// URL"},
      {"bundled://../outside.zip", not_found},
      {"bundled://a/..\\..\\outside.zip", not_found},
      {"bundled:///etc/passwd", not_found},
      {"bundled://link.zip", not_found},
      {"bundled://missing.zip", not_found},
      {"bundled://", "Failed to extract update for 'com.acme.tool'"},
  };
  for (const auto& c : cases) {
    auto r = update(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.url << ": " << r.error();
    EXPECT_EQ(read_file(dir / "dist/index.js"), "v1") << c.url;
    EXPECT_FALSE(fs::exists(dir / ".backup")) << c.url;  // a refused update moves no rollback point
  }
  // The empty entry has no usable link either, yet the answer is "not installed", so that check
  // comes first.
  EXPECT_EQ(update_plugin_from_bundle("com.acme.none", plugins, res, {}).error(), "Plugin 'com.acme.none' is not installed");
  EXPECT_FALSE(fs::exists(plugins / "com.acme.none"));
}

TEST_F(DevUpdate, RollbackNeedsAReadableBackup) {
  EXPECT_EQ(rollback_plugin_from_backup("com.acme.tool", plugins).error(),
            "No backup found for plugin 'com.acme.tool' — cannot rollback");
  fs::create_directories(dir / ".backup/dist");
  // Differs from the installed "v1", so a copy made before the manifest is checked would show up
  // below.
  write_file(dir / ".backup/dist/index.js", "stale");
  EXPECT_EQ(rollback_plugin_from_backup("com.acme.tool", plugins).error(), "Backup plugin.json not found for 'com.acme.tool'");
  write_file(dir / ".backup/plugin.json", "{");
  EXPECT_FALSE(rollback_plugin_from_backup("com.acme.tool", plugins));
  EXPECT_EQ(read_file(dir / "dist/index.js"), "v1");  // nothing copied
}

// The development list shipped with the program: every link names a package
// built into the resource folder, whose manifest is the entry's plugin and version.
TEST(ShippedUpdateList, LinksNameMatchingPackages) {
  // Resolves the running program's own path, so the result does not depend on the working
  // directory.
  const fs::path market = fs::read_symlink("/proc/self/exe").parent_path() / "marketplace";
  auto text = read_file(market / "plugin-updates.json");
  ASSERT_FALSE(text.empty());
  auto list = nlohmann::json::parse(text);
  ASSERT_TRUE(list.is_object());
  for (auto it = list.begin(); it != list.end(); ++it) {
    std::string url = it.value()["downloadUrl"];
    ASSERT_TRUE(url.starts_with("bundled://")) << it.key();
    auto m = read_manifest_from_zip((market / url.substr(10)).string());
    ASSERT_TRUE(m) << it.key() << ": " << m.error();
    EXPECT_EQ(m->id, it.key());
    EXPECT_EQ(m->version, it.value()["latestVersion"]);
  }
}
