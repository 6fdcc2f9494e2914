// Confirmation and picker grants: the display cleaning and escaping, the
// message texts, the one-at-a-time dialog queue and the three commands.
#include "commands/grant_requests.h"
#include "commands/common/module.h"

#include <future>

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include "commands/grants.h"
#include "commands/common/unicode_text.h"
#include "base/sqlite.h"

namespace zelk {

namespace {

constexpr std::string_view kAccept = "Cho phép";
constexpr std::string_view kDecline = "Từ chối";
constexpr std::string_view kOpenFailed = "Không mở được đường dẫn";

// Characters that change how a line reads without showing themselves:
// controls, format and bidirectional marks, line and paragraph separators.
bool is_hidden_layout_char(char32_t c) {
  // Tab, newline and carriage return fall in the first range, so they count as hidden too and a
  // text with line breaks cannot add lines of its own to a dialog.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

// The limit counts kept code points, not bytes, and dropped characters use none of it: "a\nbcd"
// with limit 3 gives "abc".
std::string clean_display_text(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < text.size() && kept < limit;) {
    char32_t c = utf8_next(text, pos);
    if (is_hidden_layout_char(c)) continue;
    utf8_append(out, c);
    ++kept;
  }
  return out;
}

// A missing reason and one made only of hidden characters both come out empty, and the message
// builders then leave the reason paragraph out.
std::string clip_grant_reason(const std::optional<std::string>& reason) {
  return reason ? clean_display_text(*reason, kGrantReasonChars) : std::string();
}

std::string escape_display_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = utf8_next(text, pos);
    if (c == U'\\')
      out += "\\\\";
    else if (is_hidden_layout_char(c))
      out += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(c));
    else
      utf8_append(out, c);
  }
  return out;
}

// A failed query, a missing row, a name that is not text and one that is blank after cleaning all
// fall back to the id, so the dialog still says who asks. The id is returned raw;
// build_plugin_grant_message escapes it.
std::string plugin_display_name(sqlite3* db, std::string_view plugin_id) {
  const std::string id(plugin_id);
  auto st = sql::Statement::prepare(db, "SELECT name FROM plugin_registry WHERE id = ?1");
  if (!st || !st->bind_text(1, plugin_id)) return id;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return id;
  std::string name = clean_display_text(st->column_text(0), kPluginNameChars);
  if (trim_unicode_white_space(name).empty()) return id;
  return name;
}

// Both texts go in as they are: the caller passes the path through escape_display_path and the
// reason through clip_grant_reason first.
std::string build_grant_message(std::string_view kind_word, std::string_view path_text, std::string_view reason) {
  std::string m = fmt::format("Một tiện ích muốn đọc {}:\n\n{}\n", kind_word, path_text);
  if (!reason.empty()) m += fmt::format("\nLý do tiện ích đưa ra: {}\n", reason);
  m += "\nChỉ cho phép nếu bạn vừa thao tác với tiện ích này.";
  return m;
}

std::string build_plugin_grant_message(std::string_view display_name, std::string_view plugin_id, std::string_view kind_word,
                                       std::string_view path_text, std::string_view reason) {
  const std::string id = escape_display_path(plugin_id);
  // Equality means plugin_display_name fell back to the id, which is then shown once and escaped.
  // Otherwise the id follows the name: name "Notes" with id "notes-1" gives «Notes» (notes-1). The
  // name is not escaped here, so it must arrive cleaned.
  const std::string label = display_name == plugin_id ? fmt::format("«{}»", id) : fmt::format("«{}» ({})", display_name, id);
  std::string m = fmt::format("Tiện ích {} muốn đọc {}:\n\n{}\n", label, kind_word, path_text);
  if (!reason.empty()) m += fmt::format("\nLý do do tiện ích tự ghi (app không kiểm chứng): \"{}\"\n", reason);
  m += "\nChỉ cho phép nếu bạn vừa thao tác với tiện ích này.";
  return m;
}

// --- the dialog queue ---------------------------------------------------------

namespace {

// Shows the next waiting dialog when none is open (event-loop thread only).
void show_next_grant_dialog(App& app) {
  auto queue = app.state<GrantDialogQueue>();
  if (!queue || queue->showing || queue->waiting.empty()) return;
  // Set before the dialog opens, so a request queued while it is open only joins the waiting list.
  // The flag is cleared solely by the callback handed to show; a show that never calls it would
  // hold up the rest of the queue.
  queue->showing = true;
  auto show = std::move(queue->waiting.front());
  queue->waiting.pop_front();
  show([&app] {
    // The closing callback posts back to the event loop, which keeps queue state on one thread and
    // lets the next dialog open from a new loop task instead of inside the callback of the one
    // that is closing.
    app.post_main([&app] {
      if (auto q = app.state<GrantDialogQueue>()) q->showing = false;
      show_next_grant_dialog(app);
    });
  });
}

// Queues a dialog; `show` opens it and calls its argument once it has closed.
void enqueue_grant_dialog(App& app, std::function<void(std::function<void()>)> show) {
  app.post_main([&app, show = std::move(show)]() mutable {
    auto queue = app.state<GrantDialogQueue>();
    // With no queue registered the dialog opens at once and has nothing to report on closing.
    // Dropping it instead would leave the caller without an answer.
    if (!queue) return show([] {});
    queue->waiting.push_back(std::move(show));
    show_next_grant_dialog(app);
  });
}

}  // namespace

// Blocks the calling thread until the user answers. It must not be called on the event-loop
// thread: the dialog is opened by a task posted there, which could not run while that thread
// waits.
bool confirm_grant_dialog(App& app, std::string title, std::string message) {
  platform::MessageDialogOptions o;
  o.title = std::move(title);
  o.message = std::move(message);
  o.level = platform::MessageDialogOptions::Level::Warning;
  o.buttons = platform::MessageDialogOptions::Buttons::OkCancel;
  o.ok_label = std::string(kAccept);
  o.cancel_label = std::string(kDecline);
  o.owned = false;
  o.default_cancel = true;
  // Shared because std::function needs copyable closures and a promise can only be moved. The
  // backend must report once per dialog, since a second set_value throws.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  enqueue_grant_dialog(app, [&app, o = std::move(o), answer](std::function<void()> closed) {
    app.backend().message_dialog("main", o, [answer, closed = std::move(closed)](bool accepted) {
      // The answer is delivered before the queue moves on, so this caller can continue without
      // waiting for the next dialog.
      answer->set_value(accepted);
      closed();
    });
  });
  return future.get();
}

// Waits like confirm_grant_dialog, with the same ban on the event-loop thread. A cancelled picker
// gives an empty list, just like one whose picks were all filtered out.
std::vector<std::string> run_path_picker(App& app, std::optional<std::string> title, std::vector<PickFilter> filters,
                                         bool directory, bool multiple) {
  platform::FileDialogOptions o;
  o.kind = platform::FileDialogOptions::Kind::Open;
  o.title = title.value_or("");
  o.directory = directory;
  o.multiple = multiple;
  for (auto& f : filters) o.filters.push_back({std::move(f.name), std::move(f.extensions)});
  auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
  auto future = answer->get_future();
  enqueue_grant_dialog(app, [&app, o = std::move(o), answer](std::function<void()> closed) {
    app.backend().file_dialog("main", o, [answer, closed = std::move(closed)](std::optional<std::vector<std::string>> picked) {
      std::vector<std::string> out;
      // Only local file-system paths count.
      if (picked)
        for (auto& p : *picked)
          if (!p.empty() && p[0] == '/') out.push_back(std::move(p));
      answer->set_value(std::move(out));
      closed();
    });
  });
  return future.get();
}

// --- PickFilter ---------------------------------------------------------------

Result<PickFilter> read_pick_filter(const json& value) {
  using Names = ArgType<std::string>;
  using Exts = ArgType<std::vector<std::string>>;
  // Unknown keys in the object are ignored. The name is read before the extensions, so when both
  // are bad the error speaks of the name.
  if (value.is_object()) {
    auto name = value.find("name");
    if (name == value.end()) return fail("missing field `name`");
    ZELK_TRY(n, Names::from(*name));
    auto exts = value.find("extensions");
    if (exts == value.end()) return fail("missing field `extensions`");
    ZELK_TRY(e, Exts::from(*exts));
    return PickFilter{std::move(*n), std::move(*e)};
  }
  // The positional form is [name, extensions]. Elements are converted before the count is judged,
  // so a wrong type is reported ahead of a wrong length: [5] fails on the number, ["Images"] with
  // invalid length 1, and a valid pair plus a third element with invalid length 3.
  if (value.is_array()) {
    const auto count = value.size();
    PickFilter f;
    if (count >= 1) {
      ZELK_TRY(n, Names::from(value[0]));
      f.name = std::move(*n);
    }
    if (count >= 2) {
      ZELK_TRY(e, Exts::from(value[1]));
      f.extensions = std::move(*e);
    }
    if (count < 2) return fail(fmt::format("invalid length {}, expected struct PickFilter with 2 elements", count));
    if (count > 2) return fail(fmt::format("invalid length {}, expected fewer elements in array", count));
    return f;
  }
  return fail(fmt::format("invalid type: {}, expected struct PickFilter", describe_json(value)));
}

// --- commands -----------------------------------------------------------------

namespace {

// "thư mục" for a folder (links followed), "file" otherwise.
std::string_view kind_word(const linux_fs::OpenedPath& opened) {
  // Asks the open descriptor, not the path, so the word describes what was opened even if the path
  // has since come to name something else. A failed stat reads as "file".
  auto st = linux_fs::stat_fd(opened.fd.get());
  return st && S_ISDIR(st->st_mode) ? "thư mục" : "file";
}

Reply cmd_request_path_grant(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(reason, c.opt<std::string>("reason"));
  ZELK_TRY(pool, command_pool(c));
  // From here on opened->path is used for the checks, the message and the stored grant, not the
  // argument as typed.
  ZELK_TRY(opened, open_checked(*path));
  // Refused before the dialog, so the user is never asked about a sensitive path and cannot grant
  // one by accepting.
  if (is_sensitive_path(opened->path, own_dirs_of(**pool))) return fail(std::string(kSensitivePathText));
  {
    ZELK_TRY(conn, (*pool)->get());
    ZELK_TRY(granted, path_is_granted(conn->get(), opened->path));
    if (*granted) return Answer(json(true));
  }  // the connection goes back before the dialog opens
  std::string message = build_grant_message(kind_word(*opened), escape_display_path(opened->path), clip_grant_reason(*reason));
  bool accepted = c.app.blocking().run([&] { return confirm_grant_dialog(c.app, "Cho phép truy cập file?", message); });
  // Declining is an ordinary false answer; errors are kept for requests that could not be carried
  // out.
  if (!accepted) return Answer(json(false));
  ZELK_TRY(conn, (*pool)->get());
  ZELK_CHECK(insert_path_grant(conn->get(), opened->path, "confirm"));
  return Answer(json(true));
}

Reply cmd_request_plugin_path_grant(CommandCall& c) {
  ZELK_TRY(plugin_id, c.arg<std::string>("pluginId"));
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(reason, c.opt<std::string>("reason"));
  ZELK_TRY(pool, command_pool(c));
  auto opened = open_checked(*path);
  // The error of open_checked is replaced by one fixed text, so the reply does not tell the plugin
  // why the path failed to open.
  if (!opened) return fail(std::string(kOpenFailed));
  if (is_sensitive_path(opened->path, own_dirs_of(**pool))) return fail(std::string(kSensitivePathText));
  std::string name;
  {
    ZELK_TRY(conn, (*pool)->get());
    // No grant lookup happens before this dialog, unlike in cmd_request_path_grant: the user is
    // asked even when the path is already granted. The connection is held just for the name and is
    // back in the pool during the wait.
    name = plugin_display_name(conn->get(), *plugin_id);
  }
  std::string message = build_plugin_grant_message(name, *plugin_id, kind_word(*opened), escape_display_path(opened->path),
                                                    clip_grant_reason(*reason));
  bool accepted =
      c.app.blocking().run([&] { return confirm_grant_dialog(c.app, "Cho phép tiện ích truy cập file?", message); });
  if (!accepted) return Answer(json(false));
  ZELK_TRY(conn, (*pool)->get());
  // Looked up again: a grant made while the dialog was open stays as it is.
  ZELK_TRY(granted, path_is_granted(conn->get(), opened->path));
  // When two requests for one path wait in the queue and both are accepted, the second finds the
  // first one's grant here and answers true without writing its own.
  if (*granted) return Answer(json(true));
  ZELK_CHECK(insert_path_grant(conn->get(), opened->path, "plugin-confirm"));
  return Answer(json(true));
}

Reply cmd_pick_and_grant(CommandCall& c) {
  ZELK_TRY(multiple, c.opt<bool>("multiple"));
  ZELK_TRY(directory, c.opt<bool>("directory"));
  ZELK_TRY(title, c.opt<std::string>("title"));
  ZELK_TRY(filters_json, c.opt<json>("filters"));
  std::vector<PickFilter> filters;
  // Absent filters leave the list empty. One malformed entry fails the whole command here, before
  // a picker opens.
  if (*filters_json) {
    const json& list = **filters_json;
    if (!list.is_array())
      return fail(invalid_args_error(c.name, "filters", fmt::format("invalid type: {}, expected a sequence", describe_json(list))));
    for (const auto& item : list) {
      auto f = read_pick_filter(item);
      if (!f) return fail(invalid_args_error(c.name, "filters", f.error()));
      filters.push_back(std::move(*f));
    }
  }
  ZELK_TRY(pool, command_pool(c));
  auto picked = c.app.blocking().run([&] {
    return run_path_picker(c.app, *title, std::move(filters), directory->value_or(false), multiple->value_or(false));
  });
  // Taken after the picker has closed, so no pooled connection is held while the user browses.
  ZELK_TRY(conn, (*pool)->get());
  const auto own = own_dirs_of(**pool);
  json out = json::array();
  for (const auto& p : picked) {
    auto canonical = canonicalize_checked(p);
    // An unusable or sensitive pick is skipped without an error: three picks with one sensitive
    // among them return two paths. A cancelled picker returns an empty array.
    if (!canonical || is_sensitive_path(*canonical, own)) continue;
    ZELK_CHECK(insert_path_grant(conn->get(), *canonical, "picker"));
    // The caller gets the canonical path, the same text the grant was stored under, which can
    // differ from what the picker returned.
    out.push_back(*canonical);
  }
  return Answer(std::move(out));
}

}  // namespace

// The module is built on the first call and lives until the process ends, so the returned
// reference stays valid. Its setup step registers the queue that enqueue_grant_dialog looks up;
// without it dialogs would open at once, with no order among them.
const Module& grant_requests_module() {
  // Grant dialogs wait in the queue for their turn, one open at a time.
  static const Module module{
      "grant_requests",
      {
        {"request_path_grant", RunMode::Task, cmd_request_path_grant},
        {"request_plugin_path_grant", RunMode::Task, cmd_request_plugin_path_grant},
        {"pick_and_grant", RunMode::Task, cmd_pick_and_grant},
      },
      [](AppBuilder& b, const AppContext&) { b.manage(std::make_shared<GrantDialogQueue>()); },
      {}};
  return module;
}

}  // namespace zelk
