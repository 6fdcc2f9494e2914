// Reminders: the collection across time zones (gaps, overlaps, odd offsets)
// over an in-memory database, the settings, the log, one pass with a fixed
// clock, and the notification commands against a recording service.
#include <cstdio>
#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include "commands/reminders/reminders.h"
#include "commands/applock.h"
#include "commands/core_schema.h"
#include "base/db_pool.h"
#include "base/sqlite.h"
#include "platform/headless/recording_notifier.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::ok_value;

namespace {

// The primary key on app_meta is what lets INSERT OR REPLACE overwrite the stored settings in
// ReminderSettings.
constexpr const char* kCoreTables =
    "CREATE TABLE app_meta (scope TEXT, key TEXT, value TEXT, PRIMARY KEY (scope, key));"
    "CREATE TABLE plugin_settings (plugin_id TEXT, key TEXT, value TEXT);";
// The inserts below give VALUES without a column list, so the number and order of columns here
// must stay in step with them.
constexpr const char* kPluginTables =
    "CREATE TABLE p_com_zelk_calendar__calendar_events (id TEXT, title TEXT, start_at TEXT, all_day INTEGER,"
    "  location TEXT, reminder_minutes INTEGER, rrule TEXT, series_id TEXT, is_deleted INTEGER, deleted_at TEXT);"
    "CREATE TABLE p_com_zelk_tasks__tasks (id TEXT, title TEXT, due_date TEXT, due_time TEXT, reminder_minutes INTEGER,"
    "  status TEXT, deleted_at TEXT, sort_order INTEGER, created_at TEXT);"
    "CREATE TABLE p_com_zelk_contacts__contacts (id TEXT, last_name TEXT, first_name TEXT, company TEXT, email TEXT,"
    "  birthday TEXT, deleted_at TEXT);"
    "CREATE TABLE p_com_zelk_journal__journal_entries (date TEXT, content TEXT, deleted_at TEXT);";

// "YYYY-MM-DDTHH:MM:SS" in UTC (read by hand: date::parse's fraction reader
// trips -Wmaybe-uninitialized under optimisation).
Instant at(const std::string& utc) {
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. The function
  // therefore runs on after a bad string, and the zeros keep the fields defined. Text after the
  // seconds is ignored.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  EXPECT_EQ(std::sscanf(utc.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec), 6) << utc;
  auto day = date::sys_days{date::year{y} / static_cast<unsigned>(mo) / static_cast<unsigned>(d)};
  return Instant{day + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{sec}};
}

// The parts of a due reminder that the collection test compares. The defaulted comparison lets
// whole vectors be checked with one EXPECT_EQ.
struct Shown {
  std::string key, title, body;
  bool operator==(const Shown&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Shown; otherwise a failure would not print readable fields.
std::ostream& operator<<(std::ostream& o, const Shown& s) { return o << "{" << s.key << " | " << s.title << " | " << s.body << "}"; }

}  // namespace

TEST(ReminderCollection, AcrossTimeZones) {
  // One moment in one zone: rows is SQL run before the collection, and an empty expected list
  // means nothing is due. The locale changes the wording, and only the grouped birthday case uses
  // "vi".
  struct Case {
    const char* what;
    const char* zone;
    const char* now;  // UTC
    std::string rows;
    // A grouped item carries several keys, and its first one belongs to the first name in the
    // body: Acme is listed first, so the key names c3.
    std::vector<Shown> expected;  // first key of each item
    const char* locale = "en";
  };
  // An event time without a suffix is local and one ending in Z is UTC. In New York in winter
  // (UTC-5) '10:00:00' is 15:00Z, so with the default lead of 15 minutes it becomes due at 14:45Z
  // and not a second sooner. At 14:58:30Z 90 seconds are left, one whole minute, and the text says
  // "now".
  const char* task = "INSERT INTO p_com_zelk_tasks__tasks VALUES ";
  const char* event = "INSERT INTO p_com_zelk_calendar__calendar_events VALUES ";
  // On 9 March 02:30 does not exist in New York; read with the earlier offset it is 07:30Z, shown
  // as 03:30. On 2 November 01:30 is first 05:30Z, so 06:30:01Z is one second past its hour. Task
  // keys keep the stored time text and end in the lead minutes, 0 for NULL. 09:00 is 02:00Z in Ho
  // Chi Minh City and 19:00Z the day before in Kiritimati. That digest counts five: the done task
  // and yesterday's are left out, but a status of 'deleted' with no deleted_at still counts.
  const Case cases[] = {
      {"a timed event 15 minutes ahead (New York, winter)", "America/New_York", "2025-03-07T14:45:00",
       std::string(event) + "('e1', 'Stand-up', '2025-03-07T10:00:00', 0, 'Room 4', NULL, NULL, NULL, 0, NULL)",
       {{"event:e1:2025-03-07T10:00:00", "📅 Stand-up", "Starts at 10:00 — in 15 min · Room 4"}}},
      {"one second early", "America/New_York", "2025-03-07T14:44:59",
       std::string(event) + "('e1', 'Stand-up', '2025-03-07T10:00:00', 0, NULL, NULL, NULL, NULL, 0, NULL)", {}},
      {"the last minute says now; at the start nothing", "America/New_York", "2025-03-07T14:58:30",
       std::string(event) + "('e1', '', '2025-03-07T10:00:00', 0, NULL, NULL, NULL, NULL, 0, NULL),"
                            "('e2', 'Late', '2025-03-07T14:58:30Z', 0, NULL, NULL, NULL, NULL, 0, NULL)",
       {{"event:e1:2025-03-07T10:00:00", "📅 Event", "Starts at 10:00 — now"}}},
      {"a task in the spring-forward gap is moved forward by the gap", "America/New_York", "2025-03-09T07:30:00",
       std::string(task) + "('t1', 'Gap', '2025-03-09', '2:30', NULL, 'todo', NULL, 1, '')",
       {{"taskat:t1:2025-03-09T2:30:0", "⏰ Gap", "Due at 03:30"}}},
      {"an hour that occurs twice is taken at its first occurrence", "America/New_York", "2025-11-02T05:30:00",
       std::string(task) + "('t1', 'Twice', '2025-11-02T00:00:00.000Z', '01:30', 15, 'todo', NULL, 1, '')",
       {{"taskat:t1:2025-11-02T01:30:15", "⏰ Twice", "Due at 01:30"}}},
      {"the task window ends one hour after the moment", "America/New_York", "2025-11-02T06:30:01",
       std::string(task) + "('t1', 'Twice', '2025-11-02', '01:30', 0, 'todo', NULL, 1, '')", {}},
      {"birthdays with and without a year", "Asia/Ho_Chi_Minh", "2026-05-12T02:00:00",
       "INSERT INTO p_com_zelk_contacts__contacts VALUES ('c1', 'Nguyễn', 'An', '', '', '1990-05-12', NULL),"
       "('c2', '', 'Bình', '', '', '--0512', NULL), ('c3', '', '', 'Acme', '', '2030-05-12', NULL),"
       "('c4', '', '', '', '', '12/05/1990', NULL)",
       {{"birthday:c3:2026-05-12", "🎂 3 sinh nhật hôm nay", "Acme, Nguyễn An (36 tuổi), Bình"}}, "vi"},
      {"no birthday before the task time", "Asia/Ho_Chi_Minh", "2026-05-12T01:59:59",
       "INSERT INTO p_com_zelk_contacts__contacts VALUES ('c1', 'Nguyễn', 'An', '', '', '1990-05-12', NULL)", {}},
      {"29 February on 28 February of a common year", "Asia/Ho_Chi_Minh", "2027-02-28T03:00:00",
       "INSERT INTO p_com_zelk_contacts__contacts VALUES ('c1', '', 'Leap', '', '', '2000-02-29', NULL)",
       {{"birthday:c1:2027-02-28", "🎂 Birthday today", "Leap (27)"}}},
      {"an all-day event at UTC midnight keeps its date (Lord Howe, +11)", "Australia/Lord_Howe", "2025-03-06T22:00:00",
       std::string(event) + "('d1', 'Holiday', '2025-03-07T00:00:00Z', 1, NULL, NULL, NULL, NULL, 0, NULL),"
                            "('d2', 'Tomorrow', '2025-03-08T00:00:00Z', 1, NULL, NULL, NULL, NULL, 0, NULL)",
       {{"event:d1:2025-03-07T00:00:00Z", "📅 Holiday", "Today (all day)"}}},
      {"the digest of a day that began in UTC's yesterday (Kiritimati, +14)", "Pacific/Kiritimati",
       "2025-03-06T19:00:00",
       std::string(task) + "('a', 'One', '2025-03-07', NULL, NULL, 'todo', NULL, 1, ''),"
                           "('b', 'Two', '2025-03-07', '', NULL, 'deleted', NULL, 2, ''),"
                           "('c', 'Three', '2025-03-07', NULL, NULL, 'todo', NULL, 3, ''),"
                           "('d', '', '2025-03-07', NULL, NULL, 'todo', NULL, 4, ''),"
                           "('e', 'Five', '2025-03-07', NULL, NULL, 'done', NULL, 5, ''),"
                           "('f', 'Six', '2025-03-07', NULL, NULL, 'todo', NULL, 6, ''),"
                           "('g', 'Yesterday', '2025-03-06', NULL, NULL, 'todo', NULL, 0, '')",
       {{"task:a:2025-03-07", "✅ 5 tasks due today", "One, Two, Three and 2 more"}}},
      {"the journal prompt at 21:00 local time (Kathmandu, +05:45)", "Asia/Kathmandu", "2025-03-07T15:15:00",
       "INSERT INTO plugin_settings VALUES ('com.zelk.journal', 'reminderEnabled', ' true ');"
       "INSERT INTO p_com_zelk_journal__journal_entries VALUES ('2025-03-07', '   ', NULL)",
       {{"journal:2025-03-07", "📔 Write today's journal", "You haven't written a journal page today."}}},
      {"one second before it", "Asia/Kathmandu", "2025-03-07T15:14:59",
       "INSERT INTO plugin_settings VALUES ('com.zelk.journal', 'reminderEnabled', 'true');", {}},
  };
  // A new database per case keeps the log entries of one case from suppressing reminders in the
  // next.
  for (const auto& c : cases) {
    sqlite3* db = *sql::open(":memory:", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(sql::exec(db, std::string(kCoreTables) + kPluginTables));
    // The log table must exist before collecting, because reminders whose keys are logged are left
    // out.
    ASSERT_TRUE(sql::exec(db, kReminderLogTable));
    ASSERT_TRUE(sql::exec(db, c.rows)) << c.what;
    ReminderConfig config;
    config.locale = c.locale;
    std::vector<Shown> got;
    // Collecting does not log anything itself, which is why the second collection below still
    // returns the items to record. A caller that shows reminders must log them, or the next pass
    // shows them again.
    for (const auto& item : collect_due_reminders(db, config, at(c.now), date::locate_zone(c.zone)))
      got.push_back({item.keys.front(), item.title, item.body});
    EXPECT_EQ(got, c.expected) << c.what;
    // Once logged, the same reminders are not due again.
    for (const auto& item : collect_due_reminders(db, config, at(c.now), date::locate_zone(c.zone)))
      ASSERT_TRUE(record_sent_reminders(db, item.keys, at(c.now)));
    // All of an item's keys were recorded, not just the first. Otherwise the remaining birthdays
    // or tasks of a grouped item would come due again.
    EXPECT_TRUE(collect_due_reminders(db, config, at(c.now), date::locate_zone(c.zone)).empty()) << c.what;
    sqlite3_close_v2(db);
  }
}

// Follows settings from incoming JSON through normalising to the stored text, then checks what is
// loaded when the stored text is missing or unusable.
TEST(ReminderSettings, NormalisedAndRead) {
  struct Case {
    nlohmann::json in;
    std::string stored;  // or the refusal
  };
  // Values out of range are corrected, while missing fields and wrong types are refused. A lead of
  // -5 becomes -1 and 2000 becomes 1440; "25:00" and "07:30:00" fall back to 09:00, yet "7:05" is
  // kept as written. The locale match is case-sensitive, so "EN" becomes "vi", and the unknown
  // field x is dropped. An array is read by position in field order and may leave out the locale.
  // 15.5 is not rounded and "15" is not parsed.
  const Case cases[] = {
      {{{"enabled", true}, {"eventLeadMinutes", -5}, {"taskTime", "07:30"}, {"locale", "en"}},
       R"({"enabled":true,"eventLeadMinutes":-1,"taskTime":"07:30","locale":"en"})"},
      {{{"enabled", false}, {"eventLeadMinutes", 2000}, {"taskTime", "25:00"}, {"locale", "EN"}, {"x", 1}},
       R"({"enabled":false,"eventLeadMinutes":1440,"taskTime":"09:00","locale":"vi"})"},
      {{{"enabled", true}, {"eventLeadMinutes", 0}, {"taskTime", "07:30:00"}},
       R"({"enabled":true,"eventLeadMinutes":0,"taskTime":"09:00","locale":"vi"})"},
      {nlohmann::json::array({true, 1440, "7:05"}), R"({"enabled":true,"eventLeadMinutes":1440,"taskTime":"7:05","locale":"vi"})"},
      {{{"enabled", true}, {"eventLeadMinutes", 15}}, "missing field `taskTime`"},
      {{{"enabled", true}, {"eventLeadMinutes", 15.5}, {"taskTime", "09:00"}}, "invalid type"},
      {{{"enabled", true}, {"eventLeadMinutes", "15"}, {"taskTime", "09:00"}}, "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = reminder_config_from_json(c.in);
    std::string got = r ? reminder_config_text(normalize_reminder_config(*r)) : r.error();
    // Comparing only the leading part lets a refusal such as "invalid type" match whatever detail
    // follows it.
    EXPECT_EQ(got.substr(0, c.stored.size()), c.stored) << c.in.dump();
  }
  sqlite3* db = *sql::open(":memory:", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(sql::exec(db, kCoreTables));
  // With no stored row, loading gives the defaults and not an error.
  EXPECT_EQ(load_reminder_config(db), ReminderConfig{});
  // The first text lacks required fields, the second repeats a key and the third is not JSON. The
  // first two say enabled is false while the default is true, so taking over even part of them
  // would show up as a difference.
  for (const char* stored : {R"({"enabled":false})", R"({"enabled":false,"enabled":false,"eventLeadMinutes":1,"taskTime":"01:00"})",
                             "not json"}) {
    ASSERT_TRUE(sql::exec(db, std::string("INSERT OR REPLACE INTO app_meta VALUES ('reminders', 'config', '") + stored + "')"));
    EXPECT_EQ(load_reminder_config(db), ReminderConfig{}) << stored;
  }
  sqlite3_close_v2(db);
}

// Recording does two jobs: it adds keys that are not there yet, and it removes rows older than 45
// days before the given time.
TEST(ReminderLog, KeysKeepTheirFirstTimeAndOldRowsGo) {
  sqlite3* db = *sql::open(":memory:", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(sql::exec(db, kReminderLogTable));
  const Instant t = at("2025-03-07T10:00:00");
  EXPECT_EQ(rfc3339_utc(t), "2025-03-07T10:00:00+00:00");
  // The fraction is left out when zero and otherwise written with three or six digits, as the
  // value needs.
  EXPECT_EQ(rfc3339_utc(t + std::chrono::milliseconds(250)), "2025-03-07T10:00:00.250+00:00");
  EXPECT_EQ(rfc3339_utc(t + std::chrono::microseconds(1)), "2025-03-07T10:00:00.000001+00:00");
  // 45 days before 7 March 10:00 is 21 January 10:00. The 'edge' row lies exactly there and stays;
  // 'old' is one second older and goes.
  ASSERT_TRUE(sql::exec(db, "INSERT INTO reminder_log VALUES ('old', '2025-01-21T09:59:59+00:00'),"
                            "('edge', '2025-01-21T10:00:00+00:00'), ('a', '2025-03-01T00:00:00+00:00')"));
  // "a" already has a row from 1 March and must keep that time, while "b" and "c" get the time
  // passed in.
  ASSERT_TRUE(record_sent_reminders(db, {"a", "b", "c"}, t));
  auto rows = sql::Statement::prepare(db, "SELECT key, sent_at FROM reminder_log ORDER BY key");
  std::vector<std::string> got;
  while (*rows->step()) got.push_back(rows->column_text(0) + "=" + rows->column_text(1));
  EXPECT_EQ(got, (std::vector<std::string>{"a=2025-03-01T00:00:00+00:00", "b=2025-03-07T10:00:00+00:00",
                                           "c=2025-03-07T10:00:00+00:00", "edge=2025-01-21T10:00:00+00:00"}));
  EXPECT_TRUE(reminder_already_sent(db, "b"));
  EXPECT_FALSE(reminder_already_sent(db, "old"));
  // The statement held by rows is still alive here. sqlite3_close_v2 accepts that and finishes
  // closing once the statement is finalised, where sqlite3_close would return SQLITE_BUSY.
  sqlite3_close_v2(db);
}

// Runs two passes with a fixed clock through a whole app, and checks the three places a reminder
// reaches: the desktop notifier, listeners inside the app, and the page.
TEST(ReminderPass, LogsShowsAndAnnouncesOnce) {
  zelk::testing::TempDir tmp;
  zelk::testing::TestApp app({.data_dir = tmp / "data"});
  {
    // The block ends the life of conn before a command or a pass asks the pool for a connection.
    auto conn = app.app().state<DbPool>()->get();
    ASSERT_TRUE(sql::exec(conn->get(), kPluginTables));
  }
  // The app holds the notifier as its interface; the cast reaches the recording type, whose
  // shown() list the checks read.
  auto notifier = std::dynamic_pointer_cast<platform::RecordingNotifier>(app.app().state<platform::Notifier>());
  ASSERT_TRUE(notifier);
  std::vector<nlohmann::json> fired;
  app.app().listen("reminder:fired", [&](App&, const nlohmann::json& p) { fired.push_back(p); });
  {
    auto conn = app.app().state<DbPool>()->get();
    ASSERT_TRUE(sql::exec(conn->get(), "INSERT INTO p_com_zelk_calendar__calendar_events VALUES ('e1', 'Call', "
                                       "'2025-03-07T10:00:00Z', 0, NULL, NULL, NULL, NULL, 0, NULL)"));
  }
  EXPECT_EQ(ok_value(app.call("send_notification", {{"payload", {{"title", "a"}, {"body", ""}}}})), nullptr);
  // A refused call must not use up a notification id: the reminder that follows gets 1001, right
  // after the 1000 of the first successful call.
  EXPECT_EQ(err_text(app.call("send_notification", {{"payload", {{"title", "a"}}}})),
            "invalid args `payload` for command `send_notification`: missing field `body`");
  ReminderClock clock;
  // 09:50Z is 16:50 in Ho Chi Minh City (+7) and the event starts at 17:00 there, so 10 minutes
  // remain and it falls within the default lead of 15.
  clock.now = [] { return at("2025-03-07T09:50:00"); };
  clock.zone = [] { return date::locate_zone("Asia/Ho_Chi_Minh"); };
  reminder_tick(app.app(), clock);
  reminder_tick(app.app(), clock);  // logged: not again
  // The payload may also be an array, read by position as title and then body.
  EXPECT_EQ(ok_value(app.call("send_notification", {{"payload", nlohmann::json::array({"b", "c"})}})), nullptr);
  // Ids run on across commands and reminders from one sequence starting at 1000. The second pass
  // adds no entry.
  EXPECT_EQ(notifier->shown(), (std::vector<platform::ShownNotification>{
                                   {1000, "a", ""}, {1001, "📅 Call", "Bắt đầu lúc 17:00 — còn 10 phút"}, {1002, "b", "c"}}));
  ASSERT_EQ(fired.size(), 1u);
  // nlohmann::json keeps object keys sorted, so this dump begins with "body". The text sent to the
  // page is compared separately below because it keeps the record's own order.
  EXPECT_EQ(fired[0].dump(), R"({"body":"Bắt đầu lúc 17:00 — còn 10 phút","kind":"event","route":"/calendar","title":"📅 Call"})");
  // The page gets the record's members in their order.
  std::vector<std::string> sent;
  for (const auto& e : app.backend().emitted())
    if (e.event == "reminder:fired") sent.push_back(e.text);
  EXPECT_EQ(sent, std::vector<std::string>{
                      R"({"kind":"event","title":"📅 Call","body":"Bắt đầu lúc 17:00 — còn 10 phút","route":"/calendar"})"});
  EXPECT_EQ(err_text(app.call("test_notification")), "test_notification chỉ khả dụng ở bản debug");

  // Settings through the commands; a disabled pass shows nothing.
  EXPECT_EQ(ok_value(app.call("reminders_get_config")),
            (nlohmann::json{{"enabled", true}, {"eventLeadMinutes", 15}, {"taskTime", "09:00"}, {"locale", "vi"}}));
  // The command normalises before storing: 5000 is read back as 1440, "x" as 09:00, and the
  // missing locale as "vi".
  EXPECT_EQ(ok_value(app.call("reminders_set_config",
                              {{"config", {{"enabled", false}, {"eventLeadMinutes", 5000}, {"taskTime", "x"}}}})),
            nullptr);
  EXPECT_EQ(ok_value(app.call("reminders_get_config")),
            (nlohmann::json{{"enabled", false}, {"eventLeadMinutes", 1440}, {"taskTime", "09:00"}, {"locale", "vi"}}));
  // The command puts the argument and command names in front of the parser's own message.
  EXPECT_EQ(err_text(app.call("reminders_set_config", {{"config", {{"enabled", true}}}})),
            "invalid args `config` for command `reminders_set_config`: missing field `eventLeadMinutes`");
}

// While the lock screen is up the desktop banner names nothing, in the
// reminder language; the page still gets the whole reminder for its notice,
// and once unlocked the next reminder shows its title again.
// A lock that shows its screen at start hides the titles from the first
// pass on, before the page has said anything; a lock that does not, or one
// without a PIN, hides nothing.
TEST(ReminderPass, LockAtStartHidesTitlesBeforeThePageReports) {
  // The first three members describe the stored lock; hidden is whether the event's title must be
  // missing from the banner.
  struct Case {
    bool enabled, with_pin, on_start, hidden;
  };
  // The first case has all three conditions and hides the title. The others each drop one
  // condition, so a check that ignored it would fail here.
  for (const Case& tc : {Case{true, true, true, true}, Case{true, true, false, false}, Case{true, false, true, false},
                         Case{false, true, true, false}}) {
    SCOPED_TRACE(::testing::Message() << tc.enabled << tc.with_pin << tc.on_start);
    zelk::testing::TempDir tmp;
    // The lock file is written before the app exists, so its directory has to be made by hand.
    std::filesystem::create_directories(tmp / "data");
    LockConfig lock;
    lock.enabled = tc.enabled;
    // The test does not enter a PIN; the hash is here so that the lock counts as having one.
    if (tc.with_pin) lock.hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA";
    lock.lock_on_start = tc.on_start;
    // This has to come before TestApp is built, since the case is about a lock that is already
    // stored when the app starts.
    ASSERT_TRUE(save_lock_config(tmp / "data", lock));
    zelk::testing::TestApp app({.data_dir = tmp / "data"});
    {
      auto conn = app.app().state<DbPool>()->get();
      ASSERT_TRUE(sql::exec(conn->get(), kPluginTables));
      ASSERT_TRUE(sql::exec(conn->get(), "INSERT INTO p_com_zelk_calendar__calendar_events VALUES "
                                         "('e1', 'Lawyer QX7', '2025-03-07T10:00:00Z', 0, NULL, NULL, NULL, NULL, 0, NULL)"));
    }
    auto notifier = std::dynamic_pointer_cast<platform::RecordingNotifier>(app.app().state<platform::Notifier>());
    ASSERT_TRUE(notifier);
    ASSERT_EQ(ok_value(app.call("reminders_set_config", {{"config", {{"enabled", true}, {"eventLeadMinutes", 15},
                                                                     {"taskTime", "09:00"}, {"locale", "en"}}}})),
              nullptr);
    ReminderClock clock;
    clock.zone = [] { return date::locate_zone("Asia/Ho_Chi_Minh"); };
    clock.now = [] { return at("2025-03-07T09:50:00"); };
    reminder_tick(app.app(), clock);
    // Hiding replaces the text and does not suppress the banner, so one notification is expected
    // in all four cases.
    ASSERT_EQ(notifier->shown().size(), 1u);
    // The left side is true when the title is absent. No reminders_set_locked call was made, so
    // the result comes from the stored lock alone.
    EXPECT_EQ(notifier->shown()[0].title.find("Lawyer QX7") == std::string::npos, tc.hidden);
  }
}

TEST(ReminderPass, LockScreenHidesTitlesOnTheDesktop) {
  struct Case {
    std::string locale;
    platform::ShownNotification locked;
  };
  // The whole notification is compared, so neither the title nor the start time or location can
  // slip into the locked text. The id is 1000 because it is the first one shown.
  for (const Case& tc : {Case{"vi", {1000, "⏰ Lời nhắc", "Có việc đến hạn. Mở khoá Zelk để xem."}},
                         Case{"en", {1000, "⏰ Reminder", "Something is due. Unlock Zelk to see it."}}}) {
    SCOPED_TRACE(tc.locale);
    zelk::testing::TempDir tmp;
    zelk::testing::TestApp app({.data_dir = tmp / "data"});
    {
      auto conn = app.app().state<DbPool>()->get();
      ASSERT_TRUE(sql::exec(conn->get(), kPluginTables));
      ASSERT_TRUE(sql::exec(conn->get(), "INSERT INTO p_com_zelk_calendar__calendar_events VALUES "
                                         "('e1', 'Lawyer QX7', '2025-03-07T10:00:00Z', 0, NULL, NULL, NULL, NULL, 0, NULL),"
                                         "('e2', 'Dentist', '2025-03-07T10:30:00Z', 0, NULL, NULL, NULL, NULL, 0, NULL)"));
    }
    auto notifier = std::dynamic_pointer_cast<platform::RecordingNotifier>(app.app().state<platform::Notifier>());
    ASSERT_TRUE(notifier);
    std::vector<nlohmann::json> fired;
    app.app().listen("reminder:fired", [&](App&, const nlohmann::json& p) { fired.push_back(p); });
    ASSERT_EQ(ok_value(app.call("reminders_set_config", {{"config", {{"enabled", true}, {"eventLeadMinutes", 15},
                                                                     {"taskTime", "09:00"}, {"locale", tc.locale}}}})),
              nullptr);
    // A string is refused, not read as true. rfind with position 0 tests only whether the message
    // begins with this text.
    EXPECT_EQ(err_text(app.call("reminders_set_locked", {{"locked", "yes"}})).rfind("invalid args `locked`", 0), 0u);
    ASSERT_EQ(ok_value(app.call("reminders_set_locked", {{"locked", true}})), nullptr);
    ReminderClock clock;
    clock.zone = [] { return date::locate_zone("Asia/Ho_Chi_Minh"); };
    // The first event is 10 minutes ahead and due; the second, at 10:30Z, is 40 minutes ahead and
    // outside the lead of 15, so the locked pass shows exactly one banner.
    clock.now = [] { return at("2025-03-07T09:50:00"); };
    reminder_tick(app.app(), clock);
    ASSERT_EQ(ok_value(app.call("reminders_set_locked", {{"locked", false}})), nullptr);
    // Now the second event is 10 minutes ahead, while the first has started and is already logged,
    // so the unlocked pass shows only "Dentist".
    clock.now = [] { return at("2025-03-07T10:20:00"); };
    reminder_tick(app.app(), clock);
    ASSERT_EQ(notifier->shown().size(), 2u);
    EXPECT_EQ(notifier->shown()[0], tc.locked);
    EXPECT_NE(notifier->shown()[1].title.find("Dentist"), std::string::npos);
    ASSERT_EQ(fired.size(), 2u);
    // The event raised while locked still carries the real title: hiding applies to the desktop
    // banner, not to what listeners receive.
    EXPECT_NE(fired[0]["title"].get<std::string>().find("Lawyer QX7"), std::string::npos);
  }
}

// Replaces the scheduler's waiting with a function that returns at once, so the delays are checked
// as numbers and the test does not sleep through them.
TEST(ReminderScheduler, FirstPassAfter20sThen30sAfterEachEnds) {
  zelk::testing::TempDir tmp;
  zelk::testing::TestApp app({.data_dir = tmp / "data"});
  // Guards waits and passes, which the scheduler's callbacks change while the test is waiting on
  // them.
  std::mutex m;
  std::condition_variable cv;
  std::vector<long> waits;
  int passes = 0;
  {
    ReminderClock clock;
    // Counts passes by the calls to now, so the expected 3 holds as long as a pass asks for the
    // time once.
    clock.now = [&] {
      std::lock_guard lock(m);
      ++passes;
      return at("2025-03-07T09:50:00");
    };
    // Called before each pass with the delay to wait; returning false ends the loop. The sequence
    // is 20000, pass, 30000, pass, 30000, pass, 30000 and stop, which gives four waits but three
    // passes.
    ReminderScheduler scheduler(app.app(), clock, [&](std::chrono::milliseconds d) {
      std::unique_lock lock(m);
      waits.push_back(static_cast<long>(d.count()));
      cv.notify_all();
      return waits.size() < 4;  // the fourth wait stops the loop
    });
    // Declared after the scheduler and so destroyed before it: the mutex is free again when the
    // scheduler shuts down, and a callback that still needs it cannot block that.
    std::unique_lock lock(m);
    // The time limit turns a stalled loop into a failed comparison and not a hang. The predicate
    // also covers the case where all four waits happened before this line.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return waits.size() >= 4; });
  }
  // Read without the mutex, which is why the scheduler lives in the inner block and is destroyed
  // first.
  EXPECT_EQ(waits, (std::vector<long>{20000, 30000, 30000, 30000}));
  EXPECT_EQ(passes, 3);
}
