// The reminder log, one pass (log, show, announce) and the loop that runs
// the passes.
#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "commands/reminders/reminders.h"
#include "framework/app.h"
#include "base/log.h"
#include "base/db_pool.h"
#include "base/sqlite.h"
#include "framework/notifier.h"

namespace zelk {

namespace {
constexpr std::string_view kTarget = "desktop_lib::commands::notify";
}

// An instant 1.5 s after the epoch gives "1970-01-01T00:00:01.500+00:00".
std::string rfc3339_utc(Instant t) {
  using namespace std::chrono;
  // Rounds down, not towards zero, so the fraction stays non-negative for instants before 1970
  // too.
  auto secs = floor<seconds>(t);
  auto frac = (t - secs).count();
  std::string out = date::format("%Y-%m-%dT%H:%M:%S", secs);
  if (frac != 0) {
    std::string digits = fmt::format("{:09d}", frac);
    // Keeps the shortest of 3, 6 or 9 digits that loses nothing: 120000000 ns gives ".120", 1000
    // ns gives ".000001" and 1500 ns gives ".000001500".
    std::size_t keep = digits.ends_with("000000") ? 3 : digits.ends_with("000") ? 6 : 9;
    out += "." + digits.substr(0, keep);
  }
  return out + "+00:00";
}

// Opens no transaction of its own, so when a key fails, those before it may already be logged.
Status record_sent_reminders(sqlite3* db, const std::vector<std::string>& keys, Instant now) {
  const std::string sent = rfc3339_utc(now);
  for (const auto& k : keys) {
    ZELK_TRY(st, sql::Statement::prepare(db, "INSERT OR IGNORE INTO reminder_log (key, sent_at) VALUES (?1, ?2)"));
    if (auto b = st->bind_text(1, k); !b) return b;
    if (auto b = st->bind_text(2, sent); !b) return b;
    if (auto r = st->run(); !r) return r;
  }
  ZELK_TRY(st, sql::Statement::prepare(db, "DELETE FROM reminder_log WHERE sent_at < ?1"));
  // 3888000 s is 45 days. Comparing as text works because the times are all UTC in one layout, and
  // "+" sorts before both "." and the digits, so a shorter fraction sorts first.
  if (auto b = st->bind_text(1, rfc3339_utc(now - std::chrono::seconds(3888000))); !b) return b;
  return st->run();
}

// A failed query counts as not sent.
bool reminder_already_sent(sqlite3* db, std::string_view key) {
  auto st = sql::Statement::prepare(db, "SELECT 1 FROM reminder_log WHERE key = ?1");
  if (!st || !st->bind_text(1, key)) return false;
  auto row = st->step();
  return row && *row;
}

ReminderItem locked_reminder_text(const ReminderConfig& config) {
  if (config.locale == "en") return {.title = "⏰ Reminder", .body = "Something is due. Unlock Zelk to see it."};
  return {.title = "⏰ Lời nhắc", .body = "Có việc đến hạn. Mở khoá Zelk để xem."};
}

// Without a pool or a free connection the pass is skipped silently, and the loop tries again after
// its next wait. One reading of the clock serves both the collection and the log.
void reminder_tick(App& app, const ReminderClock& clock) {
  auto pool = app.state<DbPool>();
  if (!pool) return;
  auto conn = pool->get();
  if (!conn) return;
  // This raw handle is valid only while conn lives, so conn is held to the end of the pass.
  sqlite3* db = conn->get();
  const ReminderConfig config = load_reminder_config(db);
  const Instant now = clock.now();
  auto items = collect_due_reminders(db, config, now, clock.zone());
  auto notifier = app.state<platform::Notifier>();
  auto counter = app.state<NotificationCounter>();
  auto privacy = app.state<ReminderPrivacy>();
  for (const auto& item : items) {
    // Logged first: a reminder is shown once, even if showing fails.
    if (auto r = record_sent_reminders(db, item.keys, now); !r) {
      logging::warn(kTarget, "[Reminders] Không ghi được log: {}", r.error());
      continue;
    }
    const int id = counter ? counter->take() : 0;
    // Read for each item: the user may lock or unlock during a pass.
    const bool hide = privacy && privacy->screen_locked.load();
    const ReminderItem text = hide ? locked_reminder_text(config) : item;
    Status shown = notifier ? notifier->show(id, text.title, text.body) : Status(fail("no notification service"));
    if (!shown) logging::warn(kTarget, "[Reminders] Gửi thông báo lỗi: {}", shown.error());
    // The page gets the whole reminder: its in-app notice sits behind the lock.
    app.emit_ordered("reminder:fired", to_json(item));
  }
}

// The thread starts in the body, once the members it uses are built. The app is held by reference
// and must outlive the scheduler.
ReminderScheduler::ReminderScheduler(App& app, ReminderClock clock, Wait wait)
    : app_(app), clock_(std::move(clock)), wait_(std::move(wait)) {
  thread_ = std::thread([this] {
    if (!sleep_for(std::chrono::seconds(20))) return;
    for (;;) {
      // An exception that left the thread's function would end the whole process; caught here, it
      // costs only this pass.
      try {
        reminder_tick(app_, clock_);
      } catch (const std::exception& e) {
        logging::error(kTarget, "[Reminders] pass failed: {}", e.what());
      }
      if (!sleep_for(std::chrono::seconds(30))) return;
    }
  });
}

// An injected wait knows nothing of stop_, so the flag is checked after it returns.
bool ReminderScheduler::sleep_for(std::chrono::milliseconds d) {
  if (wait_) {
    if (!wait_(d)) return false;
    std::lock_guard lock(mutex_);
    return !stop_;
  }
  std::unique_lock lock(mutex_);
  // wait_for answers the predicate's value: false after a full wait, true on a stop, even one
  // requested before the wait began.
  return !cv_.wait_for(lock, d, [this] { return stop_; });
}

// The lock is released before the join because the thread needs mutex_ to see stop_. A pass
// already running is finished first, so destruction can take that long.
ReminderScheduler::~ReminderScheduler() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zelk
