// Plugin private files and settings: the containment rule for relative
// paths, the file operations inside a private folder, the setting rules,
// and the commands that use them.
#include <gtest/gtest.h>

#include "commands/plugin_sandbox.h"
#include "tests/support/plugin_packages.h"
#include "tests/support/test_app.h"

using namespace zelk;
using namespace zelk::plugins;
using namespace zelk::testing;
namespace fs = std::filesystem;

TEST(SandboxPath, ContainmentRule) {
  TempDir t;
  fs::create_directories(t / "base/inside");
  // The base is made canonical first, since the temporary folder may itself be reached through a
  // link and the results are compared relative to its real path.
  const fs::path base = fs::canonical(t / "base");
  fs::create_directories(t / "outside-folder");
  // One link leads out of the base and the other to a folder within it. Only the target decides:
  // the first is refused, the second is followed.
  fs::create_directory_symlink(t / "outside-folder", base / "out");
  fs::create_directory_symlink(base / "inside", base / "in");
  struct Case {
    std::string rel;
    std::string expect;  // the resolved path relative to base, or the error
  };
  // A leading slash or backslash is dropped, so such paths start at the base. Two dots are refused
  // wherever they appear, even in "notes..txt" or in "a/../b", which would stay inside. "in/x.txt"
  // resolves through the link to "inside/x.txt" although the file does not exist. A reserved name
  // needs a number after the prefix, so ".zelk-tmp-x" is allowed.
  const Case cases[] = {
      {"notes.txt", "notes.txt"},
      {"/notes.txt", "notes.txt"},
      {"\\notes.txt", "notes.txt"},
      {"a/./b", "a/b"},
      {"a//b", "a/b"},
      {"a/b/", "a/b"},
      {"a\\b", "a/b"},
      {"", ""},
      {"/", ""},
      {"in/x.txt", "inside/x.txt"},
      {"../x", "Path traversal not allowed: ../x"},
      {"a/../b", "Path traversal not allowed: a/../b"},
      {"notes..txt", "Path traversal not allowed: notes..txt"},
      {"/../x", "Path traversal not allowed: /../x"},
      {"./x", "Path traversal not allowed: ./x"},
      {"C:x", "Path traversal not allowed: C:x"},
      {"C:\\x", "Path traversal not allowed: C:\\x"},
      {"D:/y", "Path traversal not allowed: D:/y"},
      {"out/x.txt", "Path escapes sandbox via symlink: out/x.txt"},
      {"out", "Path escapes sandbox via symlink: out"},
      // The program's own temporary names (removed at start when stale).
      {".zelk-tmp-1-x", "Reserved file name not allowed: .zelk-tmp-1-x"},
      {"a/.zelk-tmp-99-y/b", "Reserved file name not allowed: a/.zelk-tmp-99-y/b"},
      {".zelk-tmp-x", ".zelk-tmp-x"},
  };
  for (const auto& c : cases) {
    auto r = resolve_sandbox_path(base, c.rel);
    std::string got = r ? fs::relative(*r, base).lexically_normal().generic_string() : r.error();
    // The relative path from the base to itself is ".", which the table writes as an empty string.
    if (got == ".") got = "";
    EXPECT_EQ(got, c.expect) << c.rel;
  }
}

TEST(SandboxFiles, ReadWriteList) {
  TempDir t;
  const fs::path base = t.path();
  const std::vector<std::uint8_t> data{1, 2, 3};
  // Neither a nor a/b exists yet, so the write has to create the parent folders.
  ASSERT_TRUE(sandbox_write_file(base, "a/b/c.txt", data));
  EXPECT_EQ(*sandbox_read_file(base, "a/b/c.txt"), data);
  // Writing no data replaces the old content with an empty file, and reading that file gives an
  // empty result, not an error.
  ASSERT_TRUE(sandbox_write_file(base, "a/b/c.txt", {}));
  EXPECT_TRUE(sandbox_read_file(base, "a/b/c.txt")->empty());
  // No temporary file is left beside the written one.
  EXPECT_EQ(*sandbox_list_dir(base, "a/b"), std::vector<std::string>{"c.txt"});
  EXPECT_FALSE(sandbox_write_file(base, "a", data));  // a folder
  // An empty path names the base folder itself, so it can be neither written nor read as a file,
  // though a folder can be listed that way.
  EXPECT_FALSE(sandbox_write_file(base, "", data));
  EXPECT_FALSE(sandbox_read_file(base, ""));
  EXPECT_FALSE(sandbox_read_file(base, "missing.txt"));
  EXPECT_EQ(*sandbox_list_dir(base, "/"), std::vector<std::string>{"a"});
}

TEST(PluginSettings, ValueRules) {
  struct Case {
    std::string value;
    std::string error;  // empty: accepted
  };
  // The limit counts bytes: 4096 pass and 4097 do not. The explicit length in the third row keeps
  // the zero byte in the string. Percent-encoding does not hide a pattern: "%2E" is a dot, "%5C" a
  // backslash, and "%252E" decodes to "%2E" first. The file scheme is refused in any letter case
  // at the start of a value, but accepted later in the text.
  const Case cases[] = {
      {std::string(4096, 'x'), ""},
      {std::string(4097, 'x'), "Setting value too large (max 4096 bytes)"},
      {std::string("a\0b", 3), "Setting value must not contain null bytes"},
      {"x/../y", "Setting value contains disallowed path traversal pattern"},
      {"..\\y", "Setting value contains disallowed path traversal pattern"},
      {"%2E%2E/x", "Setting value contains disallowed path traversal pattern"},
      {"%252E", "Setting value contains disallowed path traversal pattern"},
      {"..%5C", "Setting value contains disallowed path traversal pattern"},
      {"FILE://x", "Setting value must not contain file:// URIs"},
      {"file:\\x", "Setting value must not contain file:// URIs"},
      {"see file://x", ""},
      {"đường dẫn", ""},
  };
  for (const auto& c : cases) {
    auto r = validate_setting_value(c.value);
    // Only the first 20 bytes label a failure, so the long values do not flood the output.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.value.substr(0, 20);
  }
}

TEST(PluginSandboxCommands, SettingsAndFiles) {
  TestApp app;
  const std::string id = "com.acme.tool";
  struct Case {
    json args;
    std::string error;
  };
  // The longest key allowed has 256 characters, and one more is refused. The plugin id is checked
  // as well: "single" has no dot and so is not in reverse-DNS form.
  const Case set_cases[] = {
      {{{"pluginId", id}, {"key", std::string(256, 'k')}, {"value", "v"}}, ""},
      {{{"pluginId", id}, {"key", std::string(257, 'k')}, {"value", "v"}}, "Setting key too long (max 256 chars)"},
      {{{"pluginId", id}, {"key", ""}, {"value", "v"}}, "Setting key must not be empty"},
      {{{"pluginId", "single"}, {"key", "k"}, {"value", "v"}},
       "plugin_id không hợp lệ: 'single' (cần dạng reverse-DNS, ví dụ com.example.plugin)"},
      {{{"pluginId", id}, {"key", "k"}, {"value", "../x"}}, "Setting value contains disallowed path traversal pattern"},
  };
  for (const auto& c : set_cases) {
    auto r = app.call("plugin_setting_set", c.args);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.args.dump().substr(0, 60);
  }
  ok_value(app.call("plugin_setting_set", {{"pluginId", id}, {"key", "k"}, {"value", "one"}}));
  // Setting a key again replaces its value, so the read below must give "two".
  ok_value(app.call("plugin_setting_set", {{"pluginId", id}, {"key", "k"}, {"value", "two"}}));
  EXPECT_EQ(ok_value(app.call("plugin_setting_get", {{"pluginId", id}, {"key", "k"}})), "two");
  // Settings are kept apart by plugin id: the same key under another id has no value, which comes
  // back as null and not as an error.
  EXPECT_EQ(app.call("plugin_setting_get", {{"pluginId", "com.acme.other"}, {"key", "k"}})->value, nullptr);

  // The plugin has no private folder before this first file command. Listing it succeeds with an
  // empty array and creates the folder.
  EXPECT_EQ(ok_value(app.call("fs_read_dir", {{"pluginId", id}, {"path", ""}})), json::array());
  EXPECT_TRUE(fs::is_directory(app.data_dir() / "plugin-data" / id));
  // File content travels as a JSON array of byte values. The path is written with a leading slash
  // and read back without one, and both name the same file.
  ok_value(app.call("fs_write_file", {{"pluginId", id}, {"path", "/notes/a.json"}, {"data", {123, 125}}}));
  EXPECT_EQ(ok_value(app.call("fs_read_file", {{"pluginId", id}, {"path", "notes/a.json"}})), json({123, 125}));
  EXPECT_EQ(ok_value(app.call("fs_read_dir", {{"pluginId", id}, {"path", "notes"}})), json({"a.json"}));
  // 256 is the first integer that does not fit in a byte. Bad elements are refused while the
  // arguments are read, before the path is used.
  const Case write_cases[] = {
      {{{"pluginId", id}, {"path", "x"}, {"data", {256}}},
       "invalid args `data` for command `fs_write_file`: invalid value: integer `256`, expected u8"},
      {{{"pluginId", id}, {"path", "x"}, {"data", {"a"}}},
       "invalid args `data` for command `fs_write_file`: invalid type: string \"a\", expected u8"},
      {{{"pluginId", id}, {"path", "a..b.txt"}, {"data", json::array()}}, "Path traversal not allowed: a..b.txt"},
  };
  for (const auto& c : write_cases) EXPECT_EQ(err_text(app.call("fs_write_file", c.args)), c.error);
  // Both calls with bad data named the path "x", so a file there would mean that something was
  // written despite the error.
  EXPECT_FALSE(fs::exists(app.data_dir() / "plugin-data" / id / "x"));
}
