// Plugin packages: the manifest reader, finding the manifest in a zip, and
// extraction of honest and hostile packages into the plugins folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/plugin_engine/extraction.h"
#include "commands/plugin_engine/package_reader.h"
#include "tests/support/plugin_packages.h"

using namespace zelk;
using namespace zelk::plugins;
using namespace zelk::testing;
namespace fs = std::filesystem;

namespace {

// dump() without arguments gives compact text that starts with the opening brace. Cases below rely
// on this: kValid.substr(1) drops the brace so that further keys can be spliced in ahead of the
// manifest's own.
const std::string kValid = manifest_json("com.acme.tool").dump();

// Builds a well-formed JSON array that holds only arrays: nested(3) is "[[[]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(PluginManifest, ParsesAndRefuses) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: accepted
  };
  // A manifest may also be an array, with the fields given by position. The seventh value here is
  // `main` and the ninth is the permission list; the four fields after it are left out.
  const std::string array9 = R"(["com.a.b","n","1","d","a","i","m",null,["x"]])";
  // The depth of 100 goes through a json value, while the depth of 200000 is spliced in as plain
  // text, so only the manifest reader has to cope with it. In the "duplicate named key" row kValid
  // still carries its own `id`, which makes two. A repeated key that the manifest does not know is
  // accepted.
  const Case cases[] = {
      {"object", kValid, ""},
      {"unknown keys of any depth are skipped", manifest_json("com.a.b", "1", {{"extra", nlohmann::json::parse(nested(100))}}).dump(), ""},
      {"very deep unknown value", R"({"deep":)" + nested(200000) + "," + kValid.substr(1), ""},
      {"missing required key", R"({"id":"com.a.b","name":"n","version":"1","description":"d","icon":"i","main":"m","permissions":[]})",
       "missing field `author`"},
      {"duplicate named key", R"({"id":"com.a.b",)" + kValid.substr(1), "duplicate field `id`"},
      {"duplicate other key", R"({"x":1,"x":2,)" + kValid.substr(1), ""},
      {"byte-order mark", "\xEF\xBB\xBF" + kValid, "byte-order mark"},
      {"trailing value", kValid + " {}", "parse"},
      {"trailing white space", kValid + " \t\r\n", ""},
      {"null optional", manifest_json("com.a.b", "1", {{"publicKey", nullptr}, {"sandbox", nullptr}}).dump(), ""},
      {"null required", manifest_json("com.a.b", "1", {{"version", nullptr}}).dump(), "invalid type: null, expected a string"},
      {"number for text", manifest_json("com.a.b", "1", {{"id", 5}}).dump(), "invalid type: integer `5`, expected a string"},
      {"permission not text", manifest_json("com.a.b", "1", {{"permissions", {1}}}).dump(), "expected a string"},
      {"sandbox not boolean", manifest_json("com.a.b", "1", {{"sandbox", "yes"}}).dump(), "expected a boolean"},
      {"array of nine", array9, ""},
      {"array of eight", R"(["com.a.b","n","1","d","a","i","m",null])",
       "invalid length 8, expected struct PluginManifest with 13 elements"},
      {"array of fourteen", R"(["com.a.b","n","1","d","a","i","m",null,[],null,null,null,null,1])", "invalid length 14"},
      {"top-level string", R"("x")", "expected struct PluginManifest"},
  };
  for (const auto& c : cases) {
    auto m = parse_plugin_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(m.has_value()) << c.name << ": " << (m ? "" : m.error());
    } else {
      // Must be an ASSERT: the next line reads m.error(), which is there only when parsing failed.
      ASSERT_FALSE(m.has_value()) << c.name;
      // The expected text is searched for inside the message, so a row gives only the part that
      // tells its error apart.
      EXPECT_NE(m.error().find(c.error), std::string::npos) << c.name << ": " << m.error();
    }
  }
  // The loop proved only that the array is accepted. Parsing it again checks that the positions
  // reach the right fields and that an omitted trailing field stays unset.
  auto arr = parse_plugin_manifest(array9);
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->main, "m");
  EXPECT_EQ(arr->permissions, std::vector<std::string>{"x"});
  EXPECT_FALSE(arr->public_key.has_value());
}

TEST(PluginManifest, FoundInPackage) {
  TempDir t;
  const std::string good = manifest_json("com.acme.tool").dump();
  struct Case {
    std::string name;
    std::vector<ZipItem> items;
    std::string expect;  // the id found, or the error text
  };
  // The rows rest on the search order: the root manifest, then dist/, then a scan of the other
  // entries. The scan goes by the end of the name, so "docs/otherplugin.json" is picked up and its
  // error is reported although a good manifest follows. In the 1 MiB row, 1048576 spaces precede a
  // good manifest; leading white space is valid JSON, so size alone causes the refusal. S_IFLNK in
  // the mode marks an entry as a symbolic link.
  const Case cases[] = {
      {"root wins over dist", {{"plugin.json", good}, {"dist/plugin.json", manifest_json("com.acme.other").dump()}}, "com.acme.tool"},
      {"broken root falls back to dist", {{"plugin.json", "{"}, {"dist/plugin.json", good}}, "com.acme.tool"},
      {"subfolder found by scan", {{"my-plugin/plugin.json", good}}, "com.acme.tool"},
      {"node_modules passed over", {{"node_modules/x/plugin.json", good}, {"lib/plugin.json", manifest_json("com.acme.lib").dump()}}, "com.acme.lib"},
      {"only node_modules", {{"node_modules/x/plugin.json", good}},
       "plugin.json not found in zip — valid Zelk plugin must contain plugin.json at root or in plugin subdirectory"},
      {"capital P is no manifest", {{"Plugin.json", good}},
       "plugin.json not found in zip — valid Zelk plugin must contain plugin.json at root or in plugin subdirectory"},
      {"scanned non-manifest", {{"docs/otherplugin.json", "{}"}, {"x/plugin.json", good}}, "docs/otherplugin.json: missing field `id`"},
      {"empty id", {{"plugin.json", manifest_json("").dump()}},
       "plugin.json, field `id` (line 1): plugin_id không hợp lệ: độ dài phải từ 1 đến 128 ký tự"},
      {"bad id", {{"plugin.json", manifest_json("noDots").dump()}},
       "plugin.json, field `id` (line 1): plugin_id không hợp lệ: 'noDots' (cần dạng reverse-DNS, ví dụ com.example.plugin)"},
      {"not UTF-8", {{"plugin.json", "{\"id\":\"\xff\"}"}}, "Failed to read plugin.json"},
      {"manifest over 1 MiB", {{"plugin.json", std::string(1u << 20, ' ') + good}}, "Failed to read plugin.json"},
      {"manifest that is a link", {{"plugin.json", good, false, S_IFLNK | 0777}},
       "plugin.json not found in zip — valid Zelk plugin must contain plugin.json at root or in plugin subdirectory"},
      {"manifest outside the package", {{"../plugin.json", good}},
       "plugin.json not found in zip — valid Zelk plugin must contain plugin.json at root or in plugin subdirectory"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own file: p0.zip, p1.zip and so on.
    auto zip = t / ("p" + std::to_string(n++) + ".zip");
    write_zip(zip, c.items);
    auto m = read_manifest_from_zip(zip.string());
    EXPECT_EQ(m ? m->id : m.error(), c.expect) << c.name;
  }

  // libzip will not write two entries of one name: the second is renamed in the bytes.
  auto dup = t / "dup.zip";
  // The placeholder name is as long as the real one. A zip records name lengths and offsets, so a
  // patch of any other length would corrupt the archive instead of producing a duplicate.
  write_zip(dup, {{"plugin.json", good}, {"plugin.jsoX", manifest_json("com.acme.evil").dump()}});
  patch_bytes(dup, "plugin.jsoX", "plugin.json");
  // Two manifests of one name: inspection could read one and extraction
  // write the other, so the package is refused.
  EXPECT_EQ(read_manifest_from_zip(dup.string()).error(), "Zip holds more than one entry named 'plugin.json'");

  // A file that exists but is no archive and a path that does not exist give different messages,
  // and only the second one names the path.
  write_file(t / "text.zip", "not a zip");
  EXPECT_EQ(read_manifest_from_zip((t / "text.zip").string()).error(), "Failed to read zip archive — file may be corrupted");
  EXPECT_EQ(read_manifest_from_zip((t / "missing.zip").string()).error(), "Cannot open zip file: " + (t / "missing.zip").string());
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// temporary folder, no installed plugins and a package counter of zero.
class Extraction : public ::testing::Test {
 protected:
  TempDir t;
  // Initialised from `t`, so it must stay declared after it. This is only a path: the fixture does
  // not create the folder, and the first extraction into it has to manage without.
  fs::path plugins = t / "plugins";
  // Numbers the packages of one test from 0. BasePrefixAndCodeEntry names pkg0.zip in a manifest,
  // so the numbering and the place of the packages matter there.
  int n = 0;

  // Packages are written beside the plugins folder, not in it, which is why stray_files() leaves
  // out the .zip extension.
  fs::path zip(const std::vector<ZipItem>& items) {
    auto p = t / ("pkg" + std::to_string(n++) + ".zip");
    write_zip(p, items);
    return p;
  }
  Result<PluginInfo> extract(const fs::path& p, ExtractOptions o = {}) { return extract_plugin_zip(p.string(), plugins, o); }
  // An installed plugin lives in a folder named by its id, directly under the plugins folder.
  fs::path dir(std::string_view id = "com.acme.tool") const { return plugins / id; }

  // Every file under the test folder outside the plugins folder and the packages.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(t.path()))
      if (e.is_regular_file() && e.path().extension() != ".zip" && e.path().string().find("/plugins/") == std::string::npos)
        out.push_back(e.path().string());
    return out;
  }
};

TEST_F(Extraction, HostileNamesAreSkipped) {
  // The hostile entries are added to a good package, so extraction has to succeed and leave out
  // just those entries.
  auto items = simple_package("com.acme.tool");
  for (std::string name : {"../evil.js", "/abs.js", "C:/x.js", "a\\..\\..\\b.js", "a/../../c.js", "\\\\server\\share\\x.js",
                           "nulXname.js"})
    items.push_back({name, "evil"});
  // A zip stores a symbolic link as an entry whose content is the link's target.
  items.push_back({"link.js", "/etc/passwd", false, S_IFLNK | 0777});
  // Dot segments alone are no reason to skip an entry: "a/../kept.js" resolves to "kept.js" inside
  // the plugin folder, while "a/../../c.js" above climbs out of it.
  items.push_back({"a/../kept.js", "fine"});
  // A backslash counts as a separator, so this entry has to arrive as sub/win.js.
  items.push_back({"sub\\win.js", "fine"});
  auto p = zip(items);
  // The explicit length of 8 keeps the zero byte (3 + 1 + 4), where a plain literal would end at
  // "nul". It also equals the length of "nulXname", so the archive's layout is unchanged.
  patch_bytes(p, "nulXname", std::string("nul\0name", 8));
  auto info = extract(p);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(stray_files().empty());
  EXPECT_EQ(read_file(dir() / "kept.js"), "fine");
  EXPECT_EQ(read_file(dir() / "sub" / "win.js"), "fine");
  // symlink_status looks at the link itself. A plain exists() would follow it and answer for the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "link.js")));
  std::vector<std::string> top;
  for (auto& e : fs::directory_iterator(dir())) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  // Comparing the whole listing also catches a hostile entry that was written inside the folder
  // under a changed name. It is sorted first because directory order is unspecified.
  EXPECT_EQ(top, (std::vector<std::string>{"dist", "kept.js", "plugin.json", "sub"}));
}

TEST_F(Extraction, CollidingTargetsRefused) {
  struct Case {
    std::string name;
    std::vector<ZipItem> items;
  };
  // `main` is set to index.js so that the code entry is present in each package, leaving the
  // collision as the reason for refusal.
  const std::string m = manifest_json("com.acme.tool", "1.0.0", {{"main", "index.js"}}).dump();
  // In the first row the manifest lies in dist/, so that prefix is stripped: "dist/index.js"
  // becomes "index.js" and meets the entry already so named. In the last row "lib" would have to
  // be a file and a folder at once.
  const Case cases[] = {
      {"prefix stripping lands two entries on one file", {{"dist/plugin.json", m}, {"dist/index.js", "a"}, {"index.js", "b"}}},
      {"dot segments name one file twice", {{"plugin.json", m}, {"index.js", "a"}, {"x/../index.js", "b"}}},
      {"a file where a folder must be", {{"plugin.json", m}, {"index.js", "a"}, {"lib", "file"}, {"lib/x.js", "b"}}},
  };
  std::vector<fs::path> packages;
  for (const auto& c : cases) packages.push_back(zip(c.items));
  // Two entries of one name (libzip writes only distinct names: patch one).
  packages.push_back(zip({{"plugin.json", m}, {"index.js", "a"}, {"index.jX", "b"}}));
  patch_bytes(packages.back(), "index.jX", "index.js");
  for (std::size_t i = 0; i < packages.size(); ++i) {
    // The patched package was appended after those built from `cases`, so its index lies past the
    // end of the table and it needs a name of its own.
    const std::string name = i < std::size(cases) ? cases[i].name : "duplicate entry names";
    auto r = extract(packages[i]);
    ASSERT_FALSE(r) << name;
    // The collision messages differ in their wording but share this ending, so only the ending is
    // compared.
    EXPECT_NE(r.error().find("— gói bị từ chối"), std::string::npos) << name << ": " << r.error();
    // No package of this test installs successfully, so the folder could only exist if a refused
    // one had left it behind.
    EXPECT_FALSE(fs::exists(dir())) << name;
  }
}

TEST_F(Extraction, EntryCountLimit) {
  // `total` counts the entries of the simple package too; the loop fills up the rest. Empty
  // folders with distinct names keep the archive small and avoid collisions.
  auto make = [&](std::size_t total) {
    auto items = simple_package("com.acme.tool");
    for (std::size_t i = items.size(); i < total; ++i) items.push_back({"d/" + std::to_string(i) + "/", "", true});
    return zip(items);
  };
  ASSERT_TRUE(extract(make(kMaxZipEntries)));
  // An installation is replaced as a whole, so this file survives only if the refused package
  // never took its place.
  write_file(dir() / "marker", "old");
  auto r = extract(make(kMaxZipEntries + 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Zip có quá nhiều file (20001, tối đa 20000)");
  EXPECT_EQ(read_file(dir() / "marker"), "old");
}

TEST_F(Extraction, SizeLimitsAtTheirBoundaries) {
  // Declared sizes are patched into small entries: the caps are checked on
  // what the archive declares before anything is written.
  struct Case {
    std::string name;
    std::vector<std::uint32_t> declared;
    std::string error;
  };
  // 50 * 1024 * 1024, the largest size allowed for one entry.
  const std::uint32_t mib50 = 52428800;
  // In the second row each entry is within its own cap. Six times 52428800 is 314572800, exactly
  // 300 MiB, and the last single byte goes over the total.
  const Case cases[] = {
      {"one entry over the cap", {mib50 + 1}, "File trong zip quá lớn: f0.bin (52428801 bytes, tối đa 52428800)"},
      {"total over 300 MiB", {mib50, mib50, mib50, mib50, mib50, mib50, 1},
       "Tổng dung lượng giải nén vượt giới hạn (300 MB) — nghi ngờ zip bomb"},
  };
  for (const auto& c : cases) {
    auto items = simple_package("com.acme.tool");
    for (std::size_t i = 0; i < c.declared.size(); ++i) items.push_back({"f" + std::to_string(i) + ".bin", "x", false, {}, true});
    auto p = zip(items);
    for (std::size_t i = 0; i < c.declared.size(); ++i) patch_declared_size(p, "f" + std::to_string(i) + ".bin", c.declared[i]);
    auto r = extract(p);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // A real entry of exactly 50 MiB is written.
  auto items = simple_package("com.acme.tool");
  items.push_back({"big.bin", std::string(mib50, '\0')});
  auto r = extract(zip(items));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::file_size(dir() / "big.bin"), mib50);
}

TEST_F(Extraction, EntryInflatingPastItsDeclaredSizeStops) {
  ASSERT_TRUE(extract(zip(simple_package("com.acme.tool", "1.0.0", "old code"))));
  auto items = simple_package("com.acme.tool", "2.0.0");
  // 8 MiB of zeros with a declared size of 1000 passes the checks on declared sizes. The excess
  // shows only while the entry is being inflated, so this covers the limit applied during writing.
  items.push_back({"bomb.bin", std::string(8u << 20, '\0')});
  auto p = zip(items);
  patch_declared_size(p, "bomb.bin", 1000);
  auto r = extract(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File trong zip lớn hơn kích thước khai báo: bomb.bin (1000 bytes khai báo)");
  // The working installation is untouched and no staging folder is left.
  EXPECT_EQ(read_file(dir() / "dist/index.js"), "old code");
  EXPECT_TRUE(fs::is_empty(plugins / ".staging"));
}

TEST_F(Extraction, ReplacesWholeAndBacksUpTheReplacedTreeWhenAsked) {
  ASSERT_TRUE(extract(zip(simple_package("com.acme.tool", "1.0.0"))));
  write_file(dir() / "old-only.js", "x");
  // Stands for the backup of an earlier update. It must neither survive as the new backup nor be
  // nested inside it.
  write_file(dir() / ".backup/plugin.json", "older");
  auto info = extract(zip(simple_package("com.acme.tool", "2.0.0")), {.backup_current = true});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "2.0.0");
  EXPECT_FALSE(info->enabled);
  EXPECT_FALSE(fs::exists(dir() / "old-only.js"));
  // The way back is the tree just replaced, without its own backup.
  EXPECT_EQ(nlohmann::json::parse(read_file(dir() / ".backup/plugin.json"))["version"], "1.0.0");
  EXPECT_EQ(read_file(dir() / ".backup/old-only.js"), "x");
  EXPECT_FALSE(fs::exists(dir() / ".backup/.backup"));
  // Without backup_current the new tree comes without a backup, and the one from the previous
  // update goes away with the tree that held it.
  ASSERT_TRUE(extract(zip(simple_package("com.acme.tool", "3.0.0"))));
  EXPECT_FALSE(fs::exists(dir() / ".backup"));
}

TEST_F(Extraction, BasePrefixAndCodeEntry) {
  const std::string m = manifest_json("com.acme.tool").dump();
  // The manifest's folder "my-plugin/" is stripped from the entries below it, and entries
  // elsewhere keep their paths. "my-plugin-extra/x.js" begins with the same letters but lies in
  // another folder, so the prefix has to be matched up to its slash.
  auto info = extract(zip({{"my-plugin/plugin.json", m}, {"my-plugin/dist/index.js", "x"}, {"README.md", "r"},
                           {"my-plugin-extra/x.js", "y"}}));
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(fs::exists(dir() / "dist/index.js"));
  EXPECT_TRUE(fs::exists(dir() / "README.md"));
  EXPECT_TRUE(fs::exists(dir() / "my-plugin-extra/x.js"));

  // Manifest in dist/: "dist/index.js" becomes "index.js", taken as fallback.
  EXPECT_TRUE(extract(zip({{"dist/plugin.json", m}, {"dist/index.js", "x"}})));
  EXPECT_TRUE(fs::exists(dir() / "index.js"));

  // There is neither dist/index.js nor index.js here, so the fallback fails as well and the error
  // lists what was extracted.
  auto none = extract(zip({{"plugin.json", m}, {"src/a.txt", "x"}}));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("Plugin main entry 'dist/index.js' not found after extraction. Extracted files: ["),
            std::string::npos);
  // A failed extraction never replaced the earlier installation.
  EXPECT_TRUE(fs::exists(dir() / "index.js"));

  // Seen from the installed folder, "../../pkg0.zip" is the first package this test wrote, a file
  // that exists. Checking only for existence would accept it; `main` has to stay inside the
  // plugin.
  auto escaping = extract(zip({{"plugin.json", manifest_json("com.acme.tool", "1.0.0", {{"main", "../../pkg0.zip"}}).dump()}}));
  EXPECT_FALSE(escaping);

  EXPECT_EQ(extract(zip({{"plugin.json", manifest_json("com.acme.tool", "1.0.0", {{"main", ""}}).dump()}})).error(),
            "plugin.json, field `main`: required, such as \"dist/index.js\"");
}

TEST_F(Extraction, ExpectedIdIsCheckedBeforeAnythingIsWritten) {
  ASSERT_TRUE(extract(zip(simple_package("com.acme.other"))));
  // The marker lies where the package would be installed by its own id, so it would be lost if the
  // id were compared only after the replacement.
  write_file(dir("com.acme.other") / "marker", "old");
  // The caller supplies the mismatch text, and it comes back unchanged as the error.
  auto r = extract(zip(simple_package("com.acme.other", "2.0.0")), {.expected_id = "com.acme.tool", .id_mismatch_error = "mismatch"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "mismatch");
  EXPECT_EQ(read_file(dir("com.acme.other") / "marker"), "old");
}

TEST_F(Extraction, PrivateCopyIsWhatGetsRead) {
  auto p = zip(simple_package("com.acme.tool"));
  auto copy = PackageCopy::make(p.string(), plugins);
  ASSERT_TRUE(copy);
  write_zip(p, simple_package("com.acme.evil"));  // the named file changes after the copy
  auto info = extract_plugin_zip(copy->path().string(), plugins);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "com.acme.tool");
  // Noted before the next line moves the copy into `gone`. When `gone` leaves its scope, the file
  // must be deleted with it.
  auto path = copy->path();
  { auto gone = std::move(*copy); }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(PackageCopy::make((t / "nope.zip").string(), plugins).error(), "Cannot open zip file: " + (t / "nope.zip").string());
}

TEST_F(Extraction, LeftoversOfAnInterruptedRunAreCleared) {
  auto root = plugin_staging_root(plugins);
  ASSERT_TRUE(root);
  write_file(*root / "package.old", "x");
  fs::create_directories(*root / "com.acme.tool.old/com.acme.tool");
  // The times are set back only after the content exists, because creating an entry in a folder
  // renews that folder's time. Both a file and a filled folder are aged by 25 hours.
  for (auto name : {"package.old", "com.acme.tool.old"})
    fs::last_write_time(*root / name, fs::file_time_type::clock::now() - std::chrono::hours(25));
  write_file(*root / "package.fresh", "x");
  // Asking for the staging root is also what clears it: this second call removes the aged entries
  // and must leave the fresh one, which may belong to a run still in progress.
  ASSERT_TRUE(plugin_staging_root(plugins));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(*root)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"package.fresh"});
}

TEST_F(Extraction, ListsPluginFolders) {
  fs::create_directories(plugins / "com.a.b");
  write_file(plugins / "com.c.d", "a file");
  fs::create_directories(t / "elsewhere");
  // A link to a folder is listed like a folder, while the plain file com.c.d is not.
  fs::create_directory_symlink(t / "elsewhere", plugins / "com.e.f");
  // The existing element shows that list_plugin_dirs appends to the vector and does not clear it.
  // Sorting starts after it so that its place is checked as well.
  std::vector<std::string> names{"first"};
  list_plugin_dirs(plugins, names);
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"first", "com.a.b", "com.e.f"}));
  std::vector<std::string> none;
  // A missing plugins folder is not an error; it adds no names.
  list_plugin_dirs(t / "missing", none);
  EXPECT_TRUE(none.empty());
}
