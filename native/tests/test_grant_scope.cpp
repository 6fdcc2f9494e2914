// A call confined to one plugin's files ("within"): through the real
// application, a link inside the plugin's folder to a folder the program was
// granted for something else leads the plugin nowhere, for every command that
// takes the scope; without a scope the grants alone decide, as before.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/grant_scope.h"
#include "tests/support/files.h"
#include "tests/support/grants.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::ok_value;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
using zelk::testing::write_file;
namespace fs = std::filesystem;

namespace {

// T/mine is the plugin's folder, T/other a folder granted to the program for
// another use; T/mine/link leads to T/other.
class Scope : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path T = fs::canonical(tmp.path());
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  TestApp app;

  void SetUp() override {
    ::setenv("HOME", (T / "home").c_str(), 1);
    fs::create_directories(T / "home");
    write_file(T / "mine/a.txt", "mine");
    write_file(T / "other/secret.txt", "SECRET");
    fs::create_symlink(T / "other", T / "mine/link");
    ASSERT_TRUE(zelk::testing::grant_path(app, T / "mine"));
    ASSERT_TRUE(zelk::testing::grant_path(app, T / "other"));
  }
  void TearDown() override { ::setenv("HOME", old_home.c_str(), 1); }

  json mine() const { return json::array({{{"path", (T / "mine").string()}, {"dir", true}}}); }
  // "ok" or the error text.
  std::string outcome(const std::string& cmd, json args) {
    auto r = app.call(cmd, std::move(args));
    return r ? "ok" : err_text(r);
  }
};

}  // namespace

TEST_F(Scope, EveryCommandRefusesWhatLiesOutsideTheScope) {
  const std::string through = (T / "mine/link/secret.txt").string();
  struct Case {
    std::string cmd;
    json args;
    std::string expect;
  } cases[] = {
      {"read_native_file_preview", {{"path", (T / "mine/a.txt").string()}}, "ok"},
      {"read_native_file_preview", {{"path", through}}, "path_not_granted:" + through},
      {"read_native_file_preview", {{"path", (T / "other/secret.txt").string()}},
       "path_not_granted:" + (T / "other/secret.txt").string()},
      {"list_granted_dir", {{"path", (T / "mine/link").string()}}, "path_not_granted:" + (T / "mine/link").string()},
      {"write_granted_text_file", {{"path", (T / "mine/new.txt").string()}, {"content", "x"}}, "ok"},
      {"write_granted_text_file", {{"path", (T / "mine/link/evil.txt").string()}, {"content", "x"}},
       "path_not_granted:" + (T / "mine/link/evil.txt").string()},
      {"mkdir_granted", {{"path", (T / "mine/sub/deeper").string()}}, "ok"},
      {"mkdir_granted", {{"path", (T / "mine/link/sub").string()}}, "path_not_granted:" + (T / "mine/link/sub").string()},
      {"archive_list", {{"path", (T / "mine/link/a.zip").string()}}, "path_not_granted:" + (T / "mine/link/a.zip").string()},
      {"archive_read_entry", {{"path", (T / "mine/link/a.zip").string()}, {"entry", "x"}},
       "path_not_granted:" + (T / "mine/link/a.zip").string()},
  };
  for (auto& c : cases) {
    json args = c.args;
    args["within"] = mine();
    EXPECT_EQ(outcome(c.cmd, std::move(args)), c.expect) << c.cmd << " " << c.args.dump();
  }
  EXPECT_FALSE(fs::exists(T / "other/evil.txt"));
  EXPECT_FALSE(fs::exists(T / "other/sub"));
  EXPECT_TRUE(fs::is_directory(T / "mine/sub/deeper"));
  // Without a scope the program's grants alone decide: the link leads to a granted folder.
  EXPECT_EQ(outcome("read_native_file_preview", {{"path", through}}), "ok");
  EXPECT_EQ(outcome("read_native_file_preview", {{"path", through}, {"within", nullptr}}), "ok");
}

TEST_F(Scope, ListingLeavesOutLinksToElsewhere) {
  json got = ok_value(app.call("list_granted_dir", {{"path", (T / "mine").string()}, {"within", mine()}}));
  std::set<std::string> names;
  for (const auto& e : got) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"a.txt"})) << got.dump();
  // The program's own listing still shows the link.
  EXPECT_EQ(ok_value(app.call("list_granted_dir", {{"path", (T / "mine").string()}})).size(), 2u);
}

TEST_F(Scope, AFileRootIsThatFileAlone) {
  const json file = json::array({{{"path", (T / "other/secret.txt").string()}, {"dir", false}}});
  EXPECT_EQ(outcome("read_native_file_preview", {{"path", (T / "other/secret.txt").string()}, {"within", file}}), "ok");
  // Reached through the link, it is still that file.
  EXPECT_EQ(outcome("read_native_file_preview", {{"path", (T / "mine/link/secret.txt").string()}, {"within", file}}), "ok");
  EXPECT_EQ(outcome("write_granted_text_file", {{"path", (T / "other/next.txt").string()}, {"content", "x"}, {"within", file}}),
            "path_not_granted:" + (T / "other/next.txt").string());
  EXPECT_EQ(outcome("list_granted_dir", {{"path", (T / "other").string()}, {"within", file}}),
            "path_not_granted:" + (T / "other").string());
}

TEST_F(Scope, AMalformedScopeIsRefused) {
  const std::string path = (T / "mine/a.txt").string();
  for (const json& bad : {json("x"), json::array({1}), json::array({{{"dir", true}}})}) {
    const std::string got = outcome("read_native_file_preview", {{"path", path}, {"within", bad}});
    EXPECT_TRUE(got.starts_with("invalid args `within`")) << bad.dump() << " " << got;
  }
}
