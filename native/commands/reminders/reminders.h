// Reminders: the settings, the collection of due reminders from the
// calendar, tasks, contacts and journal tables, the log that makes each one
// show once, the pass that logs, shows and announces them, and the
// scheduler that runs a pass 20 s after start and 30 s after each pass.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "base/result.h"

namespace date {
class time_zone;
}

namespace zelk {

class App;

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// --- settings -----------------------------------------------------------------------------

struct ReminderConfig {
  bool enabled = true;
  std::int64_t event_lead_minutes = 15;
  std::string task_time = "09:00";
  std::string locale = "vi";
  bool operator==(const ReminderConfig&) const = default;
};

// Reads a config from JSON (an object, or an array in field order); the
// error is the reason the argument texts carry ("missing field `taskTime`").
Result<ReminderConfig> reminder_config_from_json(const nlohmann::json& v);
// The compact stored form, members in field order.
std::string reminder_config_text(const ReminderConfig& c);
ReminderConfig normalize_reminder_config(ReminderConfig c);
// The stored settings, normalised; the defaults when none can be read.
ReminderConfig load_reminder_config(sqlite3* db);
Status save_reminder_config(sqlite3* db, const ReminderConfig& c);

// "%H:%M" as every reminder rule reads it: one or two digits of hours (0 to
// 23), ":", one or two digits of minutes (0 to 59), nothing more. Answers the
// minutes since midnight.
std::optional<int> read_hour_minute(std::string_view text);

// --- the collection -----------------------------------------------------------------------

struct ReminderItem {
  std::vector<std::string> keys;
  std::string title;
  std::string body;
  std::string route;
  std::string kind;
  bool operator==(const ReminderItem&) const = default;
};
// {"kind", "title", "body", "route"} in this order (the keys are not sent).
nlohmann::ordered_json to_json(const ReminderItem& item);

// The local zone of the pass: TZ when it names a zone, else the system's.
const date::time_zone* local_zone();

// The due reminders not yet logged, in order: events, timed tasks, the task
// digest, birthdays, the journal prompt. Reads only; never fails.
std::vector<ReminderItem> collect_due_reminders(sqlite3* db, const ReminderConfig& config, Instant now,
                                                const date::time_zone* zone);

bool table_exists(sqlite3* db, std::string_view name);
// Trimmed; more than `max` characters keep the first `max` and "…".
std::string truncate_title(std::string_view text, std::size_t max);

// --- the log and the pass -----------------------------------------------------------------

// RFC 3339 in UTC with "+00:00", fractions only when not zero.
std::string rfc3339_utc(Instant t);
Status record_sent_reminders(sqlite3* db, const std::vector<std::string>& keys, Instant now);
bool reminder_already_sent(sqlite3* db, std::string_view key);

// The process-wide notification counter, shared by the pass and
// send_notification: 1000 first.
struct NotificationCounter {
  std::atomic<std::int32_t> next{1000};
  std::int32_t take() { return next.fetch_add(1, std::memory_order_seq_cst); }
};

// Whether the interface shows its lock screen (the page reports each
// change). While it does, a desktop notification says only that something
// is due: the lock hides what the user keeps, and the desktop's banner lies
// outside it. At start it is what the lock's record says of a lock at start
// (set up, with a PIN, locking at start), until the page says otherwise.
struct ReminderPrivacy {
  std::atomic<bool> screen_locked{false};
};

// The title and body a reminder shows on the desktop while the lock screen
// is up, in the reminder language.
ReminderItem locked_reminder_text(const ReminderConfig& config);

// What a pass needs besides the app: the clock and the zone (tests pass
// their own).
struct ReminderClock {
  std::function<Instant()> now = [] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); };
  std::function<const date::time_zone*()> zone = &local_zone;
};

// One pass: settings, collection, then per item: log, show, emit.
void reminder_tick(App& app, const ReminderClock& clock = {});

// The loop, on a thread of its own: waits 20 s, runs a pass, waits 30 s after
// each pass ends. Stops (and joins) when destroyed.
class ReminderScheduler {
 public:
  // `wait` sleeps for the given time or until `stop` is set; answers false
  // when stopped. Tests pass their own.
  using Wait = std::function<bool(std::chrono::milliseconds)>;
  ReminderScheduler(App& app, ReminderClock clock = {}, Wait wait = {});
  ~ReminderScheduler();
  ReminderScheduler(const ReminderScheduler&) = delete;
  ReminderScheduler& operator=(const ReminderScheduler&) = delete;

 private:
  bool sleep_for(std::chrono::milliseconds d);
  App& app_;
  ReminderClock clock_;
  Wait wait_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zelk
