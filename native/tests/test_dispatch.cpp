// The command dispatcher: exact byte-for-byte matching, run modes, and the
// framework's texts for unknown names and argument errors.
#include <thread>

#include <gtest/gtest.h>

#include "framework/command.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::TestApp;

namespace {

// The reply names the thread the handler ran on, so a test can tell a run mode from the value it
// gets back.
Reply where_am_i(CommandCall& c) { return json(c.app.backend().is_loop_thread() ? "loop" : "elsewhere"); }
// The duplicate-name test registers this handler twice and never dispatches it.
Reply echo_text(CommandCall& c) {
  ZELK_TRY(t, c.arg<std::string>("text"));
  return json(*t);
}

// Dispatches on the loop thread against the caller's table, then blocks until the responder has
// answered. `answer` and `handled` are captured by reference, so this relies on on_loop returning
// only after its lambda has run. Must not be called from the loop thread, which a Main command
// needs to produce its answer.
Reply call_table(TestApp& app, const CommandTable& table, const std::string& name, json args, bool* handled) {
  std::promise<Reply> answer;
  app.on_loop([&] {
    Invocation inv;
    inv.command = name;
    inv.args = std::move(args);
    inv.responder = Responder([&answer](Reply r) { answer.set_value(std::move(r)); });
    *handled = dispatch_command(app.app(), inv, table);
    // Without this answer an unmatched name would leave the future below waiting forever.
    if (!*handled) inv.responder.reject("not handled");
  });
  return answer.get_future().get();
}

}  // namespace

TEST(Dispatch, MatchesWholeNamesByteForByte) {
  TestApp app;
  CommandTable table;
  table.add({"db_query", RunMode::Task, where_am_i});
  table.add({"sync_command", RunMode::Main, where_am_i});
  table.add({"blocking_cmd", RunMode::Blocking, where_am_i});
  // The longest length registration accepts; the 28-byte case below appends one character to it
  // and must miss.
  table.add({"abcdefghijklmnopqrstuvwxyz0", RunMode::Main, where_am_i});  // 27 bytes
  struct Case {
    std::string name;
    std::optional<std::string> runs_on;  // none: not handled
  };
  // The misses differ from a registered name by letter case, a space at either end, or one byte
  // more or less. The NUL case passes its length of 9, because a plain C string would stop at the
  // NUL and equal "db_query".
  const Case cases[] = {
      {"db_query", "elsewhere"},
      {"sync_command", "loop"},
      {"blocking_cmd", "elsewhere"},
      {"abcdefghijklmnopqrstuvwxyz0", "loop"},
      {"DB_QUERY", std::nullopt},
      {"db_query ", std::nullopt},
      {" db_query", std::nullopt},
      {"db_quer", std::nullopt},
      {"db_queryx", std::nullopt},
      {std::string("db_query\0", 9), std::nullopt},
      {"", std::nullopt},
      {"abcdefghijklmnopqrstuvwxyz01", std::nullopt},
  };
  for (const auto& c : cases) {
    bool handled = false;
    auto reply = call_table(app, table, c.name, json::object(), &handled);
    EXPECT_EQ(handled, c.runs_on.has_value()) << c.name;
    if (c.runs_on) {
      EXPECT_EQ(zelk::testing::ok_value(reply), json(*c.runs_on)) << c.name;
    }
  }
}

TEST(Dispatch, FrameworkTextsThroughTheRealTable) {
  TestApp app;
  struct Case {
    std::string cmd;
    json args;
    std::string error;
  };
  // The unknown name is echoed as sent, trailing space included, but a plugin call is reported by
  // the part after the bar. A misspelt key counts as a missing one, and neither 1 nor "true" is
  // converted to a boolean.
  const Case cases[] = {
      {"no_such_command", json::object(), "Command no_such_command not found"},
      {"Launch_get_start_hidden", json::object(), "Command Launch_get_start_hidden not found"},
      {"launch_get_start_hidden ", json::object(), "Command launch_get_start_hidden  not found"},
      {"x", json::object(), "Command x not found"},
      {"plugin:nothing|cmd", json::object(), "Command cmd not found"},
      {"set_minimize_to_tray", json::object(), "command set_minimize_to_tray missing required key val"},
      {"set_minimize_to_tray", {{"value", true}}, "command set_minimize_to_tray missing required key val"},
      {"set_minimize_to_tray", {{"val", 1}},
       "invalid args `val` for command `set_minimize_to_tray`: invalid type: integer `1`, expected a boolean"},
      {"set_minimize_to_tray", {{"val", "true"}},
       "invalid args `val` for command `set_minimize_to_tray`: invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(zelk::testing::err_text(app.call(c.cmd, c.args)), c.error) << c.cmd;
}

TEST(Dispatch, TaskCommandsRunConcurrently) {
  TestApp app;
  // Static storage lets the handler below use both counters without capturing them.
  static std::atomic<int> inside{0};
  static std::atomic<int> peak{0};
  CommandTable table;
  table.add({"slow_task_cmd", RunMode::Task, [](CommandCall&) -> Reply {
               int now = ++inside;
               // Raises the peak to `now` unless it is already as high. A failed exchange reloads
               // p, so the condition is tested again against the newer peak: with two overlapping
               // calls it goes from 0 to 1 to 2.
               for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
               }
               // Holds the first command inside long enough for the second to enter; run one after
               // the other, they would leave the peak at 1.
               std::this_thread::sleep_for(std::chrono::milliseconds(100));
               --inside;
               return json(nullptr);
             }});
  std::vector<std::future<Reply>> answers;
  std::vector<std::shared_ptr<std::promise<Reply>>> promises;
  app.on_loop([&] {
    for (int i = 0; i < 2; ++i) {
      // Shared with the responder, so the promise outlives this loop iteration and is still there
      // when the command answers.
      auto p = std::make_shared<std::promise<Reply>>();
      answers.push_back(p->get_future());
      Invocation inv;
      inv.command = "slow_task_cmd";
      inv.responder = Responder([p](Reply r) { p->set_value(std::move(r)); });
      dispatch_command(app.app(), inv, table);
    }
  });
  // Waiting for both answers first means the peak is final when it is read.
  for (auto& a : answers) EXPECT_TRUE(a.get());
  EXPECT_EQ(peak.load(), 2);
}

TEST(Dispatch, BadNamesAreRefusedAtRegistration) {
  // One name on each side of the limits: 5 bytes and 28 bytes.
  const char* bad[] = {"short", "abcdefghijklmnopqrstuvwxyz01"};
  for (const char* name : bad) {
    // A refused registration ends the process, so the statement runs in a death test's child
    // process and the exit code and message are checked from outside.
    EXPECT_EXIT(
        {
          CommandTable t;
          t.add({name, RunMode::Main, where_am_i});
        },
        ::testing::ExitedWithCode(101), "must be 8 to 27 bytes")
        << name;
  }
  EXPECT_EXIT(
      {
        CommandTable t;
        t.add({"echo_text", RunMode::Main, echo_text});
        t.add({"echo_text", RunMode::Main, echo_text});
      },
      ::testing::ExitedWithCode(101), "registered twice");
}
