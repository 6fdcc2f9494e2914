// The reminder collection: which reminders are due at one instant and not
// yet logged, read from the built-in plugins' tables. Reads only.
#include <cstdlib>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "commands/reminders/reminders.h"
#include "base/encoding.h"
#include "base/sqlite.h"

namespace zelk {

namespace {

using namespace std::chrono;
using std::optional;
using std::string;
using std::string_view;

constexpr const char* kEvents = "p_com_zelk_calendar__calendar_events";
constexpr const char* kOccurrences = "p_com_zelk_calendar__calendar_occurrence_cache";
constexpr const char* kTasks = "p_com_zelk_tasks__tasks";
constexpr const char* kContacts = "p_com_zelk_contacts__contacts";
constexpr const char* kJournal = "p_com_zelk_journal__journal_entries";
// In minutes: 7 × 24 × 60 = 10080, so a lead stored on a row reaches back seven days at most.
constexpr std::int64_t kMaxLead = 10080;

// What one run shares between its collectors. Everything here derives from the single `now`, so
// the collectors agree on the day even when the run crosses midnight.
struct Pass {
  sqlite3* db;
  bool en;
  Instant now;
  const date::time_zone* zone;
  date::local_days today;
  string today_text;
  nanoseconds time_of_day;
  bool task_time_reached;
  std::int64_t event_lead;
  // Both texts of a pair need the same placeholders in the same order: many go through
  // fmt::runtime, where a mismatch throws at run time instead of failing the build.
  const char* t(const char* vi, const char* english) const { return en ? english : vi; }
};

// Year-first, zero-padded text sorts in date order, which lets the queries use it as a bound on
// text columns.
string ymd_text(date::local_days d) { return date::format("%Y-%m-%d", d); }
string ymd_text(date::sys_days d) { return date::format("%Y-%m-%d", d); }

// A local date and time as an instant: an ambiguous time takes its earlier
// occurrence; a time in a gap (clocks set forward) is moved forward by the
// gap, so its reminder still comes.
Instant to_instant(const date::time_zone* zone, date::local_time<nanoseconds> lt) {
  // `first` is the only offset of a normal time, the earlier one of an ambiguous time, and the one
  // before the change in a gap. With clocks going from 02:00 (+01:00) to 03:00 (+02:00), 02:30
  // minus +01:00 is 01:30 UTC, which reads 03:30 on the wall. The lookup works in seconds; the
  // fraction stays in `lt`.
  auto info = zone->get_info(floor<seconds>(lt));
  return Instant{lt.time_since_epoch() - info.first.offset};
}

// The way back from to_instant. An instant has exactly one offset, so nothing is ambiguous here.
date::local_time<nanoseconds> local_of(const Pass& p, Instant t) {
  auto off = p.zone->get_info(floor<seconds>(t)).offset;
  return date::local_time<nanoseconds>{t.time_since_epoch() + off};
}

string hm_text(const Pass& p, Instant t) { return date::format("%H:%M", floor<minutes>(local_of(p, t))); }

// A fixed pattern of fields, the whole text matching: Y (1 to 4 digits),
// m d H M S (1 or 2 digits), other characters literally.
optional<std::array<int, 6>> scan(string_view text, string_view pattern) {
  // Slots in the order Y m d H M S. A field the pattern leaves out keeps its default, so "Y-m-d"
  // yields midnight and "H:M" is read from slots 3 and 4.
  std::array<int, 6> f{0, 1, 1, 0, 0, 0};
  std::size_t i = 0;
  for (char c : pattern) {
    int slot = -1, width = 2;
    switch (c) {
      case 'Y': slot = 0, width = 4; break;
      case 'm': slot = 1; break;
      case 'd': slot = 2; break;
      case 'H': slot = 3; break;
      case 'M': slot = 4; break;
      case 'S': slot = 5; break;
      default:
        if (i >= text.size() || text[i] != c) return std::nullopt;
        ++i;
        continue;
    }
    std::size_t start = i;
    int v = 0;
    // Digits are taken greedily up to the width, so two fields in a pattern need a literal between
    // them.
    while (i < text.size() && i - start < static_cast<std::size_t>(width) && text[i] >= '0' && text[i] <= '9')
      v = v * 10 + (text[i++] - '0');
    if (i == start) return std::nullopt;
    f[static_cast<std::size_t>(slot)] = v;
  }
  if (i != text.size()) return std::nullopt;
  // Second 60 passes for a leap second; the later arithmetic carries it into the next minute.
  // Month and day are not checked here, since their range depends on the date: valid_date does
  // that.
  if (f[3] > 23 || f[4] > 59 || f[5] > 60) return std::nullopt;
  return f;
}

// Turns down dates the calendar lacks, such as 30 February or month 13, before they reach the day
// arithmetic, which expects a valid date.
optional<date::year_month_day> valid_date(int y, int m, int d) {
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// "2025-03-07T10:00:00Z", "...+07:00", fractions allowed, a space for "T".
optional<Instant> read_rfc3339(string_view s) {
  // 19 characters of date and time plus at least a "Z". The fixed positions read below rely on
  // this length.
  if (s.size() < 20) return std::nullopt;
  // The widest match of this pattern is exactly 19 characters, so a field with a missing leading
  // zero cannot fill the slice and fails.
  auto head = scan(s.substr(0, 19), "Y-m-dTH:M:S");
  if (!head && s[10] == ' ') head = scan(s.substr(0, 19), "Y-m-d H:M:S");
  if (!head || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto ymd = valid_date((*head)[0], (*head)[1], (*head)[2]);
  if (!ymd) return std::nullopt;
  std::size_t i = 19;
  nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    // The first digit is worth 100,000,000 ns: ".25" gives 200,000,000 + 50,000,000. After nine
    // digits the scale is 0, and further digits are read but add nothing.
    long long scale = 100000000, v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (scale > 0) v += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
    frac = nanoseconds{v};
  }
  minutes offset{0};
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    auto off = scan(s.substr(i + 1), "H:M");
    // scan alone would take "+7:00"; the five characters demanded here leave only the "+07:00"
    // form.
    if (!off || s.size() - i - 1 != 5) return std::nullopt;
    offset = hours{(*off)[3]} + minutes{(*off)[4]};
    if (s[i] == '-') offset = -offset;
    i = s.size();
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The written time is ahead of UTC by the offset, so the offset is taken away: 10:00+07:00 is
  // 03:00 UTC.
  auto t = date::sys_days{*ymd} + hours{(*head)[3]} + minutes{(*head)[4]} + seconds{(*head)[5]} + frac - offset;
  return Instant{t.time_since_epoch()};
}

// Reads a start without an offset as wall time in the run's zone. The first pattern that fits
// decides: if its date does not exist, the answer is none and no other pattern is tried.
optional<Instant> read_local(const Pass& p, string_view s) {
  for (string_view pattern : {"Y-m-dTH:M:S", "Y-m-dTH:M", "Y-m-d H:M:S"}) {
    auto f = scan(s, pattern);
    if (!f) continue;
    auto ymd = valid_date((*f)[0], (*f)[1], (*f)[2]);
    if (!ymd) return std::nullopt;
    auto lt = date::local_days{*ymd} + hours{(*f)[3]} + minutes{(*f)[4]} + seconds{(*f)[5]};
    return to_instant(p.zone, date::local_time<nanoseconds>{lt.time_since_epoch()});
  }
  return std::nullopt;
}

optional<date::local_days> read_ymd(string_view s) {
  auto f = scan(s, "Y-m-d");
  if (!f) return std::nullopt;
  auto ymd = valid_date((*f)[0], (*f)[1], (*f)[2]);
  if (!ymd) return std::nullopt;
  return date::local_days{*ymd};
}

bool blank(const optional<string>& s) { return !s || encoding::trim_unicode_whitespace(*s).empty(); }

// Null means no choice on the row and takes the fallback, which is passed on uncapped. Any
// negative value becomes -1, which callers read as reminders off. With a fallback of 15: null
// gives 15, -5 gives -1, 20000 gives 10080.
std::int64_t clamp_lead(optional<std::int64_t> m, std::int64_t fallback) {
  if (!m) return fallback;
  if (*m < 0) return -1;
  return std::min(*m, kMaxLead);
}

// Column readers of the kinds' rows: a value of another type skips the row.
struct Row {
  const sql::Statement& st;
  // Once false it stays false for the row, and text() then returns empty strings. Callers read
  // their columns first and must test it before using the values.
  bool ok = true;
  // NULL fails the row here; a column that may be NULL goes through opt_text, or through COALESCE
  // in the query.
  string text(int i) {
    if (st.column_type(i) != SQLITE_TEXT) ok = false;
    return ok ? st.column_text(i) : string();
  }
  optional<string> opt_text(int i) {
    if (st.column_type(i) == SQLITE_NULL) return std::nullopt;
    return text(i);
  }
  optional<std::int64_t> opt_int(int i) {
    int type = st.column_type(i);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_INTEGER) {
      ok = false;
      return std::nullopt;
    }
    return st.column_int(i);
  }
};

// Runs `st` and hands each row to `each`; a stepping error ends the rows.
template <class F>
void for_rows(sql::Statement& st, F&& each) {
  for (;;) {
    auto r = st.step();
    if (!r || !*r) return;
    // A fresh Row each time, so a bad value in one row does not spoil the next.
    Row row{st};
    each(row);
  }
}

// Binds the texts to ?1, ?2 and so on. SQLite refuses to prepare a statement that names a missing
// table or column, and the collectors use that failure to fall back to a plainer query or to skip.
Result<sql::Statement> prepare_bound(sqlite3* db, const string& text, std::initializer_list<string> params) {
  auto st = sql::Statement::prepare(db, text);
  if (!st) return st;
  int i = 1;
  for (const auto& p : params)
    ZELK_CHECK(st->bind_text(i++, p));
  return st;
}

// --- events ---------------------------------------------------------------------------------

struct EventRow {
  string id;
  optional<string> title;
  string start;
  bool all_day = false;
  optional<string> location;
  optional<std::int64_t> minutes;
};

void collect_events(const Pass& p, std::vector<ReminderItem>& out) {
  // The default lead is not capped, so the window must reach as far as the larger of the two.
  const std::int64_t width = std::max<std::int64_t>(p.event_lead, kMaxLead);
  const auto now_s = floor<seconds>(p.now);
  // Text bounds compare the date as written, whatever its offset, so the window has a day's margin
  // behind and two ahead; the exact test comes later. With no lead above 10080 and now at
  // 2025-03-07T10:00Z, it runs from "2025-03-06" up to, not including, "2025-03-16".
  const string from = ymd_text(floor<date::days>(now_s - hours{24}));
  const string to = ymd_text(floor<date::days>(now_s + minutes{width} + hours{48}));
  const bool cache = table_exists(p.db, kOccurrences);
  const string where = "COALESCE(is_deleted, 0) = 0 AND deleted_at IS NULL AND start_at >= ?1 AND start_at < ?2";

  std::vector<EventRow> rows;
  auto full = prepare_bound(p.db,
                            fmt::format("SELECT id, title, start_at, all_day, location, reminder_minutes, rrule, "
                                        "series_id FROM {} WHERE {}",
                                        kEvents, where),
                            {from, to});
  if (full) {
    for_rows(*full, [&](Row& r) {
      EventRow e{r.text(0), r.opt_text(1), r.text(2), r.opt_int(3).value_or(0) != 0, r.opt_text(4), r.opt_int(5)};
      auto rrule = r.opt_text(6);
      auto series = r.opt_text(7);
      if (!r.ok) return;
      // A repeating event's occurrences come from the cache table below, so taking its own row as
      // well would add its start twice. Without that table the row is kept and stands for its own
      // start only.
      if (cache && (!blank(rrule) || !blank(series))) return;
      rows.push_back(std::move(e));
    });
  } else if (auto plain = prepare_bound(
                 p.db, fmt::format("SELECT id, title, start_at, all_day, location FROM {} WHERE {}", kEvents, where),
                 {from, to})) {
    // This query does without the reminder and repeat columns. The lead stays null, so each event
    // takes the default one.
    for_rows(*plain, [&](Row& r) {
      EventRow e{r.text(0), r.opt_text(1), r.text(2), r.opt_int(3).value_or(0) != 0, r.opt_text(4), std::nullopt};
      if (r.ok) rows.push_back(std::move(e));
    });
  }
  if (cache) {
    if (auto occ = prepare_bound(p.db,
                                 fmt::format("SELECT key, title, start_at, all_day, location, reminder_minutes FROM {}\n"
                                             "             WHERE start_at >= ?1 AND start_at < ?2",
                                             kOccurrences),
                                 {from, to}))
      for_rows(*occ, [&](Row& r) {
        // The occurrence's key takes the place of the event id in the reminder key.
        EventRow e{r.text(0), r.opt_text(1), r.text(2), r.opt_int(3).value_or(0) != 0, r.opt_text(4), r.opt_int(5)};
        if (r.ok) rows.push_back(std::move(e));
      });
  }

  for (const auto& e : rows) {
    const std::int64_t lead = clamp_lead(e.minutes, p.event_lead);
    // Tested before the all-day branch, so a negative lead silences all-day events too, although
    // they ignore the lead otherwise.
    if (lead < 0) continue;
    auto start = read_rfc3339(e.start);
    if (!start) start = read_local(p, e.start);
    if (!start) continue;
    // The start is part of the key: an event moved to another time counts as not yet reminded.
    const string key = fmt::format("event:{}:{}", e.id, e.start);
    const string name = blank(e.title) ? p.t("Sự kiện", "Event") : truncate_title(*e.title, 80);
    string body;
    if (e.all_day) {
      const auto start_s = floor<seconds>(*start);
      // Midnight UTC is taken as a plain calendar date, not converted. 2025-03-07T00:00Z is still
      // the evening of the 6th at -05:00, and converting would remind a day early. Any other
      // instant takes its local date: 2025-03-06T17:00Z at +07:00 is the 7th.
      const bool utc_midnight = *start == Instant{floor<date::days>(start_s).time_since_epoch()};
      const date::local_days day =
          utc_midnight ? date::local_days{floor<date::days>(start_s).time_since_epoch()}
                       : floor<date::days>(local_of(p, *start));
      if (day != p.today || !p.task_time_reached) continue;
      body = p.t("Hôm nay (cả ngày)", "Today (all day)");
    } else {
      // Open from the lead until just before the start: with 30 minutes and a 10:00 start, from
      // 09:30 to 09:59:59. A late run inside that span still reminds.
      if (!(*start - minutes{lead} <= p.now && p.now < *start)) continue;
      // Whole minutes, rounded down: 119 seconds left counts as 1 and reads as "now".
      const auto left = duration_cast<minutes>(*start - p.now).count();
      const string at = hm_text(p, *start);
      body = left >= 2 ? fmt::format(fmt::runtime(p.t("Bắt đầu lúc {} — còn {} phút", "Starts at {} — in {} min")), at, left)
                       : fmt::format(fmt::runtime(p.t("Bắt đầu lúc {} — ngay bây giờ", "Starts at {} — now")), at);
    }
    if (reminder_already_sent(p.db, key)) continue;
    if (!blank(e.location)) body += " · " + truncate_title(*e.location, 60);
    out.push_back({{key}, "📅 " + name, body, "/calendar", "event"});
  }
}

// --- tasks ----------------------------------------------------------------------------------

void collect_tasks(const Pass& p, std::vector<ReminderItem>& out) {
  // Yesterday is included because a task due at 23:50 may still be reminded at 00:20. Ahead, the
  // seven-day longest lead needs today + 7; the query's extra day makes today + 8 the last date
  // read.
  const string from = ymd_text(p.today - date::days{1});
  const string to = ymd_text(p.today + date::days{8});
  auto st = prepare_bound(p.db,
                          fmt::format("SELECT id, title, substr(due_date, 1, 10), due_time, reminder_minutes FROM {}\n"
                                      "         WHERE deleted_at IS NULL AND status NOT IN ('done', 'cancelled', 'deleted')\n"
                                      "           AND due_date IS NOT NULL AND due_time IS NOT NULL AND due_time <> ''\n"
                                      "           AND due_date >= ?1 AND due_date < date(?2, '+1 day')",
                                      kTasks),
                          {from, to});
  if (!st) return;
  for_rows(*st, [&](Row& r) {
    const string id = r.text(0);
    const auto title = r.opt_text(1);
    const string day_text = r.text(2);
    const string time_text = r.text(3);
    const auto mins = r.opt_int(4);
    if (!r.ok) return;
    // Without a lead of its own a task is reminded at its due time; the event default does not
    // apply.
    const std::int64_t lead = clamp_lead(mins, 0);
    if (lead < 0) return;
    auto day = read_ymd(day_text);
    auto tod = read_hour_minute(time_text);
    if (!day || !tod) return;
    const Instant due = to_instant(p.zone, date::local_time<nanoseconds>{(*day + minutes{*tod}).time_since_epoch()});
    const Instant moment = due - minutes{lead};
    // The moment is caught for up to an hour, both ends included, and then dropped. Due at 10:00
    // with a lead of 30, it is reminded between 09:30 and 10:30.
    if (!(moment <= p.now && p.now - moment <= seconds{3600})) return;
    // Changing the date, the time or the lead makes a new key, so the rescheduled task can be
    // reminded again.
    const string key = fmt::format("taskat:{}:{}T{}:{}", id, day_text, time_text, lead);
    if (reminder_already_sent(p.db, key)) return;
    const string name = blank(title) ? p.t("(không tiêu đề)", "(untitled)") : truncate_title(*title, 80);
    const auto left = duration_cast<seconds>(due - p.now).count();
    const string at = hm_text(p, due);
    // `left` is negative once the due time has passed; that case and the last two minutes show the
    // time without a countdown.
    const string body = left < 120 ? fmt::format(fmt::runtime(p.t("Hạn lúc {}", "Due at {}")), at)
                                   : fmt::format(fmt::runtime(p.t("Hạn lúc {} — còn {} phút", "Due at {} — in {} min")),
                                                 at, left / 60);
    out.push_back({{key}, "⏰ " + name, body, "/tasks", "task"});
  });
}

// A list item of a grouped reminder: its key and label.
struct Listed {
  string key;
  string label;
};

// The body of a grouped item: three labels and how many more.
string listing(const Pass& p, const std::vector<Listed>& all, const char* more_vi, const char* more_en) {
  string body;
  for (std::size_t i = 0; i < all.size() && i < 3; ++i) body += (i ? ", " : "") + all[i].label;
  if (all.size() > 3) body += fmt::format(fmt::runtime(p.t(more_vi, more_en)), all.size() - 3);
  return body;
}

// Includes the entries past the third, which the body only counts.
std::vector<string> keys_of(const std::vector<Listed>& all) {
  std::vector<string> keys;
  for (const auto& l : all) keys.push_back(l.key);
  return keys;
}

// One grouped item for today's tasks without a time; those with a time belong to collect_tasks.
void collect_digest(const Pass& p, std::vector<ReminderItem>& out) {
  // A half-open range instead of equality, so a due date that carries a time, such as
  // "2025-03-07T09:00", still falls on its day. ?1 appears twice but is bound once.
  const string cond = "WHERE deleted_at IS NULL AND status NOT IN ('done', 'cancelled')\n"
                      "               AND due_date IS NOT NULL AND due_date >= ?1 AND due_date < date(?1, '+1 day')";
  auto st = prepare_bound(
      p.db,
      fmt::format("SELECT id, title FROM {} {} AND (due_time IS NULL OR due_time = '') ORDER BY sort_order, created_at",
                  kTasks, cond),
      {p.today_text});
  // Reached when the first query cannot be prepared, as in a table without due_time; every open
  // task due today is then listed.
  if (!st) st = prepare_bound(p.db, fmt::format("SELECT id, title FROM {} {} ORDER BY sort_order, created_at", kTasks, cond),
                              {p.today_text});
  if (!st) return;
  std::vector<Listed> tasks;
  for_rows(*st, [&](Row& r) {
    const string id = r.text(0);
    const auto title = r.opt_text(1);
    if (!r.ok) return;
    string key = fmt::format("task:{}:{}", id, p.today_text);
    // Filtered one by one, so a task added after the day's digest gives a later item that lists
    // only what is new.
    if (reminder_already_sent(p.db, key)) return;
    tasks.push_back({std::move(key), blank(title) ? p.t("(không tiêu đề)", "(untitled)") : truncate_title(*title, 50)});
  });
  if (tasks.empty()) return;
  const string title = tasks.size() == 1
                           ? p.t("✅ Việc đến hạn hôm nay", "✅ Task due today")
                           : fmt::format(fmt::runtime(p.t("✅ {} việc đến hạn hôm nay", "✅ {} tasks due today")), tasks.size());
  out.push_back({keys_of(tasks), title, listing(p, tasks, " và {} việc khác", " and {} more"), "/tasks", "tasks"});
}

// --- birthdays ------------------------------------------------------------------------------

struct Birthday {
  bool year_known;
  int year;
  unsigned month, day;
};

// Accepts "1990-03-07", "19900307", and without a year "--03-07" or "--0307". Anything else gives
// none, and the contact is skipped.
optional<Birthday> parse_birthday(string_view raw) {
  string_view t = encoding::trim_unicode_whitespace(raw);
  if (t.size() < 2) return std::nullopt;
  Birthday b{false, 0, 0, 0};
  string_view rest;
  if (t.starts_with("--")) {
    rest = t.substr(2);
  } else {
    if (t.size() < 8) return std::nullopt;
    string_view y = t.substr(0, 4);
    // A sign uses one of the four year places and leaves three digits.
    std::size_t i = (y[0] == '+' || y[0] == '-') ? 1 : 0;
    int v = 0;
    for (std::size_t k = i; k < 4; ++k) {
      if (y[k] < '0' || y[k] > '9') return std::nullopt;
      v = v * 10 + (y[k] - '0');
    }
    b.year_known = true;
    b.year = y[0] == '-' ? -v : v;
    rest = t.substr(4);
  }
  string digits;
  for (char c : rest)
    if (c != '-') digits += c;
  // Exactly four digits must remain once the hyphens are gone, which also keeps the stoi calls
  // below from throwing.
  if (digits.size() != 4 || digits.find_first_not_of("0123456789") != string::npos) return std::nullopt;
  b.month = static_cast<unsigned>(std::stoi(digits.substr(0, 2)));
  b.day = static_cast<unsigned>(std::stoi(digits.substr(2, 2)));
  // An unknown year is checked against 2000, a leap year, so "--02-29" is accepted.
  if (!valid_date(b.year_known ? b.year : 2000, static_cast<int>(b.month), static_cast<int>(b.day))) return std::nullopt;
  return b;
}

void collect_birthdays(const Pass& p, std::vector<ReminderItem>& out) {
  auto st = sql::Statement::prepare(
      p.db, fmt::format("SELECT id, COALESCE(last_name, ''), COALESCE(first_name, ''), COALESCE(company, ''), "
                        "COALESCE(email, ''), birthday\n"
                        "             FROM {} WHERE deleted_at IS NULL AND birthday IS NOT NULL AND birthday <> ''\n"
                        "             ORDER BY first_name, last_name",
                        kContacts));
  if (!st) return;
  const date::year_month_day today{p.today};
  const bool leap = today.year().is_leap();
  std::vector<Listed> people;
  for_rows(*st, [&](Row& r) {
    string f[6];
    for (int i = 0; i < 6; ++i) f[i] = r.text(i);
    if (!r.ok) return;
    auto b = parse_birthday(f[5]);
    if (!b) return;
    unsigned m = b->month, d = b->day;
    // In a common year someone born on 29 February is listed on the 28th. This must come before
    // the comparison with today, which would otherwise never match.
    if (m == 2 && d == 29 && !leap) d = 28;
    if (date::month{m} != today.month() || date::day{d} != today.day()) return;
    auto trim = [](const string& s) { return string(encoding::trim_unicode_whitespace(s)); };
    // Last name first. The outer trim removes the joining space when either part is empty; with
    // both empty, the company and then the email stand in.
    string name = trim(trim(f[1]) + " " + trim(f[2]));
    if (name.empty()) name = trim(f[3]);
    if (name.empty()) name = trim(f[4]);
    if (name.empty()) name = p.t("(không tên)", "(no name)");
    name = truncate_title(name, 50);
    // The difference in years is the exact age because the birthday is today: 1990 in 2025 gives
    // 35. A zero or negative age is left out of the label.
    const int age = static_cast<int>(today.year()) - b->year;
    string label = b->year_known && age > 0 ? fmt::format(fmt::runtime(p.t("{} ({} tuổi)", "{} ({})")), name, age) : name;
    // Today's date in the key lets the same birthday come round again next year.
    string key = fmt::format("birthday:{}:{}", f[0], p.today_text);
    if (reminder_already_sent(p.db, key)) return;
    people.push_back({std::move(key), std::move(label)});
  });
  if (people.empty()) return;
  const string title = people.size() == 1
                           ? p.t("🎂 Sinh nhật hôm nay", "🎂 Birthday today")
                           : fmt::format(fmt::runtime(p.t("🎂 {} sinh nhật hôm nay", "🎂 {} birthdays today")), people.size());
  out.push_back({keys_of(people), title, listing(p, people, " và {} người khác", " and {} more"), "/contacts", "birthday"});
}

// --- journal --------------------------------------------------------------------------------

optional<nlohmann::json> journal_setting(sqlite3* db, const char* key) {
  auto st = prepare_bound(db, "SELECT value FROM plugin_settings WHERE plugin_id = 'com.zelk.journal' AND key = ?1", {key});
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return std::nullopt;
  auto v = nlohmann::json::parse(st->column_text(0), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

void collect_journal(const Pass& p, std::vector<ReminderItem>& out) {
  auto enabled = journal_setting(p.db, "reminderEnabled");
  // Off unless the setting is exactly the JSON value true.
  if (!enabled || !enabled->is_boolean() || !enabled->get<bool>()) return;
  // Minutes since midnight, 21:00. A missing or unreadable time keeps this default.
  int at = 21 * 60;
  if (auto t = journal_setting(p.db, "reminderTime"); t && t->is_string())
    if (auto m = read_hour_minute(t->get<string>())) at = *m;
  if (p.time_of_day < minutes{at}) return;
  if (!table_exists(p.db, kJournal)) return;
  const string key = "journal:" + p.today_text;
  if (auto st = prepare_bound(
          p.db, fmt::format("SELECT 1 FROM {} WHERE date = ?1 AND deleted_at IS NULL AND TRIM(COALESCE(content, '')) <> ''", kJournal),
          {p.today_text})) {
    auto row = st->step();
    // A page holding only spaces does not count as written, so it does not stop the reminder.
    if (row && *row) return;
  }
  if (reminder_already_sent(p.db, key)) return;
  out.push_back({{key},
                 p.t("📔 Viết nhật ký hôm nay", "📔 Write today's journal"),
                 p.t("Hôm nay bạn chưa viết trang nhật ký nào.", "You haven't written a journal page today."),
                 "/journal",
                 "journal"});
}

}  // namespace

// The item's keys are left out; only what is shown and where it leads goes in.
nlohmann::ordered_json to_json(const ReminderItem& item) {
  nlohmann::ordered_json j;
  j["kind"] = item.kind;
  j["title"] = item.title;
  j["body"] = item.body;
  j["route"] = item.route;
  return j;
}

// A usable TZ variable wins, then the system's zone, then UTC.
const date::time_zone* local_zone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name = tz;
    // POSIX allows a colon before the zone name, which locate_zone would not recognise.
    if (name.starts_with(':')) name.remove_prefix(1);
    try {
      // Throws for a name the time zone database lacks; the empty catch lets the system's zone be
      // tried next.
      return date::locate_zone(name);
    } catch (const std::exception&) {
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

// Matches the exact name and tables only, not views. A failed query counts as no table, so the
// collector is skipped.
bool table_exists(sqlite3* db, std::string_view name) {
  auto st = prepare_bound(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", {string(name)});
  if (!st) return false;
  auto row = st->step();
  return row && *row;
}

std::string truncate_title(std::string_view text, std::size_t max) {
  string_view t = encoding::trim_unicode_whitespace(text);
  std::size_t chars = 0, cut = t.size();
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut falls
    // where a character begins. With max 3, "Việc" is cut at byte 5 and becomes "Việ…". A text of
    // exactly max characters stays whole; the ellipsis comes on top of max.
    if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
    if (chars == max) {
      cut = i;
      break;
    }
    ++chars;
  }
  if (cut == t.size()) return string(t);
  return string(t.substr(0, cut)) + "…";
}

// `zone` must not be null: it is dereferenced for the local time before any table is read.
std::vector<ReminderItem> collect_due_reminders(sqlite3* db, const ReminderConfig& config, Instant now,
                                                const date::time_zone* zone) {
  std::vector<ReminderItem> out;
  if (!config.enabled) return out;
  // The empty fields are filled just below, because local_of already needs the zone in `p`.
  Pass p{db, config.locale == "en", now, zone, {}, {}, {}, false, config.event_lead_minutes};
  const auto local = local_of(p, now);
  p.today = floor<date::days>(local);
  p.today_text = ymd_text(p.today);
  p.time_of_day = local - p.today;
  // A task time that does not read counts as 09:00. The digest, birthdays and all-day events wait
  // for it; timed tasks and events follow their own moment.
  p.task_time_reached = p.time_of_day >= minutes{read_hour_minute(config.task_time).value_or(9 * 60)};
  if (table_exists(db, kEvents)) collect_events(p, out);
  if (table_exists(db, kTasks)) {
    collect_tasks(p, out);
    if (p.task_time_reached) collect_digest(p, out);
  }
  if (p.task_time_reached && table_exists(db, kContacts)) collect_birthdays(p, out);
  // Not tied to the task time: the journal has its own hour, and it checks for its table only once
  // the settings allow the reminder.
  collect_journal(p, out);
  return out;
}

}  // namespace zelk
