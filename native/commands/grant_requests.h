// Grants the user makes in a dialog: the two confirmation requests (plain,
// and naming the asking plugin) and the file or folder picker. Dialogs are
// shown one at a time on the event loop while the command waits on a
// blocking-pool thread; no pooled connection is held while one is open.
#pragma once
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "framework/app.h"
#include "framework/command.h"
#include "framework/backend.h"

namespace zelk {

inline constexpr std::size_t kGrantReasonChars = 200;
inline constexpr std::size_t kPluginNameChars = 80;

// Removes control characters (U+0000..U+001F, U+007F..U+009F), format and
// bidirectional characters (category Cf: U+200B..U+200F, U+202A..U+202E,
// U+2066..U+2069 …) and line and paragraph separators, then keeps at most
// `limit` characters (Unicode scalar values; removed ones do not count).
std::string clean_display_text(std::string_view text, std::size_t limit);
std::string clip_grant_reason(const std::optional<std::string>& reason);

// A path or id as a dialog shows it: a backslash doubled, and every control,
// format, bidirectional or separator character written as \u{XXXX}, so a
// name holding a line feed or a right-to-left override cannot fake lines or
// reorder what the user reads.
std::string escape_display_path(std::string_view text);

// The registry's name of the plugin, cleaned and cut to 80 characters, or
// the id when there is no usable name.
std::string plugin_display_name(sqlite3* db, std::string_view plugin_id);

std::string build_grant_message(std::string_view kind_word, std::string_view path_text, std::string_view reason);
std::string build_plugin_grant_message(std::string_view display_name, std::string_view plugin_id, std::string_view kind_word,
                                       std::string_view path_text, std::string_view reason);

// Grant dialogs waiting for their turn; touched only on the event-loop thread.
struct GrantDialogQueue {
  std::deque<std::function<void(std::function<void()> closed)>> waiting;
  bool showing = false;
};

// Shows the two-button warning ("Cho phép" / "Từ chối", the latter the
// default; closing counts as "Từ chối") after any grant dialog before it has
// closed, and waits for the answer. Called off the event-loop thread.
bool confirm_grant_dialog(App& app, std::string title, std::string message);

struct PickFilter {
  std::string name;
  std::vector<std::string> extensions;
};
// One element of `filters`: an object {name, extensions} or a two-element
// array [name, extensions]. Errors are the reader's texts.
Result<PickFilter> read_pick_filter(const json& value);

// The open dialog for files or folders; the picked paths in the picker's
// order, empty on cancel.
std::vector<std::string> run_path_picker(App& app, std::optional<std::string> title, std::vector<PickFilter> filters,
                                         bool directory, bool multiple);

}  // namespace zelk
