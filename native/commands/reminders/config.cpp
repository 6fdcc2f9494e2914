// Reminder settings: read, normalised and stored as one app_meta row.
#include <set>

#include "commands/reminders/reminders.h"
#include "base/sqlite.h"

namespace zelk {

using nlohmann::json;

// Works left to right with one cursor: "9:5" gives 9 * 60 + 5 = 545, while "123:00" fails because
// the hours stop after "12" and the next character is "3", not ":".
std::optional<int> read_hour_minute(std::string_view t) {
  auto digits = [&](std::size_t& i, int& out) {
    std::size_t start = i;
    out = 0;
    while (i < t.size() && i - start < 2 && t[i] >= '0' && t[i] <= '9') out = out * 10 + (t[i++] - '0');
    return i > start;
  };
  std::size_t i = 0;
  int h = 0, m = 0;
  // The order of the tests matters: the bounds check must come before t[i++], and the last test
  // rejects anything after the minutes, so "09:00 " is no time.
  if (!digits(i, h) || i >= t.size() || t[i++] != ':' || !digits(i, m) || i != t.size()) return std::nullopt;
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

namespace {

Result<std::int64_t> integer_of(const json& v, const char* name) {
  if (v.is_number_integer()) {
    // The parser holds non-negative integers as unsigned. Without this test 9223372036854775808
    // would turn negative in the cast, and normalising would then store it as -1.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return fail(std::string("invalid value: integer out of range for field `") + name + "`");
    return v.get<std::int64_t>();
  }
  return fail(std::string("invalid type: ") + v.type_name() + ", expected i64 for field `" + name + "`");
}

Result<std::string> string_of(const json& v, const char* name) {
  if (!v.is_string()) return fail(std::string("invalid type: ") + v.type_name() + ", expected a string for field `" + name + "`");
  return v.get<std::string>();
}

}  // namespace

// Checks shape and types only; ranges are left to normalize_reminder_config. Unknown members are
// ignored, and an absent locale keeps the struct's default, but a null locale is a type error.
Result<ReminderConfig> reminder_config_from_json(const json& v) {
  ReminderConfig c;
  const json *enabled = nullptr, *lead = nullptr, *time = nullptr, *locale = nullptr;
  if (v.is_object()) {
    auto get = [&](const char* k) -> const json* {
      auto it = v.find(k);
      return it == v.end() ? nullptr : &*it;
    };
    enabled = get("enabled");
    lead = get("eventLeadMinutes");
    time = get("taskTime");
    locale = get("locale");
    if (!enabled) return fail("missing field `enabled`");
    if (!lead) return fail("missing field `eventLeadMinutes`");
    if (!time) return fail("missing field `taskTime`");
  } else if (v.is_array()) {
    // Three elements are enough because the locale, the last one, may be left out.
    if (v.size() < 3 || v.size() > 4)
      return fail("invalid length " + std::to_string(v.size()) + ", expected struct ReminderConfig with 4 elements");
    enabled = &v[0];
    lead = &v[1];
    time = &v[2];
    if (v.size() == 4) locale = &v[3];
  } else {
    return fail(std::string("invalid type: ") + v.type_name() + ", expected struct ReminderConfig");
  }
  if (!enabled->is_boolean()) return fail(std::string("invalid type: ") + enabled->type_name() + ", expected a boolean");
  c.enabled = enabled->get<bool>();
  ZELK_TRY(n, integer_of(*lead, "eventLeadMinutes"));
  c.event_lead_minutes = *n;
  ZELK_TRY(t, string_of(*time, "taskTime"));
  c.task_time = *t;
  if (locale) {
    ZELK_TRY(l, string_of(*locale, "locale"));
    c.locale = *l;
  }
  return c;
}

std::string reminder_config_text(const ReminderConfig& c) {
  nlohmann::ordered_json j;
  j["enabled"] = c.enabled;
  j["eventLeadMinutes"] = c.event_lead_minutes;
  j["taskTime"] = c.task_time;
  j["locale"] = c.locale;
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Examples: a lead of -5 becomes -1, 2000 becomes 1440 and 0 stays; "24:00" becomes "09:00", and
// the locale "fr" becomes "vi". A readable time such as "9:5" is kept as written, not padded.
ReminderConfig normalize_reminder_config(ReminderConfig c) {
  if (c.event_lead_minutes < 0) c.event_lead_minutes = -1;
  if (c.event_lead_minutes > 1440) c.event_lead_minutes = 1440;
  if (!read_hour_minute(c.task_time)) c.task_time = "09:00";
  if (c.locale != "en") c.locale = "vi";
  return c;
}

// A failed query, a missing row, a value that is not text and bad JSON all end in the defaults, so
// the caller can't tell them apart.
ReminderConfig load_reminder_config(sqlite3* db) {
  auto st = sql::Statement::prepare(db, "SELECT value FROM app_meta WHERE scope = 'reminders' AND key = 'config'");
  if (!st) return {};
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return {};
  const std::string text = st->column_text(0);
  bool duplicate = false;
  std::set<std::string> keys;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    // Repeated keys must be caught during parsing, since the finished object holds each key once.
    // Depth 1 means the outermost object's own keys.
    if (event == json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second) duplicate = true;
    return true;
  };
  json v = json::parse(text, cb, false);
  if (v.is_discarded() || duplicate) return {};
  auto c = reminder_config_from_json(v);
  if (!c) return {};
  return normalize_reminder_config(*c);
}

// Stores what it is given; reminders_set_config normalises before calling, and loading normalises
// again.
Status save_reminder_config(sqlite3* db, const ReminderConfig& c) {
  ZELK_TRY(st, sql::Statement::prepare(
                   db, "INSERT OR REPLACE INTO app_meta (scope, key, value) VALUES ('reminders', 'config', ?1)"));
  if (auto b = st->bind_text(1, reminder_config_text(c)); !b) return b;
  return st->run();
}

}  // namespace zelk
