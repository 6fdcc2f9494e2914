// The framework plugins through App::invoke with the permission set, on the
// headless backend: arguments, the fs scope (canonical paths, "..", symlinks,
// dialog picks), dialogs answered by a script, events, deep links, autostart
// and restart seams.
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "config/permissions.h"
#include "framework/plugins/plugins.h"
#include "lib/window_events.h"
#include "platform/headless/headless.h"
#include "platform/linux/autostart.h"
#include "support/test_app.h"

using namespace zelk;
namespace fs = std::filesystem;

namespace {

// Dialogs answer from a script instead of a person.
class ScriptedBackend : public platform::HeadlessBackend {
 public:
  // An empty optional plays a cancelled dialog. The value stays in place after a dialog, so a test
  // sets it again before expecting a different answer.
  std::optional<std::vector<std::string>> next_pick;
  bool next_answer = true;
  // The options as the plugin handed them over, kept so that a test can see what was read from the
  // page's arguments.
  std::vector<platform::FileDialogOptions> asked;
  // Answers before returning, on the calling thread, so no dialog is ever left pending.
  void file_dialog(std::string_view, const platform::FileDialogOptions& o, platform::FileDialogDone done) override {
    asked.push_back(o);
    done(next_pick);
  }
  void message_dialog(std::string_view, const platform::MessageDialogOptions&, platform::MessageDialogDone done) override {
    done(next_answer);
  }
  std::vector<std::string> opened;
  // Records the address and reports success without starting a program; an address refused by the
  // plugin never shows up in the list.
  Status open_url(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
  std::vector<std::string> revealed;
  Status reveal_path(const std::filesystem::path& path) override {
    revealed.push_back(path.string());
    return {};
  }
};

// Runs a whole App with the desktop plugins on its own thread, while the test thread sends
// commands and waits for replies. The hooks given to the plugins capture this object's address, so
// it must stay where it was built. The temporary folder is declared first and is therefore removed
// last, after the app is gone.
struct Harness {
  zelk::testing::TempDir tmp;
  // Not owned here: the app takes the backend over, so this pointer is good for as long as the app
  // lives.
  ScriptedBackend* backend = nullptr;
  std::unique_ptr<App> app;
  std::thread loop;
  int restarts = 0, released = 0;
  bool autostart_on = false;
  std::vector<std::string> granted;  // paths the stand-in for the path grants lets through

  explicit Harness(std::vector<std::string> args = {"zelk"}) {
    fs::create_directories(tmp / "cache");
    AppBuilder b;
    plugins::DesktopPluginDeps deps;
    deps.app_cache = tmp / "cache";
    deps.permissions = &config::permission_set();
    // Compares the path as plain text with the granted list and resolves it only after a match.
    // The list is read at the time of the call, so a test can fill it after the app has started.
    deps.reveal_granted = [this](App&, const std::string& path) -> Result<fs::path> {
      for (const auto& g : granted)
        if (g == path) return fs::canonical(path);
      return fail("path_not_granted:" + path);
    };
    deps.autostart.enable = [this]() -> Status { autostart_on = true; return {}; };
    deps.autostart.disable = [this]() -> Status { autostart_on = false; return {}; };
    deps.autostart.is_enabled = [this]() -> Result<bool> { return autostart_on; };
    deps.process.release_instance = [this] { ++released; };
    deps.process.spawn = [this](const std::vector<std::string>&) -> Status {
      // The count must already be 1 here. Checking inside the hook proves the order, which two
      // counters read afterwards could not show.
      EXPECT_EQ(released, 1) << "the lock is released before the new process starts";
      ++restarts;
      return {};
    };
    plugins::add_desktop_plugins(b, std::move(deps));
    auto be = std::make_unique<ScriptedBackend>();
    // The raw pointer has to be taken before the unique_ptr is moved into build.
    backend = be.get();
    AppPaths paths;
    paths.data_dir = tmp / "data";
    paths.cache_dir = tmp / "cache";
    app = std::move(*b.build(AppContext{}, paths, std::move(be), std::move(args)));
    std::promise<void> ready;
    // run occupies its thread until exit, so it gets one of its own; the test thread must stay
    // free to wait for replies.
    loop = std::thread([&] { app->run(); });
    // Wait until the plugins are set up.
    while (!app->setup_done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The loop has to end before the members go away: the app must not be destroyed while run is
  // using it, and destroying a thread that was not joined ends the program.
  ~Harness() {
    app->exit(0);
    loop.join();
  }

  // Sends a command as a page would and blocks until its reply arrives. The invocation is posted
  // to the main loop and the responder passes the reply back through a promise. Call it from the
  // test thread only: on the main loop it would wait for work that cannot start until it returns.
  Reply call(std::string cmd, json args = json::object()) {
    std::promise<Reply> got;
    Invocation inv;
    inv.command = std::move(cmd);
    inv.args = std::move(args);
    inv.responder = Responder([&](Reply r) { got.set_value(std::move(r)); });
    app->post_main([&, inv = std::move(inv)]() mutable { app->invoke(std::move(inv)); });
    auto f = got.get_future();
    // A command that never answers becomes an ordinary error after 20 seconds, so the test fails
    // instead of hanging.
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return fail("no answer");
    return f.get();
  }
  std::string cache() const { return (tmp / "cache").string(); }
};

// Turns success into a text of its own, so comparing with an expected error fails readably when
// the command went through, without reading an error that is not there.
std::string err(const Reply& r) { return r ? std::string("<ok>") : r.error(); }

}  // namespace

TEST(DesktopPlugins, FsStaysInsideItsScope) {
  Harness h;
  fs::create_directories(h.tmp / "outside");
  std::ofstream(h.tmp / "outside" / "secret.txt") << "secret";
  // The link lies inside the allowed folder but its target does not, so a check of the path's text
  // alone would let it through.
  fs::create_symlink(h.tmp / "outside", h.tmp / "cache" / "link");
  const std::string c = h.cache();

  struct Case {
    std::string name;
    std::string cmd;
    json args;
    std::string expect_err;  // empty: passes
  };
  // The cases run in order against one app, and "read back" and the baseDir case need the a.txt
  // written by the first. Directory number 16 is the cache, which turns the relative "a.txt" into
  // that file; without a base the same name is refused. In "sibling prefix" the path starts with
  // the cache path as text, yet the added "x" makes it a different folder, so a bare prefix
  // comparison would be wrong.
  const std::vector<Case> cases = {
      {"write in cache", "plugin:fs|write_text_file", {{"path", c + "/a.txt"}, {"data", "héllo"}}, ""},
      {"read back", "plugin:fs|read_text_file", {{"path", c + "/a.txt"}}, ""},
      {"cache itself", "plugin:fs|exists", {{"path", c}}, ""},
      {"mkdir nested", "plugin:fs|mkdir", {{"path", c + "/d/e"}, {"options", {{"recursive", true}}}}, ""},
      {"relative with baseDir", "plugin:fs|exists", {{"path", "a.txt"}, {"options", {{"baseDir", 16}}}}, ""},
      {"dotdot escape", "plugin:fs|read_text_file", {{"path", c + "/../outside/secret.txt"}},
       "forbidden path: " + c + "/../outside/secret.txt"},
      {"symlink escape", "plugin:fs|read_text_file", {{"path", c + "/link/secret.txt"}},
       "forbidden path: " + c + "/link/secret.txt"},
      {"write through symlink", "plugin:fs|write_text_file", {{"path", c + "/link/new.txt"}, {"data", "x"}},
       "forbidden path: " + c + "/link/new.txt"},
      {"sibling prefix", "plugin:fs|exists", {{"path", c + "x/a"}}, "forbidden path: " + c + "x/a"},
      {"relative", "plugin:fs|exists", {{"path", "a.txt"}}, "forbidden path: a.txt"},
      {"missing path", "plugin:fs|exists", json::object(), "command plugin:fs|exists missing required key path"},
      {"bad byte", "plugin:fs|write_file", {{"path", c + "/b.bin"}, {"data", {1, 256}}},
       "invalid args `data` for command `plugin:fs|write_file`: a byte is larger than 255"},
  };
  for (const auto& k : cases) {
    auto r = h.call(k.cmd, k.args);
    if (k.expect_err.empty())
      EXPECT_TRUE(r) << k.name << ": " << err(r);
    else
      EXPECT_EQ(err(r), k.expect_err) << k.name;
  }
  EXPECT_EQ(h.call("plugin:fs|read_text_file", {{"path", c + "/a.txt"}})->value, "héllo");
  // The refusal must come before the file is opened: an error reported after creating it would
  // still have written outside the scope.
  EXPECT_FALSE(fs::exists(h.tmp / "outside" / "new.txt"));
  auto bytes = h.call("plugin:fs|read_file", {{"path", c + "/a.txt"}});
  ASSERT_TRUE(bytes && bytes->bytes);
  // "héllo" has five letters, but é takes two bytes in UTF-8, which makes six.
  EXPECT_EQ(bytes->bytes->size(), 6u);
  auto dir = h.call("plugin:fs|read_dir", {{"path", c}});
  ASSERT_TRUE(dir);
  bool saw_link = false;
  // The listing describes the link itself. It may be seen and named here, although reading through
  // it was refused above.
  for (const auto& e : dir->value)
    if (e["name"] == "link") saw_link = e["isSymlink"].get<bool>();
  EXPECT_TRUE(saw_link);
}

// Picks add up within one app, so the steps go from narrow to wide: one file, then a folder's
// direct children, then the whole tree. Each refusal has to be checked before a later pick opens
// that path.
TEST(DesktopPlugins, DialogPicksWidenTheScopeForThisRun) {
  Harness h;
  fs::create_directories(h.tmp / "docs" / "sub");
  std::ofstream(h.tmp / "docs" / "note.txt") << "n";
  std::ofstream(h.tmp / "docs" / "sub" / "deep.txt") << "d";
  std::ofstream(h.tmp / "other.txt") << "o";
  auto docs = (h.tmp / "docs").string();

  // Shows that the file is out of reach before any dialog, so the later success can be put down to
  // the pick.
  EXPECT_EQ(err(h.call("plugin:fs|read_text_file", {{"path", docs + "/note.txt"}})), "forbidden path: " + docs + "/note.txt");

  // A cancelled dialog answers null and adds nothing.
  h.backend->next_pick.reset();
  EXPECT_EQ(h.call("plugin:dialog|open", {{"options", json::object()}})->value, json(nullptr));

  // A picked file: that file only.
  h.backend->next_pick = std::vector<std::string>{docs + "/note.txt"};
  EXPECT_EQ(h.call("plugin:dialog|open", {{"options", {{"title", "Pick"}}}})->value, docs + "/note.txt");
  EXPECT_EQ(h.backend->asked.back().title, "Pick");
  EXPECT_TRUE(h.call("plugin:fs|read_text_file", {{"path", docs + "/note.txt"}}));
  EXPECT_FALSE(h.call("plugin:fs|read_text_file", {{"path", docs + "/sub/deep.txt"}}));

  // A folder, not recursive: its direct children.
  h.backend->next_pick = std::vector<std::string>{docs};
  EXPECT_TRUE(h.call("plugin:dialog|open", {{"options", {{"directory", true}}}}));
  // The folder "sub" is itself a direct child of the picked folder, so it may be listed;
  // "deep.txt" is one level further down and stays closed.
  EXPECT_TRUE(h.call("plugin:fs|read_dir", {{"path", docs + "/sub"}}));
  EXPECT_FALSE(h.call("plugin:fs|read_text_file", {{"path", docs + "/sub/deep.txt"}}));

  // Recursive: everything below.
  h.backend->next_pick = std::vector<std::string>{docs};
  EXPECT_TRUE(h.call("plugin:dialog|open", {{"options", {{"directory", true}, {"recursive", true}}}}));
  EXPECT_TRUE(h.call("plugin:fs|read_text_file", {{"path", docs + "/sub/deep.txt"}}));
  // This file lies beside the picked folder, not below it, so even a recursive pick leaves it out.
  EXPECT_FALSE(h.call("plugin:fs|read_text_file", {{"path", (h.tmp / "other.txt").string()}}));

  // Multiple picks come back as a list; a save pick as one path.
  h.backend->next_pick = std::vector<std::string>{docs + "/note.txt", (h.tmp / "other.txt").string()};
  EXPECT_EQ(h.call("plugin:dialog|open", {{"options", {{"multiple", true}}}})->value.size(), 2u);
  h.backend->next_pick = std::vector<std::string>{docs + "/export.json"};
  // The chosen file does not exist yet, so a save pick has to be accepted without one being there.
  EXPECT_EQ(h.call("plugin:dialog|save", {{"options", json::object()}})->value, docs + "/export.json");
  EXPECT_TRUE(h.call("plugin:fs|write_text_file", {{"path", docs + "/export.json"}, {"data", "{}"}}));

  // Declining is a normal answer: the page receives false, not an error.
  h.backend->next_answer = false;
  EXPECT_EQ(h.call("plugin:dialog|ask", {{"message", "Sure?"}})->value, json(false));
  EXPECT_EQ(err(h.call("plugin:dialog|ask", json::object())), "command plugin:dialog|ask missing required key message");
}

TEST(DesktopPlugins, SmallPluginsAnswerAsTheInterfaceExpects) {
  // The second start argument is a link, which the deep-link plugin has to report as the current
  // one.
  Harness h({"zelk", "zelk://clip?d=start"});
  struct Case {
    std::string cmd;
    json args;
    json expected;
  };
  // Order matters for autostart: it reads false, is enabled, then reads true. Joining "/a", "b"
  // and "../c" gives "/a/c", because ".." cancels "b"; none of these folders has to exist. A null
  // stands for a command that succeeds with nothing to return.
  const std::vector<Case> cases = {
      {"plugin:app|version", json::object(), AppContext{}.version},
      {"plugin:app|name", json::object(), "Zelk"},
      {"plugin:path|resolve_directory", {{"directory", 16}}, h.cache()},
      {"plugin:path|join", {{"paths", {"/a", "b", "../c"}}}, "/a/c"},
      {"plugin:deep-link|get_current", json::object(), json::array({"zelk://clip?d=start"})},
      {"plugin:notification|is_permission_granted", json::object(), true},
      {"plugin:notification|request_permission", json::object(), "granted"},
      {"plugin:autostart|is_enabled", json::object(), false},
      {"plugin:autostart|enable", json::object(), nullptr},
      {"plugin:autostart|is_enabled", json::object(), true},
      {"plugin:window|set_theme", {{"label", "main"}, {"value", nullptr}}, nullptr},
      {"plugin:webview|set_webview_zoom", {{"label", "main"}, {"value", 1.1}}, nullptr},
      {"plugin:opener|open_url", {{"url", "mailto:a@b.c"}}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.cmd, c.args);
    ASSERT_TRUE(r) << c.cmd << ": " << r.error();
    EXPECT_EQ(r->value, c.expected) << c.cmd;
  }
  EXPECT_EQ(h.backend->opened, std::vector<std::string>{"mailto:a@b.c"});

  // These arguments are mostly well formed JSON with a value that is not accepted, such as a
  // directory number with no folder or a theme outside the known names. Here just the refusal
  // counts; two of the exact messages are compared below.
  const std::vector<std::pair<std::string, json>> refused = {
      {"plugin:path|resolve_directory", {{"directory", 99}}},
      {"plugin:webview|set_webview_zoom", {{"value", 0}}},
      {"plugin:window|set_theme", {{"value", "blue"}}},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}},
      {"plugin:event|emit", {{"event", "bad name!"}}},
      {"plugin:window|close", json::object()},
      {"plugin:image|new", json::object()},  // granted, but nothing answers it
  };
  for (const auto& [cmd, args] : refused) EXPECT_FALSE(h.call(cmd, args)) << cmd;
  EXPECT_EQ(err(h.call("plugin:opener|open_url", {{"url", "file:///x"}})), "Not allowed to open url file:///x");
  // The permission set lets this command pass, so the error is about a missing handler and names
  // the command without its plugin prefix.
  EXPECT_EQ(err(h.call("plugin:image|new")), "Command new not found");
  // Still just the mail address from the first table: neither file address got as far as the
  // backend.
  EXPECT_EQ(h.backend->opened.size(), 1u);
}

TEST(DesktopPlugins, EventsReachNativeListenersAndPages) {
  Harness h;
  std::promise<json> got;
  // The listener fulfils a promise, which can be done once, so this event must be emitted a single
  // time in the test.
  h.app->listen("e2e:ping", [&](App&, const json& p) { got.set_value(p); });
  EXPECT_TRUE(h.call("plugin:event|emit", {{"event", "e2e:ping"}, {"payload", {{"n", 1}}}}));
  EXPECT_EQ(got.get_future().get(), (json{{"n", 1}}));
  // The same emit must also have gone out to the page in the window "main", beside the native
  // listener.
  auto sent = h.backend->emitted();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().event, "e2e:ping");
  EXPECT_EQ(sent.back().label, "main");

  // A second start with one link updates get_current through the event.
  h.app->post_main([&] { handle_second_instance(*h.app, {"zelk", "zelk://oauth/callback?code=1"}, "/"); });
  // Polls up to 200 times with 5 ms between, about a second plus the calls themselves, and stops
  // early once the link is there. The check after the loop is what fails if it never came.
  for (int i = 0; i < 200; ++i) {
    auto cur = h.call("plugin:deep-link|get_current");
    if (cur && cur->value == json::array({"zelk://oauth/callback?code=1"})) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(h.call("plugin:deep-link|get_current")->value, json::array({"zelk://oauth/callback?code=1"}));
}

TEST(DesktopPlugins, DroppedFilesReachThePageAsOneEvent) {
  Harness h;
  std::vector<std::string> seen_by_handler;
  std::size_t drops = 0;
  h.app->window_event_handler = [&](App&, const platform::WindowEvent& e) {
    if (e.kind == platform::WindowEvent::Kind::FilesDropped) {
      // Nothing has been emitted at the first drop and one event at the second, so the expected
      // size is 0 and then 1. This fails if the page is told before the handler, or if one drop
      // yields several events.
      EXPECT_EQ(h.backend->emitted().size(), drops++) << "the handler records before the page hears of it";
      if (drops == 1) seen_by_handler = e.paths;
    }
    // Returning false leaves the event unclaimed, and it still goes on to the page.
    return false;
  };
  std::promise<void> done;
  h.app->post_main([&] {
    h.backend->user_drops("main", {"/a/b.txt", "/c d.png"});
    // Set in the same task, after the drop was handled. Once the test thread gets past the wait,
    // the handler and the emit are both finished and their results can be read.
    done.set_value();
  });
  done.get_future().get();
  EXPECT_EQ(seen_by_handler, (std::vector<std::string>{"/a/b.txt", "/c d.png"}));
  auto sent = h.backend->emitted();
  // Two files dropped together make one event with two paths, not an event per file.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, kDragDropEvent);
  EXPECT_EQ(sent[0].payload, (json{{"paths", {"/a/b.txt", "/c d.png"}}}));

  // A platform that tells where the drop landed hands the point on with the paths.
  std::promise<void> placed;
  h.app->post_main([&] {
    h.backend->user_drops("main", {"/e.png"}, platform::DropPosition{120, 48.5});
    placed.set_value();
  });
  placed.get_future().get();
  sent = h.backend->emitted();
  ASSERT_EQ(sent.size(), 2u);
  // The position key appears because this drop carried a point; the payload above had no such key
  // at all, rather than a null one.
  EXPECT_EQ(sent[1].payload, (json{{"paths", {"/e.png"}}, {"position", {{"x", 120.0}, {"y", 48.5}}}}));
}

TEST(DesktopPlugins, OutsideDragOverTheWindowReachesThePageInOrder) {
  Harness h;
  std::vector<platform::WindowEvent::Kind> handled;
  h.app->window_event_handler = [&](App&, const platform::WindowEvent& e) {
    handled.push_back(e.kind);
    return false;
  };
  // Over, away, over again, then let go: the page hears each in that order,
  // the drop with its paths and the drags with nothing.
  std::promise<void> done;
  // All five steps run in one task on the main loop, so nothing else posted there can slip in
  // between and disturb the order.
  h.app->post_main([&] {
    h.backend->user_drags("main", true);
    h.backend->user_drags("main", false);
    h.backend->user_drags("main", true);
    h.backend->user_drops("main", {"/x.txt"});
    // A leave that follows the drop is passed on as well, which is why both expected lists below
    // end with one.
    h.backend->user_drags("main", false);
    done.set_value();
  });
  done.get_future().get();
  using K = platform::WindowEvent::Kind;
  // The handler's list and the page's list are compared separately, so a step lost or swapped on
  // just one of the two ways is noticed.
  EXPECT_EQ(handled, (std::vector<K>{K::DragEntered, K::DragLeft, K::DragEntered, K::FilesDropped, K::DragLeft}));
  auto sent = h.backend->emitted();
  std::vector<std::string> names;
  for (const auto& e : sent) names.push_back(e.event);
  EXPECT_EQ(names, (std::vector<std::string>{std::string(kDragEnterEvent), std::string(kDragLeaveEvent),
                                             std::string(kDragEnterEvent), std::string(kDragDropEvent),
                                             std::string(kDragLeaveEvent)}));
  // The drag events carry an empty object, not null, so a page can look up a key in the payload
  // without a special case.
  for (const auto& e : sent)
    if (e.event != kDragDropEvent) EXPECT_EQ(e.payload, json::object()) << e.event;
}

// The order itself is checked in the harness's spawn hook; the counts here make sure that both
// hooks ran, and ran once.
TEST(DesktopPlugins, RestartReleasesTheInstanceFirst) {
  Harness h;
  EXPECT_TRUE(h.call("plugin:process|restart"));
  EXPECT_EQ(h.released, 1);
  EXPECT_EQ(h.restarts, 1);
}

TEST(Autostart, EntryStartsTheProgramWithOneArgument) {
  zelk::testing::TempDir tmp;
  auto dir = tmp / "autostart";
  // The folder has not been created yet; that counts as "not enabled", not as an error.
  EXPECT_FALSE(*platform::linux_autostart::is_enabled(dir, "zelk"));
  ASSERT_TRUE(platform::linux_autostart::enable(dir, "zelk", "/opt/My Apps/zelk"));
  EXPECT_TRUE(*platform::linux_autostart::is_enabled(dir, "zelk"));
  std::ifstream in(dir / "zelk.desktop");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The quotes keep the space in "My Apps" from splitting the path into two arguments. The line
  // breaks in the searched text make sure that this is the whole line, with nothing after the one
  // argument.
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/zelk\" --autostart\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // Characters the Exec rules treat specially are escaped, so a path cannot
  // add arguments or expand anything.
  ASSERT_TRUE(platform::linux_autostart::enable(dir, "zelk", "/tmp/a\"b$c%d"));
  std::ifstream in2(dir / "zelk.desktop");
  std::string text2((std::istreambuf_iterator<char>(in2)), {});
  // For the path /tmp/a"b$c%d the file holds \\" for the quote, \\$ for the dollar sign and %% for
  // the percent sign. The backslash is doubled because a desktop entry is unescaped twice, first
  // as a string value and then as a quoted argument; a percent sign would otherwise begin a field
  // code.
  EXPECT_NE(text2.find("Exec=\"/tmp/a\\\\\"b\\\\$c%%d\" --autostart"), std::string::npos) << text2;
  // A line break would end the Exec line and let the rest of the path become a key of its own, so
  // such a path is refused outright.
  EXPECT_FALSE(platform::linux_autostart::enable(dir, "zelk", "/tmp/a\nExec=evil"));
  ASSERT_TRUE(platform::linux_autostart::disable(dir, "zelk"));
  EXPECT_FALSE(*platform::linux_autostart::is_enabled(dir, "zelk"));
  EXPECT_TRUE(platform::linux_autostart::disable(dir, "zelk"));  // already gone: fine
}

TEST(DesktopPlugins, RevealShowsOnlyPathsThePageMayName) {
  Harness h;
  fs::create_directories(h.tmp / "library");
  std::ofstream(h.tmp / "library" / "granted.txt") << "x";
  std::ofstream(h.tmp / "library" / "other.txt") << "x";
  std::ofstream(h.tmp / "cache" / "download.zip") << "x";
  // The link sits in the cache but leads to a file that was not granted, so the decision has to
  // follow the target.
  fs::create_symlink(h.tmp / "library" / "other.txt", h.tmp / "cache" / "link");
  const std::string lib = (h.tmp / "library").string();
  // One of the two library files is granted, which shows that a grant covers that path and not its
  // folder.
  h.granted = {lib + "/granted.txt"};

  struct Case {
    std::string name;
    std::string path;
    std::string shown;  // empty: refused with "forbidden path: " and the path
  };
  // There are two ways in: the real location is inside the cache, or the path was granted. A
  // missing file is refused even inside the cache, and a relative name has no base to start from.
  const std::vector<Case> cases = {
      {"in the cache", h.cache() + "/download.zip", h.cache() + "/download.zip"},
      {"granted", lib + "/granted.txt", lib + "/granted.txt"},
      {"not granted", lib + "/other.txt", ""},
      // The same answer as for an existing file: nothing tells them apart.
      {"missing, not granted", lib + "/missing.txt", ""},
      {"missing in the cache", h.cache() + "/missing.zip", ""},
      {"out of the cache by ..", h.cache() + "/../library/other.txt", ""},
      {"out of the cache by a symlink", h.cache() + "/link", ""},
      {"relative", "other.txt", ""},
      {"system file", "/etc/passwd", ""},
  };
  for (const auto& c : cases) {
    // Emptied before each case, so a path shown for an earlier case cannot hide or fake a result.
    h.backend->revealed.clear();
    auto r = h.call("plugin:opener|reveal_item_in_dir", {{"path", c.path}});
    if (c.shown.empty()) {
      // The message repeats the path as the page sent it, not as resolved, so a refused link does
      // not tell where it points.
      EXPECT_EQ(err(r), "forbidden path: " + c.path) << c.name;
      EXPECT_TRUE(h.backend->revealed.empty()) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name << ": " << err(r);
      // The backend must receive the resolved path. The expected one is made canonical too, since
      // the temporary folder may itself be reached through a link.
      EXPECT_EQ(h.backend->revealed, std::vector<std::string>{fs::canonical(c.shown).string()}) << c.name;
    }
  }
}
