// The window, tray, second-instance and deep-link handlers against the
// headless backend, and the tray the setup sequence builds.
#include <fstream>

#include <gtest/gtest.h>

#include "commands/files_drop.h"
#include "commands/app_states.h"
#include "lib/app_icon.h"
#include "lib/window_events.h"
#include "commands/tray.h"
#include "tests/support/test_app.h"

using namespace zelk;
using platform::ButtonState;
using platform::MouseButton;
using platform::TrayIconEvent;
using platform::WindowOp;
using zelk::testing::TempDir;
using zelk::testing::TestApp;

namespace {
// Dereferences the lookup without a check, so it may only be called while the app has a window
// named "main". The list comes back by value, in the order the requests were made.
std::vector<WindowOp> requests(TestApp& app) { return app.backend().window("main")->requests; }
}  // namespace

TEST(Tray, BuiltWithItsMenuTooltipAndIcon) {
  TestApp app;
  auto tray = app.backend().tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Zelk");
  ASSERT_EQ(tray->items.size(), 2u);
  EXPECT_EQ(tray->items[0].id, "show");
  EXPECT_EQ(tray->items[0].text, "Show Zelk");
  EXPECT_EQ(tray->items[1].id, "quit");
  EXPECT_EQ(tray->items[1].text, "Quit");
  EXPECT_TRUE(tray->items[0].enabled && tray->items[1].enabled);
  // A left click is reserved for raising the window, which the click table in TrayClicksAndMenu
  // checks, so it must not open the menu as well.
  EXPECT_FALSE(tray->menu_on_left_click);
  EXPECT_EQ(tray->icon_path, "icons/icon.png");
}

TEST(Tray, TheWindowGetsTheDefaultIconToo) {
  TestApp app;
  auto window = app.backend().window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->config.icon_path, "icons/icon.png");
}

TEST(AppIcon, WrittenOnceIntoTheCacheAndReplacedWhenTheDrawingChanges) {
  TempDir cache;
  auto first = write_app_icon(cache.path(), "<svg>one</svg>");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, cache.path() / "icons" / "app.zelk.desktop.svg");
  // Reopens the file on every call, so each check sees what is on disk at that moment; binary mode
  // keeps the bytes unchanged.
  auto read = [&] {
    std::ifstream in(*first, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(), "<svg>one</svg>");
  // The same drawing leaves the file as it is (no write at every start).
  std::filesystem::last_write_time(*first, std::filesystem::file_time_type{});
  ASSERT_TRUE(write_app_icon(cache.path(), "<svg>one</svg>"));
  // The stamp was set back to the file clock's epoch, so even a rewrite with identical text would
  // have moved it. Comparing the content alone could not show that the write was skipped.
  EXPECT_EQ(std::filesystem::last_write_time(*first), std::filesystem::file_time_type{});
  // A new drawing (a newer program) replaces it.
  ASSERT_TRUE(write_app_icon(cache.path(), "<svg>two</svg>"));
  // Reads through the path from the first call, so the new drawing has to land in the same file
  // and not beside it.
  EXPECT_EQ(read(), "<svg>two</svg>");
}

TEST(AppIcon, AnUnwritableCacheIsAnErrorNotAPath) {
  TempDir cache;
  // A regular file takes the name the folder needs, so creating the folder fails whatever
  // permissions the test runs with. The temporary stream closes at the end of the statement,
  // before the call below.
  std::ofstream(cache.path() / "icons") << "a file where the folder goes";
  EXPECT_FALSE(write_app_icon(cache.path(), "<svg/>"));
  EXPECT_FALSE(write_app_icon("", "<svg/>"));
}

TEST(Tray, MissingIconWarnsAndUsesTheSystemIcon) {
  ::testing::internal::CaptureStderr();
  // Declared outside the block because the app is destroyed before the captured output is read,
  // while the tray's settings are still needed afterwards.
  std::optional<platform::TrayConfig> tray;
  {
    TestApp app({.window_icon = false});
    tray = app.backend().tray();
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(tray);
  EXPECT_FALSE(tray->icon_path);
  // The added newline requires the warning to end its line; other output before or after it is
  // accepted.
  EXPECT_NE(err.find(std::string(kMissingIconWarning) + "\n"), std::string::npos) << err;
}

TEST(Tray, FailureIsFatal) {
  // The failure has to be armed through the hook, because setup has already run by the time the
  // constructor returns.
  TestApp app({.prepare = [](platform::HeadlessBackend& b) { b.fail_tray_with("no tray host"); }});
  ASSERT_TRUE(app.setup_error());
  EXPECT_EQ(*app.setup_error(), "Failed to setup app: no tray host");
}

TEST(WindowEvents, CloseHidesWhileMinimizeToTrayIsOn) {
  TestApp app;
  // No setting is changed before this close, so the test also fixes that minimize-to-tray is on by
  // default.
  app.on_loop([&] { app.backend().user_closes("main"); });
  auto w = app.backend().window("main");
  EXPECT_FALSE(w->visible);
  EXPECT_FALSE(w->closed);
  EXPECT_FALSE(app.loop_ended());

  // The setting must act on the running app: the same window that was only hidden before is now
  // really closed, and that ends the loop with code 0.
  EXPECT_EQ(zelk::testing::ok_value(app.call("set_minimize_to_tray", {{"val", false}})), json(nullptr));
  app.on_loop([&] { app.backend().user_closes("main"); });
  EXPECT_TRUE(app.backend().window("main")->closed);
  EXPECT_TRUE(app.backend().quit_requested());
  EXPECT_EQ(app.exit_code(), 0);
}

TEST(WindowEvents, TrayClicksAndMenu) {
  struct Case {
    TrayIconEvent event;
    std::vector<WindowOp> expected;
  };
  // Only the release of a left click raises the window. The press expects nothing, so one physical
  // click, down then up, raises it once and not twice.
  const Case cases[] = {
      {{TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up}, {WindowOp::Show, WindowOp::SetFocus}},
      {{TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Down}, {}},
      {{TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up}, {}},
      {{TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Up}, {}},
      {{TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up}, {}},
      {{TrayIconEvent::Kind::Enter, MouseButton::Left, ButtonState::Up}, {}},
      {{TrayIconEvent::Kind::Move, MouseButton::Left, ButtonState::Up}, {}},
      {{TrayIconEvent::Kind::Leave, MouseButton::Left, ButtonState::Up}, {}},
  };
  for (const auto& c : cases) {
    // A fresh app for each case keeps the recorded requests down to those caused by that single
    // event.
    TestApp app;
    app.on_loop([&] { app.backend().tray_click(c.event); });
    EXPECT_EQ(requests(app), c.expected) << static_cast<int>(c.event.kind) << "/" << static_cast<int>(c.event.button);
  }

  TestApp app;
  app.on_loop([&] {
    (void)app.backend().window_request("main", WindowOp::Minimize);
    app.backend().user_closes("main");
    // An id that no menu item has must be ignored; the exact request list below would show
    // anything it caused.
    app.backend().tray_menu("unknown");
    app.backend().tray_menu("show");
  });
  auto w = app.backend().window("main");
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->minimized);  // a tray "show" does not unminimize
  // Minimize comes from the direct request, Hide from the user's close, and Show with SetFocus
  // from the menu's "show".
  EXPECT_EQ(w->requests, (std::vector<WindowOp>{WindowOp::Minimize, WindowOp::Hide, WindowOp::Show, WindowOp::SetFocus}));
  // Minimize-to-tray is still on here, so "quit" has to end the program where closing the window
  // would only hide it.
  app.on_loop([&] { app.backend().tray_menu("quit"); });
  EXPECT_TRUE(app.backend().quit_requested());
  EXPECT_EQ(app.exit_code(), 0);
}

TEST(WindowEvents, SecondInstanceForwardsOnlyASingleZelkLink) {
  struct Case {
    std::vector<std::string> args;
    bool link;
  };
  const Case cases[] = {
      {{"/usr/bin/zelk", "zelk://clip?d=eyJ9"}, true},
      {{"/usr/bin/zelk", "ZELK://oauth/callback?code=1"}, true},
      {{"/usr/bin/zelk"}, false},
      {{"/usr/bin/zelk", "zelk://clip", "--autostart"}, false},
      {{"/usr/bin/zelk", "https://example.org/"}, false},
      {{"/usr/bin/zelk", "zelk:"}, false},
      {{"/usr/bin/zelk", "zelk://a b"}, false},
      {{"/usr/bin/zelk", "/home/u/file.txt"}, false},
  };
  for (const auto& c : cases) {
    TestApp app;
    app.on_loop([&] {
      (void)app.backend().window_request("main", WindowOp::Minimize);
      (void)app.backend().window_request("main", WindowOp::Hide);
      handle_second_instance(app.app(), c.args, "/tmp");
    });
    auto w = app.backend().window("main");
    // The window starts minimized and hidden, so all three flags hold only if the handler shows,
    // unminimizes and focuses it. This applies to every case, with or without a link.
    EXPECT_TRUE(w->visible && !w->minimized && w->focused) << c.args.back();
    std::vector<json> links;
    for (const auto& e : app.backend().emitted())
      if (e.event == kDeepLinkEvent) links.push_back(e.payload);
    if (c.link) {
      ASSERT_EQ(links.size(), 1u) << c.args.back();
      EXPECT_EQ(links[0], json::array({c.args[1]}));
    } else {
      EXPECT_TRUE(links.empty()) << c.args.back();
    }
  }
}

TEST(WindowEvents, DeepLinkListenerBringsTheWindowUpForAValidPayload) {
  struct Case {
    json payload;
    bool raised;
  };
  // A list of strings is valid either as JSON or as a string containing its JSON text, and an
  // empty list passes too. A number inside the list makes it invalid.
  const Case cases[] = {
      {json::array({"zelk://clip"}), true},
      {json("[\"zelk://oauth/callback?code=x\"]"), true},
      {json::array(), true},
      {json("not a list"), false},
      {json::array({1}), false},
      {json::object(), false},
  };
  for (const auto& c : cases) {
    TestApp app;
    app.on_loop([&] {
      (void)app.backend().window_request("main", WindowOp::Hide);
      app.app().emit(kDeepLinkEvent, c.payload);
    });
    auto w = app.backend().window("main");
    EXPECT_EQ(w->visible, c.raised) << c.payload.dump();
  }
}

TEST(WindowEvents, DroppedFilesAreRecordedCanonical) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  { std::ofstream(dir / "a.txt") << "a"; }
  TestApp app;
  app.on_loop([&] {
    // The first path reaches a.txt through "sub/..", which resolves only because that folder
    // exists; the second names nothing and must leave no entry.
    app.backend().user_drops("main", {(dir / "sub" / ".." / "a.txt").string(), (dir / "missing").string()});
  });
  auto list = app.app().state<DropAllowlist>();
  // The entries are guarded by the list's own mutex, so it is held for as long as they are read.
  std::lock_guard lock(list->mutex);
  ASSERT_EQ(list->entries.size(), 1u);
  EXPECT_EQ(list->entries[0].path, std::filesystem::canonical(dir / "a.txt").string());
}

TEST(DropAllowlist, ForgetsOldEntriesAndKeepsAtMostTheLimit) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    auto p = dir / ("f" + std::to_string(i));
    std::ofstream(p) << i;
    paths.push_back(p.string());
  }
  DropAllowlist list;
  // Times are passed in explicitly, so entries age without the test sleeping.
  auto t0 = std::chrono::steady_clock::now();
  record_dropped_paths(list, {paths[0]}, t0);
  // At 61 seconds the first entry is past its lifetime, and recording the second path removes it.
  record_dropped_paths(list, {paths[1]}, t0 + std::chrono::seconds(61));
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].path, paths[1]);
  // These entries bypass the recording function and its limit, leaving kDropAllowlistMax + 11 in
  // the list. They are one second old at the next call, so only the limit can remove them.
  for (std::size_t i = 0; i < kDropAllowlistMax + 10; ++i)
    list.entries.push_back({"/x/" + std::to_string(i), t0 + std::chrono::seconds(61)});
  record_dropped_paths(list, {paths[2]}, t0 + std::chrono::seconds(62));
  EXPECT_EQ(list.entries.size(), kDropAllowlistMax);
  // With the new path there are 12 entries too many; they must go from the older ones, never the
  // path just recorded.
  EXPECT_EQ(list.entries.back().path, paths[2]);
}
