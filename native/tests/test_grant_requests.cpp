// Confirmation and picker grants through the real application with the
// headless backend answering dialogs from a script: the exact message bytes,
// what is written on accept, decline and close, the one-dialog-at-a-time
// queue and the picker filters.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/grant_requests.h"
#include "commands/grants.h"
#include "base/sqlite.h"
#include "tests/support/files.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::ok_value;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
namespace fs = std::filesystem;

namespace {

using zelk::testing::write_file;

// It begins with its own line feed, so after a piece that already ends in one, the expected
// message shows an empty line before this sentence.
const std::string kClosing = "\nChỉ cho phép nếu bạn vừa thao tác với tiện ích này.";

// Each test gets a new temporary folder and a new application, so grants and shown dialogs start
// empty and tests can check absolute counts.
class GrantRequests : public ::testing::Test {
 protected:
  TempDir files;
  // Resolved once up front because grants come back as resolved paths; a temporary folder behind a
  // link would otherwise never match the expected strings. It reads files, so it must be declared
  // after it.
  fs::path T = fs::canonical(files.path());
  TestApp app;

  void SetUp() override {
    write_file(T / "a.txt", "a");
    fs::create_directories(T / "docs");
    write_file(T / "docs/in.txt", "in");
  }

  // Puts rows straight into the application's own database, so plugin names can be set up without
  // installing a plugin. A failing statement is reported with its text.
  sqlite3* db_exec(const std::string& sql) {
    auto conn = app.app().state<DbPool>()->get();
    EXPECT_TRUE(conn.has_value());
    EXPECT_TRUE(sql::exec(conn->get(), sql)) << sql;
    return nullptr;
  }
  // Reads the grants back through the public command as path and source, sorted so that expected
  // lists do not depend on the order in which rows were written.
  std::vector<std::pair<std::string, std::string>> grants() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& g : ok_value(app.call("list_path_grants"))) out.emplace_back(g["path"], g["source"]);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string last_message() {
    auto shown = app.backend().shown_messages();
    return shown.empty() ? std::string("<none>") : shown.back().message;
  }
};

}  // namespace

// The two helpers treat control characters differently: cleaning drops them from names and
// reasons, while escaping makes them visible in paths, where a dropped character would show a path
// other than the one being granted.
TEST(GrantDisplayText, CleaningAndEscaping) {
  struct Case {
    std::string in;
    // Counts the characters that remain after cleaning. In the bidi case "evil" and "txt.exe" make
    // 11, so a limit of 12 leaves room for just the first letter of "end".
    std::size_t limit;
    std::string cleaned;
  } cases[] = {
      {"a\nb\tc\r", 200, "abc"},
      {std::string(250, 'x'), 200, std::string(200, 'x')},
      // Characters, not bytes: 200 Vietnamese letters stay whole.
      {[] { std::string s; for (int i = 0; i < 200; ++i) s += "ệ"; return s; }(), 200,
       [] { std::string s; for (int i = 0; i < 200; ++i) s += "ệ"; return s; }()},
      // Bidi overrides, isolates, zero-width and separators go; they do not count.
      {"evil\u202Etxt.exe\u2066\u200B\u200F\u2028\u0085end", 12, "eviltxt.exee"},
      {"\n\n\n", 200, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_display_text(c.in, c.limit), c.cleaned) << c.in;

  EXPECT_EQ(escape_display_path("/home/u/plain name.txt"), "/home/u/plain name.txt");
  EXPECT_EQ(escape_display_path("/tmp/a\nCho phép\\x"), "/tmp/a\\u{000A}Cho phép\\\\x");
  // Shown raw, the override would make the name read as photoexe.jpg; escaped, the real .exe
  // ending stays visible.
  EXPECT_EQ(escape_display_path("/tmp/photo\u202Egpj.exe"), "/tmp/photo\\u{202E}gpj.exe");
}

TEST_F(GrantRequests, PlainRequestMessagesAndWrites) {
  struct Case {
    std::string path;
    // Null means the key is left out of the call, which is a different input from an empty string
    // that is sent.
    json reason;
    std::string kind;
    // The whole reason block as it appears in the message. It vanishes when the reason is absent,
    // empty or cleans down to nothing, as "\n\n" does; 250 letters are cut to 200.
    std::string reason_piece;
  } cases[] = {
      {(T / "a.txt").string(), nullptr, "file", ""},
      {(T / "a.txt").string(), "", "file", ""},
      {(T / "a.txt").string(), "\n\n", "file", ""},
      {(T / "a.txt").string(), "để\nxem", "file", "\nLý do tiện ích đưa ra: đểxem\n"},
      {(T / "docs").string(), std::string(250, 'r'), "thư mục", "\nLý do tiện ích đưa ra: " + std::string(200, 'r') + "\n"},
  };
  for (const auto& c : cases) {
    app.backend().script_message_answers({false});
    json args{{"path", c.path}};
    if (!c.reason.is_null()) args["reason"] = c.reason;
    // Declining is a normal answer of false, not an error.
    EXPECT_EQ(ok_value(app.call("request_path_grant", args)), json(false));
    // Without a reason, the line feed after the path and the one opening kClosing leave one empty
    // line. With a reason, the block's own line feeds leave an empty line on both sides of it.
    EXPECT_EQ(last_message(), "Một tiện ích muốn đọc " + c.kind + ":\n\n" + c.path + "\n" + c.reason_piece + kClosing);
    auto o = app.backend().shown_messages().back();
    EXPECT_EQ(o.title, "Cho phép truy cập file?");
    EXPECT_EQ(o.ok_label, "Cho phép");
    EXPECT_EQ(o.cancel_label, "Từ chối");
    // The refusing button is the default, so confirming the dialog without reading it grants
    // nothing.
    EXPECT_TRUE(o.default_cancel);
    EXPECT_FALSE(o.owned);
    EXPECT_EQ(o.level, platform::MessageDialogOptions::Level::Warning);
  }
  EXPECT_TRUE(grants().empty());

  app.backend().script_message_answers({true});
  EXPECT_EQ(ok_value(app.call("request_path_grant", {{"path", (T / "docs").string()}})), json(true));
  // The source column records which route made the grant: "confirm" here, "plugin-confirm" and
  // "picker" in the tests below.
  EXPECT_EQ(grants(), (std::vector<std::pair<std::string, std::string>>{{(T / "docs").string(), "confirm"}}));
  // Inside a granted folder: true at once, no dialog, nothing written.
  auto shown = app.backend().shown_messages().size();
  EXPECT_EQ(ok_value(app.call("request_path_grant", {{"path", (T / "docs/in.txt").string()}})), json(true));
  EXPECT_EQ(app.backend().shown_messages().size(), shown);
  EXPECT_EQ(grants().size(), 1u);
}

// The label is «name» (id) when the registry has a name that adds something, and «id» alone when
// the name is blank, equals the id or is not registered.
TEST_F(GrantRequests, PluginRequestLabelsAndRecheck) {
  db_exec("INSERT INTO plugin_registry (id, name, version) VALUES "
          "('com.a', 'Ảnh đẹp', '1'), ('com.same', 'com.same', '1'), ('com.blank', '   ', '1'), "
          "('com.long', '" + std::string(100, 'n') + "', '1'), ('com.lf', 'Hai\ndòng', '1')");
  const std::string path = (T / "a.txt").string();
  struct Case {
    std::string id;
    // Names are cleaned with a limit of 80 characters, so 100 letters become 80 and "Hai\ndòng"
    // becomes "Haidòng". The id is escaped instead, which keeps an odd one recognisable.
    std::string label;
  } cases[] = {
      {"com.a", "«Ảnh đẹp» (com.a)"},
      {"com.same", "«com.same»"},
      {"com.blank", "«com.blank»"},
      {"com.missing", "«com.missing»"},
      {"com.long", "«" + std::string(80, 'n') + "» (com.long)"},
      {"com.lf", "«Haidòng» (com.lf)"},
      // An id outside the plugin-id rule is still served; a line feed in it shows escaped.
      {"Bad Id\n!", "«Bad Id\\u{000A}!»"},
  };
  for (const auto& c : cases) {
    app.backend().script_message_answers({false});
    EXPECT_EQ(ok_value(app.call("request_plugin_path_grant", {{"pluginId", c.id}, {"path", path}})), json(false));
    EXPECT_EQ(last_message(), "Tiện ích " + c.label + " muốn đọc file:\n\n" + path + "\n" + kClosing) << c.id;
    EXPECT_EQ(app.backend().shown_messages().back().title, "Cho phép tiện ích truy cập file?");
  }
  app.backend().script_message_answers({false});
  (void)app.call("request_plugin_path_grant", {{"pluginId", "com.a"}, {"path", path}, {"reason", "xem\u202E ảnh"}});
  // The plugin's words are quoted and attributed to it, so they cannot pass for the application's
  // own text. The bidi override in the reason is gone.
  EXPECT_EQ(last_message(), "Tiện ích «Ảnh đẹp» (com.a) muốn đọc file:\n\n" + path +
                                "\n\nLý do do tiện ích tự ghi (app không kiểm chứng): \"xem ảnh\"\n" + kClosing);
  EXPECT_TRUE(grants().empty());

  // Accepted: written once with its source; asked again inside a granted
  // folder, the dialog still shows and the folder's row stays as it was.
  app.backend().script_message_answers({true, true});
  EXPECT_EQ(ok_value(app.call("request_plugin_path_grant", {{"pluginId", "com.a"}, {"path", (T / "docs").string()}})), json(true));
  EXPECT_EQ(ok_value(app.call("request_plugin_path_grant", {{"pluginId", "com.a"}, {"path", (T / "docs/in.txt").string()}})),
            json(true));
  // A single row shows that accepting docs/in.txt added nothing, since the folder's grant already
  // covers it.
  EXPECT_EQ(grants(), (std::vector<std::pair<std::string, std::string>>{{(T / "docs").string(), "plugin-confirm"}}));
}

TEST_F(GrantRequests, RefusalsBeforeAnyDialog) {
  // The home folder itself is one of the refused paths below, so the test needs its real value.
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  struct Case {
    const char* cmd;
    json args;
    // A prefix, because some messages continue with details after the part compared here.
    std::string error_prefix;
  } cases[] = {
      {"request_path_grant", {{"path", ""}}, "Đường dẫn không hợp lệ"},
      {"request_path_grant", {{"path", (T / "missing").string()}}, "Không mở được đường dẫn: "},
      {"request_path_grant", {{"path", "/proc/self/environ"}}, "Truy cập file trong thư mục nhạy cảm bị chặn"},
      {"request_path_grant", {{"path", std::string(home)}}, "Truy cập file trong thư mục nhạy cảm bị chặn"},
      {"request_plugin_path_grant", {{"pluginId", "x"}, {"path", ""}}, "Không mở được đường dẫn"},
      {"request_plugin_path_grant", {{"pluginId", "x"}, {"path", (T / "missing").string()}}, "Không mở được đường dẫn"},
      {"request_plugin_path_grant", {{"pluginId", "x"}, {"path", "/"}}, "Truy cập file trong thư mục nhạy cảm bị chặn"},
      {"request_path_grant", {{"path", 5}}, "invalid args `path` for command `request_path_grant`"},
      {"request_plugin_path_grant", {{"path", "/x"}}, "command request_plugin_path_grant missing required key pluginId"},
  };
  for (const auto& c : cases) {
    std::string err = err_text(app.call(c.cmd, c.args));
    EXPECT_TRUE(err.starts_with(c.error_prefix)) << c.cmd << " " << c.args.dump() << " → " << err;
    // The plugin command must give the bare sentence: an empty path and a missing one look the
    // same to the plugin, while request_path_grant goes on after the colon.
    if (std::string(c.cmd) == "request_plugin_path_grant" && c.error_prefix == "Không mở được đường dẫn") {
      EXPECT_EQ(err, c.error_prefix);
    }
  }
  EXPECT_TRUE(app.backend().shown_messages().empty());
}

TEST_F(GrantRequests, OneDialogAtATime) {
  // Held dialogs stay open until answer_held_message is called, which lets the test look at the
  // queue while calls are waiting.
  app.backend().hold_message_dialogs(true);
  std::vector<std::future<Reply>> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return app.call("request_path_grant", {{"path", (T / "a.txt").string()}}); }));
  // Polls for up to 500 × 10 ms, about five seconds, then waits another 100 ms so that a second
  // dialog opened too early would have time to show up in the counts.
  auto wait_open = [&](std::size_t shown) {
    for (int i = 0; i < 500 && app.backend().shown_messages().size() < shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  wait_open(1);
  EXPECT_EQ(app.backend().shown_messages().size(), 1u);
  EXPECT_EQ(app.backend().open_message_dialogs(), 1u);
  ASSERT_TRUE(app.backend().answer_held_message(false));
  wait_open(2);
  // shown_messages keeps counting answered dialogs while open_message_dialogs counts those still
  // waiting: the first answer lets exactly one more through.
  EXPECT_EQ(app.backend().shown_messages().size(), 2u);
  EXPECT_EQ(app.backend().open_message_dialogs(), 1u);
  ASSERT_TRUE(app.backend().answer_held_message(false));
  wait_open(3);
  ASSERT_TRUE(app.backend().answer_held_message(true));
  // Which thread gets which dialog is not fixed, so the true answers are summed: two declines and
  // one accept make 1, whoever received it.
  int accepted = 0;
  for (auto& f : calls) accepted += ok_value(f.get()) == json(true);
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(grants().size(), 1u);
}

TEST_F(GrantRequests, PickerGrantsWhatIsPicked) {
  fs::create_symlink(T / "docs", T / "link-to-docs");
  // If this machine has no such folder the pick drops out as missing instead of sensitive, and the
  // expected result stays the same.
  const std::string ssh = std::string(std::getenv("HOME")) + "/.ssh";
  // Cancelled: nothing written.
  app.backend().script_file_answers({std::nullopt});
  EXPECT_EQ(ok_value(app.call("pick_and_grant", {{"directory", true}})), json::array());
  EXPECT_TRUE(grants().empty());
  auto o = app.backend().shown_file_dialogs().back();
  EXPECT_TRUE(o.directory);
  EXPECT_FALSE(o.multiple);

  // A link grants its target; a missing and a sensitive pick are left out.
  app.backend().script_file_answers({std::vector<std::string>{(T / "link-to-docs").string(), (T / "gone").string(), ssh,
                                                              "/proc/self", (T / "a.txt").string()}});
  // Five picks give two grants, answered in the order picked. A filter may be a name and
  // extensions pair or an object with those fields, and the unknown key "x" is ignored.
  EXPECT_EQ(ok_value(app.call("pick_and_grant", {{"multiple", true}, {"title", "Chọn"},
                                                 {"filters", json::array({json::array({"Ảnh", json::array({"png", "jpg"})}),
                                                                          {{"name", "Văn bản"}, {"extensions", {"txt"}}, {"x", 1}}})}})),
            json::array({(T / "docs").string(), (T / "a.txt").string()}));
  o = app.backend().shown_file_dialogs().back();
  EXPECT_EQ(o.title, "Chọn");
  // Stops the test here on a wrong count, because the next lines index into the list.
  ASSERT_EQ(o.filters.size(), 2u);
  EXPECT_EQ(o.filters[0].name, "Ảnh");
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(o.filters[1].extensions, (std::vector<std::string>{"txt"}));
  EXPECT_EQ(grants(), (std::vector<std::pair<std::string, std::string>>{{(T / "a.txt").string(), "picker"},
                                                                        {(T / "docs").string(), "picker"}}));
}

// Each malformed argument must be refused with its exact text. A filter array that is too short
// and one that is too long are worded differently.
TEST_F(GrantRequests, PickerArgumentErrors) {
  const std::string pre = "invalid args `filters` for command `pick_and_grant`: ";
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"filters", json::array({json::array({"only"})})}}, pre + "invalid length 1, expected struct PickFilter with 2 elements"},
      {{{"filters", json::array({json::array()})}}, pre + "invalid length 0, expected struct PickFilter with 2 elements"},
      {{{"filters", json::array({json::array({"a", json::array({"b"}), "c"})})}}, pre + "invalid length 3, expected fewer elements in array"},
      {{{"filters", json::array({json::object()})}}, pre + "missing field `name`"},
      {{{"filters", json::array({{{"name", "x"}}})}}, pre + "missing field `extensions`"},
      {{{"filters", json::array({5})}}, pre + "invalid type: integer `5`, expected struct PickFilter"},
      {{{"filters", json::array({{{"name", "x"}, {"extensions", {1}}}})}}, pre + "invalid type: integer `1`, expected a string"},
      {{{"filters", "png"}}, pre + "invalid type: string \"png\", expected a sequence"},
      {{{"multiple", "yes"}}, "invalid args `multiple` for command `pick_and_grant`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_text(app.call("pick_and_grant", c.args)), c.error) << c.args.dump();
  // Arguments are checked in full before the picker opens, so none of these calls reached the
  // backend.
  EXPECT_TRUE(app.backend().shown_file_dialogs().empty());
}
