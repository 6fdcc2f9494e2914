// File dialogs answered from a test's queue: answers taken in order and
// removed, "cancel", an empty queue showing the real dialog, and a queue
// that cannot be read answering as cancelled without losing the line.
#ifdef ZELK_TEST_HOOKS
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/scripted_dialogs.h"
#include "tests/support/plugin_packages.h"
#include "tests/support/test_app.h"

using namespace zelk;
using namespace zelk::platform;
using zelk::testing::read_file;
using zelk::testing::TempDir;
using zelk::testing::write_file;

namespace {

// The tests run scripted_file_dialog against a queue file with one JSON answer per line and a log
// file, both in a temporary folder. Through ask, two callbacks write into one Asked: the first
// collects the answer, the second stands in for the real dialog and returns a fixed path. The
// tests then compare the answers, the number of real dialogs, the text left in the queue and the
// log records. Results are read straight after each ask, so a dialog has to be answered within the
// call.
struct Asked {
  // Stays 0 when the queue alone decided the outcome, which tells a scripted cancel from a dialog
  // that was really shown.
  int real_shown = 0;
  // One entry per answered ask. A cancelled dialog is also an entry, holding nullopt, so the size
  // counts answers and not picked files.
  std::vector<ScriptedAnswer> answers;
};

void ask(const ScriptedDialogFiles& files, Asked& asked, const FileDialogOptions& o = {}) {
  scripted_file_dialog(
      files, "main", o, [&asked](ScriptedAnswer a) { asked.answers.push_back(std::move(a)); },
      [&asked](std::string_view, const FileDialogOptions&, FileDialogDone done) {
        ++asked.real_shown;
        done(std::vector<std::string>{"/from/the/real/dialog"});
      });
}

// Parses one record per line. Text that is not JSON throws and so fails the test, and an empty log
// gives an empty vector.
std::vector<nlohmann::json> log_lines(const std::filesystem::path& log) {
  std::vector<nlohmann::json> out;
  std::string text = read_file(log);
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

}  // namespace

TEST(ScriptedDialogs, AnswersAreTakenInOrderThenTheRealDialogShows) {
  TempDir dir;
  ScriptedDialogFiles files{dir / "answers", dir / "answers.log"};
  // The queue mixes its edge cases on purpose: a list of two paths, a blank line, a cancel ending
  // in CRLF and a list of one path.
  write_file(files.answers, "[\"/a/one.txt\", \"/a/two.txt\"]\n\n\"cancel\"\r\n[\"/b/out.csv\"]\n");
  Asked asked;
  ask(files, asked);
  // Taking an answer removes its own line and line break only. The blank line after it is still
  // there and is skipped by the next ask.
  EXPECT_EQ(read_file(files.answers), "\n\"cancel\"\r\n[\"/b/out.csv\"]\n");
  ask(files, asked);
  ask(files, asked);
  EXPECT_EQ(read_file(files.answers), "");
  ask(files, asked);
  ASSERT_EQ(asked.answers.size(), 4u);
  EXPECT_EQ(asked.answers[0], (std::vector<std::string>{"/a/one.txt", "/a/two.txt"}));
  EXPECT_EQ(asked.answers[1], std::nullopt);
  EXPECT_EQ(asked.answers[2], (std::vector<std::string>{"/b/out.csv"}));
  EXPECT_EQ(asked.answers[3], (std::vector<std::string>{"/from/the/real/dialog"}));
  EXPECT_EQ(asked.real_shown, 1);
  auto log = log_lines(files.log);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1]["answer"], "cancel");
  EXPECT_EQ(log[2]["answer"], nlohmann::json::array({"/b/out.csv"}));
  EXPECT_EQ(log[3]["answer"], "shown");
}

TEST(ScriptedDialogs, NoQueueFileShowsTheRealDialog) {
  TempDir dir;
  ScriptedDialogFiles files{dir / "missing", dir / "missing.log"};
  Asked asked;
  ask(files, asked);
  EXPECT_EQ(asked.real_shown, 1);
  // Asking must not create the queue file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(files.answers));
}

TEST(ScriptedDialogs, TheLogTellsWhatWasAsked) {
  TempDir dir;
  ScriptedDialogFiles files{dir / "answers", dir / "answers.log"};
  write_file(files.answers, "[\"/x/tasks.csv\"]\n[\"/x\"]\n");
  Asked asked;
  FileDialogOptions save{.kind = FileDialogOptions::Kind::Save, .title = "Export tasks", .default_path = "tasks.csv"};
  // Kind is left at its default, which the log reports as "open" below.
  FileDialogOptions folder{.title = "Pick a folder", .multiple = true, .directory = true};
  ask(files, asked, save);
  ask(files, asked, folder);
  auto log = log_lines(files.log);
  ASSERT_EQ(log.size(), 2u);
  // Compares the whole object, so an added, missing or renamed field fails here too.
  EXPECT_EQ(log[0], (nlohmann::json{{"kind", "save"},
                                    {"title", "Export tasks"},
                                    {"defaultPath", "tasks.csv"},
                                    {"multiple", false},
                                    {"directory", false},
                                    {"answer", {"/x/tasks.csv"}}}));
  EXPECT_EQ(log[1]["kind"], "open");
  // A default path that was not given is logged as null, not as an empty string.
  EXPECT_EQ(log[1]["defaultPath"], nullptr);
  EXPECT_EQ(log[1]["multiple"], true);
  EXPECT_EQ(log[1]["directory"], true);
}

TEST(ScriptedDialogs, AnUnreadableAnswerIsAnErrorAndStaysQueued) {
  const std::vector<std::string> malformed = {
      "[\"/a\"",           // cut short
      "\"/a/one.txt\"",    // a bare path, not a list
      "[\"/a\", 3]",       // not every item a path
      "[\"\"]",            // an empty path
      "{\"paths\": []}",   // another shape
      "cancelled",         // not JSON
  };
  for (const auto& line : malformed) {
    SCOPED_TRACE(line);
    TempDir dir;
    ScriptedDialogFiles files{dir / "answers", dir / "answers.log"};
    write_file(files.answers, line + "\n[\"/b\"]\n");
    // This direct call shows the error itself. It leaves the line in place, so the ask below meets
    // the same line again.
    auto taken = take_scripted_answer(files.answers);
    ASSERT_FALSE(taken.has_value());
    EXPECT_NE(taken.error().find(line), std::string::npos) << taken.error();
    Asked asked;
    ask(files, asked);
    ASSERT_EQ(asked.answers.size(), 1u);
    EXPECT_EQ(asked.answers[0], std::nullopt);
    // A broken line must not fall back to the real dialog, which would leave an unattended run
    // waiting.
    EXPECT_EQ(asked.real_shown, 0);
    EXPECT_TRUE(log_lines(files.log)[0]["answer"].contains("error"));
    // Both lines remain, so the valid second answer was not used in place of the broken first one.
    EXPECT_EQ(read_file(files.answers), line + "\n[\"/b\"]\n");
  }
}
#endif
