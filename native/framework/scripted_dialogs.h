// File dialogs answered by a test instead of the user (test-hooks builds
// only). The test queues answers in a file, one JSON value a line: a list of
// paths, or "cancel". Each dialog takes the first line and writes the rest
// back (temporary file and rename); every dialog asked for is appended to a
// log as one JSON line (its kind, title, proposed path and what answered it).
// With no answer queued the real dialog is shown.
#pragma once
#ifdef ZELK_TEST_HOOKS
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/backend.h"

namespace zelk::platform {

struct ScriptedDialogFiles {
  std::filesystem::path answers;
  std::filesystem::path log;
};

// The picked paths, or nullopt for a cancelled dialog.
using ScriptedAnswer = std::optional<std::vector<std::string>>;

// The queue's next answer, taken out of the file; nullopt when no answer is
// queued (no file, or an empty one). A line that is neither a list of paths
// nor "cancel" is an error and stays in the file.
Result<std::optional<ScriptedAnswer>> take_scripted_answer(const std::filesystem::path& answers);

// What a dialog shows the user, less its callback.
using FileDialogShow = std::function<void(std::string_view, const FileDialogOptions&, FileDialogDone)>;

// Answers the dialog from the queue, or shows it with `real` when nothing is
// queued. A queue that cannot be read answers as a cancelled dialog and logs
// the error, so a test sees the fault instead of a dialog nobody closes.
void scripted_file_dialog(const ScriptedDialogFiles& files, std::string_view label, const FileDialogOptions& options,
                          FileDialogDone done, const FileDialogShow& real);

// The files named by ZELK_FILE_DIALOG_ANSWERS (the log beside it, with
// ".log" added); nullopt when it is not set.
std::optional<ScriptedDialogFiles> scripted_dialog_files_from_env();

}  // namespace zelk::platform
#endif
