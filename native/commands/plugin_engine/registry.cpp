// Registry and settings storage over plugin_registry, plugin_settings and
// oauth_accounts.
#include "commands/plugin_engine/registry.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/ascii.h"
#include "commands/common/plugin_id.h"
#include "commands/sql_sandbox.h"
#include "base/sqlite.h"

namespace zelk {

namespace {

// Texts are bound from parameter 1 upwards in list order, so the list must follow the numbers in
// the SQL and not the order in which columns appear. The caller's connection is used, which lets
// the statement join a transaction already open on it.
Status run_with_texts_on(sqlite3* db, std::string_view sql, std::initializer_list<std::string_view> texts) {
  ZELK_TRY(st, sql::Statement::prepare(db, sql));
  int i = 1;
  for (std::string_view t : texts)
    if (auto ok = st->bind_text(i++, t); !ok) return ok;
  return st->run();
}

// Runs one statement with text parameters on a connection of its own.
Status run_with_texts(DbPool& pool, std::string_view sql, std::initializer_list<std::string_view> texts) {
  ZELK_TRY(conn, pool.get());
  return run_with_texts_on(conn->get(), sql, texts);
}

// A quote inside the name is doubled, so a"b becomes "a""b" and stays one identifier. Table and
// index names cannot be bound as parameters, which is why they are quoted into the SQL.
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

// The names of main's tables (virtual or not) or indexes that begin with
// the prefix, compared without regard to ASCII case.
Result<std::vector<std::string>> names_with_prefix(sqlite3* db, std::string_view type, std::string_view prefix,
                                                   int is_virtual) {
  // The prefix is compared through substr and not LIKE, where an underscore in it would match any
  // character. Indexes that SQLite makes itself for a constraint have a null `sql`, so the last
  // condition is null for them and they are left out.
  ZELK_TRY(st, sql::Statement::prepare(db,
                                       "SELECT name FROM sqlite_master WHERE type = ?3 "
                                       "AND lower(substr(name, 1, length(?1))) = lower(?1) "
                                       "AND (sql LIKE 'CREATE VIRTUAL%') = ?2"));
  ZELK_CHECK(st->bind_text(1, prefix));
  ZELK_CHECK(st->bind_int(2, is_virtual));
  ZELK_CHECK(st->bind_text(3, type));
  return sql::query_string_column(*st);
}

// The type is tested first because SQLite would convert a number to text on reading. On false,
// `out` keeps its old value.
bool text_column(const sql::Statement& st, int i, std::string& out) {
  if (st.column_type(i) != SQLITE_TEXT) return false;
  out = st.column_text(i);
  return true;
}

}  // namespace

Result<std::optional<std::string>> plugin_setting_read(DbPool& pool, std::string_view plugin_id,
                                                       std::string_view key) {
  ZELK_TRY(conn, pool.get());
  ZELK_TRY(st,
           sql::Statement::prepare(conn->get(), "SELECT value FROM plugin_settings WHERE plugin_id = ?1 AND key = ?2"));
  ZELK_CHECK(st->bind_text(1, plugin_id));
  ZELK_CHECK(st->bind_text(2, key));
  ZELK_TRY(row, st->step());
  // A setting that was never stored is an empty optional and not an error; a stored value of
  // another type is an error.
  if (!*row) return std::optional<std::string>{};
  if (st->column_type(0) != SQLITE_TEXT) return fail("plugin setting value is not text");
  return std::optional<std::string>(st->column_text(0));
}

Status plugin_setting_write(DbPool& pool, std::string_view plugin_id, std::string_view key, std::string_view value) {
  return run_with_texts(pool, "INSERT OR REPLACE INTO plugin_settings (plugin_id, key, value) VALUES (?1, ?2, ?3)",
                        {plugin_id, key, value});
}

Result<std::vector<PluginRegistryRow>> plugin_registry_list(DbPool& pool) {
  ZELK_TRY(conn, pool.get());
  ZELK_TRY(
      st, sql::Statement::prepare(
              conn->get(),
              "SELECT id, name, icon, description, version, enabled, installed_at FROM plugin_registry ORDER BY name"));
  std::vector<PluginRegistryRow> rows;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    PluginRegistryRow r;
    bool ok = text_column(*st, 0, r.id) && text_column(*st, 1, r.name) && text_column(*st, 2, r.icon) &&
              text_column(*st, 3, r.description) && text_column(*st, 4, r.version) &&
              text_column(*st, 6, r.installed_at);
    // A row with a null or wrongly typed column is passed over, so one malformed row does not hide
    // the other plugins.
    if (!ok || st->column_type(5) != SQLITE_INTEGER) continue;
    std::int64_t enabled = st->column_int(5);
    // `enabled` must fit 32 bits: 3000000000 drops the row from the list, while 2 is listed but
    // counts as disabled, since only 1 enables.
    if (enabled < std::numeric_limits<std::int32_t>::min() || enabled > std::numeric_limits<std::int32_t>::max())
      continue;
    r.enabled = enabled == 1;
    rows.push_back(std::move(r));
  }
  return rows;
}

// An id with no row is not reported, because an UPDATE that matches nothing still succeeds in
// SQLite.
Status plugin_registry_set_enabled(DbPool& pool, std::string_view id, bool enabled) {
  ZELK_TRY(conn, pool.get());
  ZELK_TRY(st, sql::Statement::prepare(conn->get(), "UPDATE plugin_registry SET enabled = ?1 WHERE id = ?2"));
  if (auto ok = st->bind_int(1, enabled ? 1 : 0); !ok) return ok;
  if (auto ok = st->bind_text(2, id); !ok) return ok;
  return st->run();
}

Status plugin_registry_upsert_builtin(DbPool& pool, std::string_view id, std::string_view name,
                                      std::string_view icon, std::string_view description, std::string_view version,
                                      bool enabled) {
  ZELK_TRY(conn, pool.get());
  return plugin_registry_upsert_builtin(conn->get(), id, name, icon, description, version, enabled);
}

Status plugin_registry_upsert_builtin(sqlite3* db, std::string_view id, std::string_view name, std::string_view icon,
                                      std::string_view description, std::string_view version, bool enabled) {
  // `enabled` and `source` are set only on insertion, so seeding again keeps the user's choice. A
  // row with the same id but another source fails the WHERE clause and stays as it is, which also
  // counts as success.
  ZELK_TRY(
      st, sql::Statement::prepare(db,
                                  "INSERT INTO plugin_registry (id, name, icon, description, version, enabled, source) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'builtin') "
                                  "ON CONFLICT(id) DO UPDATE SET "
                                  "name        = excluded.name, "
                                  "icon        = excluded.icon, "
                                  "description = excluded.description, "
                                  "version     = excluded.version "
                                  "WHERE source = 'builtin'"));
  int i = 1;
  // The five texts take parameters 1 to 5 in this order, which leaves 6 for the flag bound below.
  for (std::string_view t : {id, name, icon, description, version})
    if (auto ok = st->bind_text(i++, t); !ok) return ok;
  if (auto ok = st->bind_int(6, enabled ? 1 : 0); !ok) return ok;
  return st->run();
}

Status plugin_registry_enable(DbPool& pool, const std::vector<std::string>& ids) {
  ZELK_TRY(conn, pool.get());
  ZELK_TRY(st, sql::Statement::prepare(conn->get(), "UPDATE plugin_registry SET enabled = 1 WHERE id = ?1"));
  for (const auto& id : ids) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset must
    // come before each new id. No transaction is opened here: ids handled before a failure stay
    // enabled.
    st->reset();
    if (auto ok = st->bind_text(1, id); !ok) return ok;
    if (auto ok = st->run(); !ok) return ok;
  }
  return {};
}

Status plugin_registry_set_version(DbPool& pool, std::string_view id, std::string_view version) {
  // The version comes first because the SQL numbers it ?1; swapping the two texts would still run,
  // but match the wrong rows.
  return run_with_texts(pool, "UPDATE plugin_registry SET version = ?1 WHERE id = ?2", {version, id});
}

// This overload works on the caller's connection, so that apply_plugin_rows can write the version
// in the same transaction as its other rows.
Status plugin_registry_set_version(sqlite3* db, std::string_view id, std::string_view version) {
  return run_with_texts_on(db, "UPDATE plugin_registry SET version = ?1 WHERE id = ?2", {version, id});
}

Status plugin_registry_delete(DbPool& pool, std::string_view id) {
  return run_with_texts(pool, "DELETE FROM plugin_registry WHERE id = ?1", {id});
}

Status oauth_account_delete(DbPool& pool, std::string_view account_id) {
  return run_with_texts(pool, "DELETE FROM oauth_accounts WHERE id = ?1", {account_id});
}

// The id passes four tests before anything is dropped: not empty, not a protected built-in, only
// ASCII letters, digits, dot, hyphen and underscore, and present in the registry. The answer is
// the number of tables dropped by name; shadow tables that go with a full-text table are not
// counted.
Result<std::int64_t> remove_plugin_data(DbPool& pool, std::string_view plugin_id) {
  if (plugin_id.empty()) return fail("plugin_id không hợp lệ");
  if (std::find(kProtectedBuiltinPluginIds.begin(), kProtectedBuiltinPluginIds.end(), plugin_id) !=
      kProtectedBuiltinPluginIds.end())
    return fail("Không thể xoá dữ liệu của plugin có sẵn");
  for (unsigned char c : plugin_id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return fail("plugin_id không hợp lệ");
  }
  ZELK_TRY(conn, pool.get());
  sqlite3* db = conn->get();
  {
    // The block ends the statement before the tables are dropped, since an open read can block a
    // DROP. A query that fails is treated like a missing row, so the removal is refused.
    auto st = sql::Statement::prepare(db, "SELECT 1 FROM plugin_registry WHERE id = ?1");
    bool installed = st && st->bind_text(1, plugin_id) && [&] {
      auto row = st->step();
      return row && *row;
    }();
    if (!installed) return fail("Plugin chưa cài — không xoá dữ liệu");
  }
  const std::string prefix = plugin_table_prefix(plugin_id);
  ZELK_TRY(tx, sql::Transaction::begin(db));
  std::int64_t dropped = 0;
  // Full-text tables first: dropping one drops its shadow tables too. The
  // prefix is matched without regard to ASCII case, as the authorizer lets a
  // plugin create its tables in any case.
  for (int is_virtual : {1, 0}) {
    // The names are queried anew for each kind, so the second list is made after the full-text
    // tables are gone and holds none of their shadow tables.
    ZELK_TRY(names, names_with_prefix(db, "table", prefix, is_virtual));
    for (const std::string& name : *names) {
      ZELK_CHECK(sql::exec(db, "DROP TABLE IF EXISTS " + quoted_name(name)));
      ++dropped;
    }
  }
  (void)run_with_texts_on(db, "DELETE FROM plugin_settings WHERE plugin_id = ?1", {plugin_id});
  // The result of the settings delete is ignored, but a failure here returns before the commit.
  // The registry row is what marks the plugin as installed, so it has to go together with the
  // tables.
  if (auto ok = run_with_texts_on(db, "DELETE FROM plugin_registry WHERE id = ?1", {plugin_id}); !ok)
    return fail(ok.error());
  ZELK_CHECK(tx->commit());
  return dropped;
}

namespace {

// Moves one plugin's tables and indexes from `from` to `to` in one
// transaction. Full-text tables are dropped (with their shadow tables):
// they hold only what their content tables hold, and a search makes them
// again; their definitions name the content table by its old name.
Status move_table_prefix(sqlite3* db, std::string_view from, std::string_view to) {
  ZELK_TRY(tx, sql::Transaction::begin(db, true));
  ZELK_TRY(virtual_tables, names_with_prefix(db, "table", from, 1));
  // This comes before the ordinary tables are listed, so that shadow tables are gone and are not
  // renamed one by one.
  for (const std::string& name : *virtual_tables) ZELK_CHECK(sql::exec(db, "DROP TABLE IF EXISTS " + quoted_name(name)));
  ZELK_TRY(tables, names_with_prefix(db, "table", from, 0));
  for (const std::string& name : *tables) {
    // The match ignores case, but the prefix length is the same, so cutting by length works for
    // any spelling: with `from` "ab_" and `to` "x_", "AB_Notes" becomes "x_Notes".
    const std::string moved = std::string(to) + name.substr(from.size());
    ZELK_CHECK(sql::exec(db, fmt::format("ALTER TABLE {} RENAME TO {}", quoted_name(name), quoted_name(moved))));
  }
  // SQLite has no RENAME INDEX: each index is made again under its new
  // name from its stored definition (the table's new name is already in it).
  ZELK_TRY(indexes, names_with_prefix(db, "index", from, 0));
  // The index names are already held in a vector, so dropping and creating indexes in this loop
  // does not disturb a running query.
  for (const std::string& name : *indexes) {
    std::string sql;
    {
      // Finished before the index is dropped: a pending read of the schema
      // table would lock it.
      ZELK_TRY(def, sql::Statement::prepare(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1"));
      ZELK_CHECK(def->bind_text(1, name));
      ZELK_TRY(row, def->step());
      // An index with no stored text cannot be made again, so it is left under its present name.
      if (!*row || def->column_type(0) != SQLITE_TEXT) continue;
      sql = def->column_text(0);
    }
    // The name is the first name after INDEX (and IF NOT EXISTS).
    std::size_t k = 0;
    const auto tokens = tokenize_sql(sql);
    std::vector<std::size_t> sig;
    // `sig` holds the positions of the significant tokens, so the search below counts words and is
    // not thrown off by whatever lies between them.
    for (std::size_t i = 0; i < tokens.size(); ++i)
      if (tokens[i].significant()) sig.push_back(i);
    auto word_at = [&](std::size_t n, std::string_view w) {
      return n < sig.size() && tokens[sig[n]].kind == SqlTokenKind::Word && ascii_iequals(tokens[sig[n]].text(sql), w);
    };
    while (k < sig.size() && !word_at(k, "INDEX")) ++k;
    // From INDEX the count moves to the next token. In CREATE UNIQUE INDEX ab_i the word INDEX is
    // at 2 and the name at 3; with IF NOT EXISTS the three extra words put the name at 6.
    ++k;
    if (word_at(k, "IF")) k += 3;
    // A definition that ends before a name is reached leaves the index untouched, as nothing has
    // been dropped yet.
    if (k >= sig.size()) continue;
    const SqlToken& t = tokens[sig[k]];
    const std::string moved = std::string(to) + name.substr(from.size());
    // Only the bytes of the name token are replaced, so columns, ordering and any WHERE clause
    // stay as stored. With "ab_" moving to "x_", CREATE INDEX ab_i ON x_t(c) becomes CREATE INDEX
    // "x_i" ON x_t(c).
    const std::string recreated = sql.substr(0, t.begin) + quoted_name(moved) + sql.substr(t.end);
    // The old index goes only once its new definition is ready. If creating the new one fails, the
    // function returns without committing the drop.
    ZELK_CHECK(sql::exec(db, "DROP INDEX " + quoted_name(name)));
    ZELK_CHECK(sql::exec(db, recreated));
  }
  return tx->commit();
}

}  // namespace

Status move_legacy_table_prefixes(DbPool& pool) {
  ZELK_TRY(conn, pool.get());
  sqlite3* db = conn->get();
  ZELK_TRY(st, sql::Statement::prepare(db, "SELECT id FROM plugin_registry"));
  // The ids are read into a list first because each one is also compared with all the others
  // below.
  const std::vector<std::string> ids = sql::query_string_column(*st);
  Status first_error;
  for (const std::string& id : ids) {
    const std::string from = legacy_plugin_table_prefix(id);
    const std::string to = plugin_table_prefix(id);
    // Prefixes that differ only in case already match the same tables, so there is nothing to
    // move. For a plugin moved by an earlier run, the old prefix finds no names and the move
    // changes nothing.
    if (ascii_iequals(from, to)) continue;
    // Another registered id once named the same tables: whose they are
    // cannot be told, so they stay where they are.
    const bool shared = std::ranges::any_of(
        ids, [&](const std::string& other) { return other != id && ascii_iequals(legacy_plugin_table_prefix(other), from); });
    if (shared) continue;
    // Each plugin moves in its own transaction, so one failure does not stop the rest. A Status is
    // true while it holds no error, so testing `first_error` keeps the earliest failure and its
    // plugin id, and later ones do not replace it.
    if (auto moved = move_table_prefix(db, from, to); !moved && first_error)
      first_error = fail(fmt::format("{}: {}", id, moved.error()));
  }
  return first_error;
}

}  // namespace zelk
