/*
 * Answers file dialogs from a queue file and logs how each was answered. `scripted_file_dialog`
 * asks `take_scripted_answer` for the first non-blank line, which is parsed and then removed by
 * rewriting the file. The outcome is logged first; after that either `done` gets the answer or
 * `real` takes over the callback.
 */
#ifdef ZELK_TEST_HOOKS
#include "framework/scripted_dialogs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"

namespace zelk::platform {

namespace {

Result<ScriptedAnswer> parse_answer(std::string_view line) {
  // With exceptions off, malformed JSON yields a discarded value, which is neither string nor
  // array and so ends in the list-or-cancel error below.
  auto j = nlohmann::json::parse(line, nullptr, false);
  // The empty optional means cancelled; a queued `[]` instead gives a present, empty list.
  if (j.is_string() && j.get<std::string>() == "cancel") return ScriptedAnswer{};
  if (!j.is_array()) return fail("queued dialog answer is neither a list of paths nor \"cancel\": " + std::string(line));
  std::vector<std::string> paths;
  for (const auto& p : j) {
    if (!p.is_string() || p.get<std::string>().empty())
      return fail("queued dialog answer holds something other than a path: " + std::string(line));
    paths.push_back(p.get<std::string>());
  }
  return ScriptedAnswer{std::move(paths)};
}

void append_log(const std::filesystem::path& log, const FileDialogOptions& o, const nlohmann::json& answered) {
  nlohmann::json line = {{"kind", o.kind == FileDialogOptions::Kind::Save ? "save" : "open"},
                         {"title", o.title},
                         {"defaultPath", o.default_path ? nlohmann::json(*o.default_path) : nlohmann::json()},
                         {"multiple", o.multiple},
                         {"directory", o.directory},
                         {"answer", answered}};
  std::ofstream out(log, std::ios::binary | std::ios::app);
  out << line.dump() << '\n';
}

}  // namespace

Result<std::optional<ScriptedAnswer>> take_scripted_answer(const std::filesystem::path& answers) {
  std::error_code ec;
  if (!std::filesystem::exists(answers, ec)) return std::optional<ScriptedAnswer>{};
  std::ifstream in(answers, std::ios::binary);
  if (!in) return fail("queued dialog answers unreadable: " + answers.string());
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  // Blank lines are skipped; the first other line is the answer.
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string_view line(all.data() + start, end - start);
    // Lets a queue file with CRLF line ends work, and makes a line holding just `\r` count as
    // blank.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
      start = end + 1;
      continue;
    }
    // Parsing comes before the rewrite, so a bad line returns here with the file untouched and the
    // next dialog meets it again.
    ZELK_TRY(answer, parse_answer(line));
    // Blank lines already passed go too: for `\n"cancel"\n["/a"]\n`, start is 1, end is 9 and the
    // rest is `["/a"]\n`. A last line without a newline leaves an empty file.
    std::string rest = end < all.size() ? all.substr(end + 1) : std::string();
    ZELK_CHECK(write_file_atomic(answers, rest));
    return std::optional<ScriptedAnswer>{std::move(*answer)};
  }
  return std::optional<ScriptedAnswer>{};
}

void scripted_file_dialog(const ScriptedDialogFiles& files, std::string_view label, const FileDialogOptions& options,
                          FileDialogDone done, const FileDialogShow& real) {
  auto taken = take_scripted_answer(files.answers);
  if (!taken) {
    append_log(files.log, options, {{"error", taken.error()}});
    done(std::nullopt);
    return;
  }
  // Three layers: `taken` is false on an error, `*taken` is empty when nothing is queued, and
  // `**taken` is empty for a cancel.
  if (!*taken) {
    append_log(files.log, options, "shown");
    real(label, options, std::move(done));
    return;
  }
  ScriptedAnswer answer = std::move(**taken);
  // Must precede the call to `done`, which moves the paths out of `answer`.
  append_log(files.log, options, answer ? nlohmann::json(*answer) : nlohmann::json("cancel"));
  done(std::move(answer));
}

std::optional<ScriptedDialogFiles> scripted_dialog_files_from_env() {
  const char* v = std::getenv("ZELK_FILE_DIALOG_ANSWERS");
  if (!v || !*v) return std::nullopt;
  std::filesystem::path answers(v);
  auto log = answers;
  // `+=` appends to the name itself, so `q.txt` gives `q.txt.log`; `/=` would make a path below
  // it.
  log += ".log";
  return ScriptedDialogFiles{answers, log};
}

}  // namespace zelk::platform
#endif
