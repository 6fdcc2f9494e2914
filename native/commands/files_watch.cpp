/*
 * Turns kernel folder notices into one quiet-time signal per watched root, and answers page by
 * page what a folder holds. Setting the watch list swaps in a new root list and a new watcher,
 * whose callback stamps the root an event belongs to with the current time. A single forwarder
 * thread sleeps until a stamp is old enough, takes that root and posts the event to the main
 * thread. The root list and the stamps are shared between these threads, each under its own mutex.
 * Scanning uses none of this state: its position travels in the cursor.
 */
#include "commands/files_watch.h"
#include "commands/common/module.h"

#include <algorithm>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/encoding.h"
#include "commands/files_drop.h"
#include "commands/grants.h"
#include "commands/common/path_parts.h"
#include "commands/common/unicode_text.h"
#include "base/log.h"
#include "platform/linux/fs_open.h"

namespace zelk {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kLogTarget = "desktop_lib::commands::files_watch";

bool ignored_component(const PathParts& p) {
  return std::any_of(p.names.begin(), p.names.end(), [](const std::string& n) {
    const std::string text = utf8_lossy(n);
    return text.starts_with('.') || text.starts_with("~$");
  });
}

}  // namespace

// No kept root lies inside another, whatever the input order: "/a/b" then "/a" leaves "/a", and
// "/a" then "/a/b" does too. Paths that the guard refuses, that are gone or that are not
// directories are skipped without an error.
std::vector<std::string> normalize_watch_roots(const std::vector<std::string>& paths, DbPool& pool) {
  std::vector<std::string> roots;
  const std::size_t count = std::min(paths.size(), kWatchPathsExamined);
  // Once the limit of kept roots is reached the loop ends, so a parent listed later no longer
  // absorbs its children.
  for (std::size_t i = 0; i < count && roots.size() < kWatchRootsMax; ++i) {
    auto canonical = guard_granted_path(pool, paths[i]);
    if (!canonical) continue;
    struct stat st {};
    if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const PathParts p = split_path(*canonical);
    if (std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return path_starts_with(p, split_path(r)); }))
      continue;
    std::erase_if(roots, [&](const std::string& r) { return path_starts_with(split_path(r), p); });
    roots.push_back(std::move(*canonical));
  }
  return roots;
}

void note_watch_event(FilesWatch::Roots& roots, FilesWatch::Pending& pending, const linux_fs::FolderEvent& event,
                      Clock::time_point now) {
  // Both mutexes are held here, roots first; code that needs both must keep this order or it can
  // deadlock.
  std::lock_guard roots_lock(roots.mutex);
  std::lock_guard pending_lock(pending.mutex);
  bool recorded = false;
  for (const auto& path : event.paths) {
    const PathParts p = split_path(path);
    if (ignored_component(p)) continue;
    auto first = std::find_if(roots.list.begin(), roots.list.end(),
                              [&](const std::string& r) { return path_starts_with(p, split_path(r)); });
    if (first == roots.list.end()) continue;
    auto chosen = first;
    for (auto it = first; it != roots.list.end(); ++it)
      if (it->size() >= chosen->size() && path_starts_with(p, split_path(*it))) chosen = it;
    // A newer event overwrites the stamp and so restarts the quiet period: events at 0 s and 1 s
    // make the root due at 2.5 s, once.
    pending.due[*chosen] = now;
    recorded = true;
  }
  if (recorded) pending.cv.notify_one();
}

std::vector<std::string> take_settled_roots(FilesWatch::Pending& pending) {
  std::unique_lock lock(pending.mutex);
  for (;;) {
    // Tested before the stamps, so roots still waiting when the state stops are not reported.
    if (pending.stopping) return {};
    const auto now = Clock::now();
    std::vector<std::string> settled;
    for (auto it = pending.due.begin(); it != pending.due.end();) {
      if (now - it->second >= kWatchQuiet) {
        settled.push_back(it->first);
        // Removed under the lock, so an event arriving afterwards makes a new entry and leads to
        // another signal.
        it = pending.due.erase(it);
      } else {
        ++it;
      }
    }
    if (!settled.empty()) return settled;
    if (pending.due.empty()) {
      // No predicate is needed: every wake-up, spurious ones too, goes back to the top and checks
      // the state again.
      pending.cv.wait(lock);
    } else {
      // Sleeps until the oldest stamp is due. With stamps at 0 s and 1 s it wakes at 1.5 s for the
      // first root, and the next call waits until 2.5 s for the other.
      auto next = std::min_element(pending.due.begin(), pending.due.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
      pending.cv.wait_until(lock, next->second + kWatchQuiet);
    }
  }
}

namespace {

void forward_watch_events(App* app, std::shared_ptr<FilesWatch::Pending> pending) {
  for (;;) {
    auto roots = take_settled_roots(*pending);
    if (roots.empty()) return;  // stopping
    for (auto& root : roots)
      app->post_main([app, root = utf8_lossy(root)] { app->emit(kWatchChangedEvent, json(root)); });
  }
}

void start_watch_forwarder(App& app, FilesWatch& watch) {
  // Setting the roots again reuses the running thread, since it depends on the pending notes and
  // not on a particular watcher.
  std::call_once(watch.forwarder_once, [&] { watch.forwarder = std::thread(forward_watch_events, &app, watch.pending); });
}

Reply cmd_files_watch_set(CommandCall& c) {
  ZELK_TRY(paths, c.arg<std::vector<std::string>>("paths"));
  ZELK_TRY(pool, command_pool(c));
  auto watch = c.state<FilesWatch>();
  if (!watch) return fail("FilesWatch chưa sẵn sàng");
  auto roots = normalize_watch_roots(*paths, **pool);

  std::lock_guard watcher_lock(watch->watcher_mutex);
  // The old watcher goes before the list changes, and a failure below leaves none in place.
  watch->watcher.reset();  // from here nothing is watched
  {
    std::lock_guard lock(watch->roots->mutex);
    watch->roots->list = roots;
  }
  json answer = json::array();
  if (roots.empty()) return Answer(std::move(answer));
  start_watch_forwarder(c.app, *watch);
  auto watcher = linux_fs::FolderWatcher::create(
      [r = watch->roots, p = watch->pending](Result<linux_fs::FolderEvent> event) {
        if (event) note_watch_event(*r, *p, *event);
      });
  if (!watcher) return fail(watcher.error());
  for (const auto& root : roots) {
    // A root that cannot be watched does not fail the command; the answer names only those that
    // are watched.
    if (auto s = (*watcher)->watch_recursive(root); !s) {
      logging::warn(kLogTarget, "[files_watch] không theo dõi được thư mục: {}", s.error());
      continue;
    }
    answer.push_back(utf8_lossy(root));
  }
  watch->watcher = std::move(*watcher);
  return Answer(std::move(answer));
}

// The page cursor as the page carries it: base64 of the folder's bytes, a
// zero byte, and the name's bytes (a path holds no zero byte, and neither
// part need be UTF-8).
std::string encode_cursor(const WalkCursor& c) {
  std::string raw = c.folder;
  raw.push_back('\0');
  raw += c.name;
  return encoding::base64_encode(raw);
}

Result<WalkCursor> decode_cursor(std::string_view text) {
  auto raw = encoding::base64_decode(text);
  if (!raw) return fail("invalid_cursor");
  const std::string bytes(raw->begin(), raw->end());
  const auto zero = bytes.find('\0');
  // An empty folder part is refused, an empty name is not. The split is at the first zero byte.
  if (zero == std::string::npos || zero == 0) return fail("invalid_cursor");
  return WalkCursor{bytes.substr(0, zero), bytes.substr(zero + 1)};
}

// {path, after?} → one page of the linked folder's listing (the root first on
// the first page), with `next`, the cursor of the following page, or null
// once the folder is listed whole. A cursor of another folder is refused.
Reply cmd_files_watch_scan(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(after_text, c.opt<std::string>("after"));
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(canonical, guard_granted_path(**pool, *path));
  std::optional<WalkCursor> after;
  if (*after_text) {
    ZELK_TRY(cursor, decode_cursor(**after_text));
    const std::string& root = *canonical;
    // The added slash keeps a cursor in "/a/bc" from passing for root "/a/b"; "/" already ends in
    // one, and "//" would match no ordinary path.
    if (cursor->folder != root && !cursor->folder.starts_with(root == "/" ? root : root + "/")) return fail("invalid_cursor");
    after = std::move(*cursor);
  }
  const auto own = own_dirs_of(**pool);
  return c.app.blocking().run([&]() -> Reply {
    struct stat st {};
    // Checked for every page, as the folder may have been removed or replaced since the previous
    // one.
    if (::stat(canonical->c_str(), &st) != 0) return fail(linux_fs::os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return fail("not_a_directory");
    DropScanResult r;
    if (!after) r.entries.push_back(make_dropped_entry(*canonical, std::nullopt, st));
    walk_dir_page(*canonical, r, after, kWatchScanPage, own);
    auto out = to_json(r);
    out["next"] = r.next ? json(encode_cursor(*r.next)) : json(nullptr);
    return Answer::ordered(out);
  });
}

}  // namespace

const Module& files_watch_module() {
  static const Module module{
      "files_watch",
      {
        {"files_watch_set", RunMode::Task, cmd_files_watch_set},
        {"files_watch_scan", RunMode::Task, cmd_files_watch_scan},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
