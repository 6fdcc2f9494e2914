// Launch settings: launch-config.json's format and reading rules, the
// commands, hiding the main window at an autostart launch, and the interface
// language kept for the web view.
#include <fstream>

#include <gtest/gtest.h>

#include "commands/launch.h"
#include "framework/interface_language.h"
#include "tests/support/files.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::TempDir;
using zelk::testing::TestApp;

namespace {

using zelk::testing::write_file;

// The log line of a launch that starts hidden. The Autostart test looks for it when the window is
// hidden and for its absence otherwise.
constexpr const char* kAutostartLine = "[Autostart] Khởi động cùng hệ điều hành — chạy ẩn ở khay";

}  // namespace

// Hidden is the default, and only a readable top-level object whose single "startHidden" is the
// boolean false turns it off. A missing file, broken JSON, an array or a value of another type all
// read as true.
TEST(LaunchConfig, ReadingRules) {
  struct Case {
    std::optional<std::string> file;  // none: no file
    bool expected;
  };
  // A repeated key gives the default even when both values are false, but the same name inside a
  // nested object is no repeat. Text after the object spoils the file, while trailing white space
  // does not.
  const Case cases[] = {
      {std::nullopt, true},
      {"{}", true},
      {R"({"startHidden": false})", false},
      {R"({"startHidden": true})", true},
      {"{\n  \"startHidden\": false\n}", false},
      {R"({"startHidden": false, "other": 1})", false},
      {R"({"startHidden": "false"})", true},
      {R"({"startHidden": 0})", true},
      {R"({"startHidden": null})", true},
      {R"({"startHidden": false, "startHidden": false})", true},
      {R"({"nested": {"startHidden": true}, "startHidden": false})", false},
      {R"({"startHidden": false} x)", true},
      {"{\"startHidden\": false}\n  \t", false},
      {R"([{"startHidden": false}])", true},
      {"not json", true},
      {"", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.file) write_file(dir / kLaunchConfigFile, *c.file);
    EXPECT_EQ(read_start_hidden(dir / kLaunchConfigFile), c.expected) << (c.file ? *c.file : "<no file>");
  }
}

TEST(LaunchConfig, CommandsRoundTripAndExactFile) {
  TestApp app;
  EXPECT_EQ(zelk::testing::ok_value(app.call("launch_get_start_hidden")), json(true));
  // The first value differs from the default true, so a write that did nothing would be noticed.
  // The last one is false because the file check below expects it.
  for (bool value : {false, true, false}) {
    EXPECT_EQ(zelk::testing::ok_value(app.call("launch_set_start_hidden", {{"value", value}})), json(nullptr));
    EXPECT_EQ(zelk::testing::ok_value(app.call("launch_get_start_hidden")), json(value));
  }
  // The file is read in binary and compared whole, which fixes the two-space indent and the lack
  // of a final newline.
  std::ifstream in(app.data_dir() / kLaunchConfigFile, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text, "{\n  \"startHidden\": false\n}");
  EXPECT_EQ(zelk::testing::err_text(app.call("launch_set_start_hidden", {{"value", "no"}})),
            "invalid args `value` for command `launch_set_start_hidden`: invalid type: string \"no\", expected a boolean");
  EXPECT_EQ(zelk::testing::err_text(app.call("launch_set_start_hidden")),
            "command launch_set_start_hidden missing required key value");
}

TEST(InterfaceLanguage, StoredForTheWebViewAndReadBackAsItsTag) {
  TestApp app;
  EXPECT_EQ(stored_interface_language_tag(app.data_dir()), "vi-VN");
  // "en" comes first because it differs from the default "vi-VN", and last so that the refusals
  // below can be told from a fall back to the default.
  for (auto [language, tag] : {std::pair{"en", "en-US"}, std::pair{"vi", "vi-VN"}, std::pair{"en", "en-US"}}) {
    EXPECT_EQ(zelk::testing::ok_value(app.call("set_interface_language", {{"language", language}})), json(nullptr));
    EXPECT_EQ(stored_interface_language_tag(app.data_dir()), tag);
  }
  // Anything else is refused and leaves the stored language.
  for (const char* bad : {"fr", "", "en\nvi", "../en"}) {
    // The value must match as a whole: "en\nvi" is refused although it begins with a known
    // language. The error repeats the value unchanged, so the empty one leaves the text ending
    // after the colon and space.
    EXPECT_EQ(zelk::testing::err_text(app.call("set_interface_language", {{"language", bad}})),
              std::string("unknown interface language: ") + bad);
  }
  EXPECT_EQ(stored_interface_language_tag(app.data_dir()), "en-US");
  // A damaged file reads as the default language.
  write_file(app.data_dir() / kInterfaceLanguageFile, "klingon");
  EXPECT_EQ(stored_interface_language_tag(app.data_dir()), "vi-VN");
}

TEST(LaunchConfig, WriteFailureAnswersTheSystemError) {
  TempDir dir;
  // A regular file in the place of a folder makes the write fail for every user, whereas a folder
  // without write permission would not stop root.
  write_file(dir / "blocker", "a file where the data folder should be");
  auto ok = write_start_hidden(dir / "blocker" / "data", false);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), "Not a directory");
}

TEST(Autostart, HidesOnlyAnAutostartLaunchThatAsksForIt) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> file;
    bool hidden;
  };
  // The flag must match exactly, so "--autostart=1" and upper case do not count, but it may follow
  // other arguments. A damaged file keeps the default and hides the window.
  const Case cases[] = {
      {{"zelk", "--autostart"}, std::nullopt, true},
      {{"zelk", "--autostart"}, R"({"startHidden": true})", true},
      {{"zelk", "--autostart"}, "garbage", true},
      {{"zelk", "--autostart"}, R"({"startHidden": false})", false},
      {{"zelk"}, std::nullopt, false},
      {{"zelk", "--autostart=1"}, std::nullopt, false},
      {{"zelk", "--AUTOSTART"}, std::nullopt, false},
      {{"zelk", "zelk://clip", "--autostart"}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The file has to be in place before the application is built, because the window and the log
    // are examined right after its start.
    if (c.file) write_file(dir / "data" / kLaunchConfigFile, *c.file);
    TestApp app({.data_dir = dir / "data", .args = c.args});
    auto w = app.backend().window("main");
    ASSERT_TRUE(w);
    std::string label = c.args.back() + (c.file ? " / " + *c.file : "");
    EXPECT_EQ(w->visible, !c.hidden) << label;
    EXPECT_EQ(app.log_text().find(kAutostartLine) != std::string::npos, c.hidden) << label;
  }
}
