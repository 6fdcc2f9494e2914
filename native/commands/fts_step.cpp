// The full-text indexes kept in step with a plugin's writes (see fts_step.h).
// The pre-update hook's declarations are shown only with this switch; the
// system's SQLite library is built with the hook.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "commands/fts_step.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/sqlite.h"
#include "commands/common/plugin_id.h"

namespace zelk {

namespace {

// Past this many changed rows in one transaction the index is refilled whole
// instead: one pass over the table costs less than that many row updates, and
// the old values need not be kept.
constexpr std::size_t kMaxCapturedRows = 20000;

struct ValueFree {
  void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using Value = std::unique_ptr<sqlite3_value, ValueFree>;

struct Removed {
  sqlite3_int64 rowid;
  std::vector<Value> values;
};

// One indexed table of the plugin and what its statements changed.
struct Tracked {
  std::string index;
  std::string content;
  std::string content_sql;  // the table's definition when the capture opened
  std::vector<std::string> fields;
  std::vector<int> ordinals;  // of the fields among the table's columns
  std::unordered_set<sqlite3_int64> touched;
  std::vector<Removed> removed;
  std::unordered_set<sqlite3_int64> rewritten;
  bool overflow = false;
};

Result<std::optional<std::string>> table_sql(sqlite3* db, const std::string& name) {
  ZELK_TRY(st, sql::Statement::prepare(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?1"));
  ZELK_CHECK(st->bind_text(1, name));
  ZELK_TRY(row, st->step());
  if (!*row || st->column_type(0) != SQLITE_TEXT) return std::optional<std::string>();
  return std::optional<std::string>(st->column_text(0));
}

// The columns of a table in their order (hidden ones included, as the pre-update hook counts them).
Result<std::vector<std::string>> table_columns(sqlite3* db, const std::string& name) {
  ZELK_TRY(st, sql::Statement::prepare(db, "SELECT name FROM pragma_table_xinfo(?1) ORDER BY cid"));
  ZELK_CHECK(st->bind_text(1, name));
  return sql::query_string_column(*st);
}

// The visible columns of an index: the indexed fields.
Result<std::vector<std::string>> index_fields(sqlite3* db, const std::string& name) {
  ZELK_TRY(st, sql::Statement::prepare(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid"));
  ZELK_CHECK(st->bind_text(1, name));
  return sql::query_string_column(*st);
}

// The tracked table for an index, or nothing when it cannot be kept (its
// table or a field is missing, or a name is not a plain identifier).
Result<std::optional<Tracked>> track(sqlite3* db, const std::string& prefix, const std::string& index) {
  const std::string lead = prefix + "fts_";
  if (!index.starts_with(lead) || !validate_sql_identifier(index)) return std::optional<Tracked>();
  Tracked t;
  t.index = index;
  t.content = prefix + index.substr(lead.size());
  ZELK_TRY(sql_text, table_sql(db, t.content));
  if (!*sql_text) return std::optional<Tracked>();
  t.content_sql = std::move(**sql_text);
  ZELK_TRY(columns, table_columns(db, t.content));
  ZELK_TRY(fields, index_fields(db, index));
  if (fields->empty()) return std::optional<Tracked>();
  for (const auto& f : *fields) {
    if (!validate_sql_identifier(f)) return std::optional<Tracked>();
    int found = -1;
    for (std::size_t i = 0; i < columns->size(); ++i)
      if (ascii_lower((*columns)[i]) == ascii_lower(f)) found = static_cast<int>(i);
    if (found < 0) return std::optional<Tracked>();
    t.fields.push_back(f);
    t.ordinals.push_back(found);
  }
  return std::optional<Tracked>(std::move(t));
}

// The old values of the indexed fields, or nothing when SQLite cannot give one.
std::optional<std::vector<Value>> old_values(sqlite3* db, const Tracked& t) {
  std::vector<Value> out;
  for (int ordinal : t.ordinals) {
    sqlite3_value* v = nullptr;
    if (sqlite3_preupdate_old(db, ordinal, &v) != SQLITE_OK) return std::nullopt;
    Value copy(sqlite3_value_dup(v));
    if (!copy) return std::nullopt;
    out.push_back(std::move(copy));
  }
  return out;
}

// Whether an update leaves every indexed value as it was.
bool indexed_values_kept(sqlite3* db, const Tracked& t) {
  for (int ordinal : t.ordinals) {
    sqlite3_value* before = nullptr;
    sqlite3_value* after = nullptr;
    if (sqlite3_preupdate_old(db, ordinal, &before) != SQLITE_OK || sqlite3_preupdate_new(db, ordinal, &after) != SQLITE_OK)
      return false;
    const int type = sqlite3_value_type(before);
    if (type != sqlite3_value_type(after)) return false;
    if (type == SQLITE_NULL) continue;
    const int n = sqlite3_value_bytes(before);
    if (n != sqlite3_value_bytes(after)) return false;
    const void* a = type == SQLITE_BLOB ? sqlite3_value_blob(before) : static_cast<const void*>(sqlite3_value_text(before));
    const void* b = type == SQLITE_BLOB ? sqlite3_value_blob(after) : static_cast<const void*>(sqlite3_value_text(after));
    if (n > 0 && (a == nullptr || b == nullptr || std::memcmp(a, b, static_cast<std::size_t>(n)) != 0)) return false;
  }
  return true;
}

Status run_all(sqlite3* db, const std::string& sql) { return sql::exec(db, sql); }

std::string joined(const std::vector<std::string>& names, std::string_view lead = "") {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}{}{}", i ? ", " : "", lead, names[i]);
  return out;
}

// Whether the table has every indexed field among its columns.
Result<bool> has_fields(sqlite3* db, const Tracked& t) {
  ZELK_TRY(columns, table_columns(db, t.content));
  for (const auto& f : t.fields)
    if (std::none_of(columns->begin(), columns->end(), [&](const std::string& c) { return ascii_lower(c) == ascii_lower(f); }))
      return false;
  return true;
}

Status refill_whole(sqlite3* db, const Tracked& t) {
  return run_all(db, fmt::format("INSERT INTO {}({}) VALUES('rebuild')", t.index, t.index));
}

Status bring_up_to_date(sqlite3* db, Tracked& t) {
  ZELK_TRY(now_sql, table_sql(db, t.content));
  ZELK_TRY(index_now, table_sql(db, t.index));
  if (!*now_sql || !*index_now) return fts_set_in_step(db, t.index, false);
  if (**now_sql != t.content_sql) {
    // The table's definition changed (a column added, the table made
    // again). While it still has every indexed field, the index is refilled
    // from it here, in the transaction of the change, and stays in step: no
    // search has to refill it later, which would make that search a write
    // waiting behind every other writer. Without one of its fields it cannot
    // be refilled, and its standing ends.
    ZELK_TRY(kept, has_fields(db, t));
    if (!*kept) return fts_set_in_step(db, t.index, false);
    return refill_whole(db, t);
  }
  if (t.overflow) return refill_whole(db, t);
  if (!t.removed.empty()) {
    std::string marks;
    for (std::size_t i = 0; i < t.fields.size(); ++i) marks += ", ?";
    ZELK_TRY(del, sql::Statement::prepare(db, fmt::format("INSERT INTO {}({}, rowid, {}) VALUES('delete', ?{})", t.index,
                                                          t.index, joined(t.fields), marks)));
    for (const Removed& r : t.removed) {
      sqlite3_stmt* raw = del->get();
      sqlite3_reset(raw);
      if (sqlite3_bind_int64(raw, 1, r.rowid) != SQLITE_OK) return fail(sql::last_error(db));
      for (std::size_t i = 0; i < r.values.size(); ++i)
        if (sqlite3_bind_value(raw, static_cast<int>(i) + 2, r.values[i].get()) != SQLITE_OK)
          return fail(sql::last_error(db));
      ZELK_CHECK(del->run());
    }
  }
  if (!t.rewritten.empty()) {
    ZELK_TRY(add, sql::Statement::prepare(db, fmt::format("INSERT INTO {}(rowid, {}) SELECT rowid, {} FROM {} WHERE rowid = ?1",
                                                          t.index, joined(t.fields), joined(t.fields), t.content)));
    for (sqlite3_int64 rowid : t.rewritten) {
      sqlite3_reset(add->get());
      if (sqlite3_bind_int64(add->get(), 1, rowid) != SQLITE_OK) return fail(sql::last_error(db));
      ZELK_CHECK(add->run());
    }
  }
  return {};
}

}  // namespace

struct FtsCapture::State {
  sqlite3* db = nullptr;
  std::vector<Tracked> tables;
};

namespace {

void on_preupdate(void* arg, sqlite3* db, int op, const char* db_name, const char* table, sqlite3_int64 old_rowid,
                  sqlite3_int64 new_rowid) {
  auto* s = static_cast<FtsCapture::State*>(arg);
  if (!table || (db_name && std::string_view(db_name) != "main")) return;
  const std::string name = ascii_lower(table);
  for (Tracked& t : s->tables) {
    if (ascii_lower(t.content) != name) continue;
    if (t.overflow) return;
    if (op == SQLITE_UPDATE && old_rowid == new_rowid && indexed_values_kept(db, t)) return;
    if (op == SQLITE_DELETE || op == SQLITE_UPDATE) {
      // Only the first change of a row in the capture shows what the index holds.
      if (t.touched.insert(old_rowid).second) {
        auto values = old_values(db, t);
        if (!values) {
          t.overflow = true;
          return;
        }
        t.removed.push_back({old_rowid, std::move(*values)});
      }
    }
    if (op == SQLITE_INSERT || op == SQLITE_UPDATE) {
      t.touched.insert(new_rowid);
      t.rewritten.insert(new_rowid);
    }
    if (t.touched.size() > kMaxCapturedRows) {
      t.overflow = true;
      t.removed.clear();
      t.rewritten.clear();
    }
    return;
  }
}

}  // namespace

Status validate_sql_identifier(std::string_view name) {
  bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!ok) return fail(fmt::format("Invalid identifier '{}': chỉ được dùng [a-zA-Z0-9_]", name));
  return {};
}

Status fts_set_in_step(sqlite3* db, std::string_view index, bool in_step) {
  ZELK_TRY(st, sql::Statement::prepare(db, in_step ? "INSERT OR REPLACE INTO app_meta (scope, key, value) VALUES (?1, ?2, '1')"
                                                   : "DELETE FROM app_meta WHERE scope = ?1 AND key = ?2"));
  ZELK_CHECK(st->bind_text(1, kFtsInStepScope));
  ZELK_CHECK(st->bind_text(2, std::string(index)));
  return st->run();
}

Result<bool> fts_is_in_step(sqlite3* db, std::string_view index) {
  ZELK_TRY(st, sql::Statement::prepare(db, "SELECT 1 FROM app_meta WHERE scope = ?1 AND key = ?2"));
  ZELK_CHECK(st->bind_text(1, kFtsInStepScope));
  ZELK_CHECK(st->bind_text(2, std::string(index)));
  ZELK_TRY(row, st->step());
  return *row;
}

Result<FtsCapture> FtsCapture::open(sqlite3* db, std::string_view plugin_id) {
  auto s = std::make_unique<State>();
  s->db = db;
  const std::string prefix = plugin_table_prefix(plugin_id);
  // The keys of this plugin's indexes lie between "<prefix>fts_" and the
  // same text with its last character ('_') raised by one.
  std::string low = prefix + "fts_";
  std::string high = low;
  high.back() = static_cast<char>(high.back() + 1);
  ZELK_TRY(st, sql::Statement::prepare(db, "SELECT key FROM app_meta WHERE scope = ?1 AND key >= ?2 AND key < ?3"));
  ZELK_CHECK(st->bind_text(1, kFtsInStepScope));
  ZELK_CHECK(st->bind_text(2, low));
  ZELK_CHECK(st->bind_text(3, high));
  for (const std::string& index : sql::query_string_column(*st)) {
    ZELK_TRY(t, track(db, prefix, index));
    if (*t) s->tables.push_back(std::move(**t));
  }
  if (!s->tables.empty()) sqlite3_preupdate_hook(db, on_preupdate, s.get());
  return FtsCapture(std::move(s));
}

FtsCapture::FtsCapture(std::unique_ptr<State> s) : state_(std::move(s)) {}
FtsCapture::FtsCapture(FtsCapture&&) noexcept = default;
FtsCapture& FtsCapture::operator=(FtsCapture&& o) noexcept {
  if (this != &o) {
    close();
    state_ = std::move(o.state_);
  }
  return *this;
}
FtsCapture::~FtsCapture() { close(); }

void FtsCapture::close() {
  if (state_ && !state_->tables.empty()) sqlite3_preupdate_hook(state_->db, nullptr, nullptr);
  state_.reset();
}

Status FtsCapture::apply() {
  if (!state_) return {};
  if (!state_->tables.empty()) sqlite3_preupdate_hook(state_->db, nullptr, nullptr);
  auto s = std::move(state_);
  for (Tracked& t : s->tables) ZELK_CHECK(bring_up_to_date(s->db, t));
  return {};
}

}  // namespace zelk
