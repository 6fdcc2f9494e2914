// The run assembly: state objects in their order, the logging level, the
// context thread's stack, and a data folder that cannot be named.
#include <pthread.h>

#include <gtest/gtest.h>

#include "commands/applock.h"
#include "commands/e2ee_cmds.h"
#include "commands/launch.h"
#include "base/log.h"
#include "commands/app_states.h"
#include "commands/crash_marker.h"
#include "lib/run.h"
#include "lib/setup.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::TestApp;

// These tests start whole apps in the test process and check what assembly leaves behind:
// registered state, log text, a context built on its own thread, and a setup that fails. TestApp
// runs the full start for the simple cases. The last test calls build_app and then setup_app
// itself, because it needs empty paths and wants to see the error that setup returns.
TEST(Run, StateObjectsInTheirOrder) {
  TestApp app;
  auto order = app.app().states().order();
  const std::type_index first_six[] = {typeid(TraySettings), typeid(SharedHttpClient), typeid(E2eeState),
                                       typeid(AppLockState), typeid(DropAllowlist),    typeid(FilesWatch)};
  // Stops the test before the loop below would index past the end of a shorter list.
  ASSERT_GE(order.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(order[i], first_six[i]) << i;
  // The pool is registered by the setup sequence, after them.
  auto pool_at = std::find(order.begin(), order.end(), std::type_index(typeid(DbPool)));
  EXPECT_NE(pool_at, order.end());
  EXPECT_TRUE(app.app().state<TraySettings>()->minimize_to_tray);
  // The state object exists from the start, but it holds no key until one is unlocked, so asking
  // for the key gives this error text.
  EXPECT_EQ(current_data_key(*app.app().state<E2eeState>()).error(), "E2EE chưa mở khoá");
}

TEST(Run, LogsInfoAndAboveOnly) {
  TestApp app;
  logging::debug("desktop_lib", "a debug record");
  logging::write(logging::Level::Trace, "desktop_lib", "a trace record");
  logging::info("desktop_lib", "an info record");
  logging::warn("desktop_lib", "a warn record");
  std::string log = app.log_text();
  EXPECT_EQ(log.find("a debug record"), std::string::npos);
  EXPECT_EQ(log.find("a trace record"), std::string::npos);
  EXPECT_NE(log.find("an info record"), std::string::npos);
  EXPECT_NE(log.find("a warn record"), std::string::npos);
  EXPECT_EQ(app.log_file().filename(), "Zelk.log");
}

TEST(Run, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  // Filled by the lambda through its reference capture. pthread_getattr_np describes the running
  // thread, so it has to be called inside the builder and not out here.
  std::size_t stack = 0;
  AppContext c = build_context_on_big_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    AppContext ctx;
    ctx.version = "9.9.9";
    return ctx;
  });
  EXPECT_EQ(c.version, "9.9.9");
  // At least, not equal, because the system may give a thread more stack than was asked for.
  EXPECT_GE(stack, kContextThreadStack);
}

TEST(Run, FailingContextBuilderExitsWith101) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The text
  // is matched against the child's stderr.
  EXPECT_EXIT(build_context_on_big_stack([]() -> AppContext { throw std::runtime_error("bad config"); }),
              ::testing::ExitedWithCode(101), "failed during its creation");
}

TEST(Run, DataFolderThatCannotBeNamedFailsSetupWithoutAMarker) {
  RunOptions options;
  options.paths = AppPaths{};  // no folder could be named
  auto app = build_app(std::move(options));
  ASSERT_TRUE(app);
  // The marker path belongs to the process, not to one app, so the test compares before and after
  // instead of expecting it to be empty.
  auto marker_before = crash_marker_path();  // set by an earlier app of this process, if any
  auto ok = setup_app(**app);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), "Failed to get app data dir");
  EXPECT_EQ(crash_marker_path(), marker_before);
  // The launch commands answer the framework's text too.
  std::optional<Reply> answer;
  Invocation inv;
  inv.command = "launch_get_start_hidden";
  // Writes into the local optional, which is checked as soon as invoke returns, so this command
  // has to answer within the call.
  inv.responder = Responder([&](Reply r) { answer = std::move(r); });
  (*app)->invoke(std::move(inv));
  ASSERT_TRUE(answer);
  EXPECT_EQ(zelk::testing::err_text(*answer), "Failed to get app data dir");
}
