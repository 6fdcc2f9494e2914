// Registry and settings storage over plugin_registry, plugin_settings and
// oauth_accounts.
#include "commands/plugin_engine/registry.h"

#include <algorithm>
#include <limits>

#include "commands/common/plugin_id.h"
#include "base/sqlite.h"

namespace zelk {

namespace {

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
    if (!ok || st->column_type(5) != SQLITE_INTEGER) continue;
    std::int64_t enabled = st->column_int(5);
    if (enabled < std::numeric_limits<std::int32_t>::min() || enabled > std::numeric_limits<std::int32_t>::max())
      continue;
    r.enabled = enabled == 1;
    rows.push_back(std::move(r));
  }
  return rows;
}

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
  for (std::string_view t : {id, name, icon, description, version})
    if (auto ok = st->bind_text(i++, t); !ok) return ok;
  if (auto ok = st->bind_int(6, enabled ? 1 : 0); !ok) return ok;
  return st->run();
}

Status plugin_registry_enable(DbPool& pool, const std::vector<std::string>& ids) {
  ZELK_TRY(conn, pool.get());
  ZELK_TRY(st, sql::Statement::prepare(conn->get(), "UPDATE plugin_registry SET enabled = 1 WHERE id = ?1"));
  for (const auto& id : ids) {
    st->reset();
    if (auto ok = st->bind_text(1, id); !ok) return ok;
    if (auto ok = st->run(); !ok) return ok;
  }
  return {};
}

Status plugin_registry_set_version(DbPool& pool, std::string_view id, std::string_view version) {
  return run_with_texts(pool, "UPDATE plugin_registry SET version = ?1 WHERE id = ?2", {version, id});
}

Status plugin_registry_set_version(sqlite3* db, std::string_view id, std::string_view version) {
  return run_with_texts_on(db, "UPDATE plugin_registry SET version = ?1 WHERE id = ?2", {version, id});
}

Status plugin_registry_delete(DbPool& pool, std::string_view id) {
  return run_with_texts(pool, "DELETE FROM plugin_registry WHERE id = ?1", {id});
}

Status oauth_account_delete(DbPool& pool, std::string_view account_id) {
  return run_with_texts(pool, "DELETE FROM oauth_accounts WHERE id = ?1", {account_id});
}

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
    ZELK_TRY(st, sql::Statement::prepare(db,
                                         "SELECT name FROM sqlite_master WHERE type = 'table' "
                                         "AND lower(substr(name, 1, length(?1))) = lower(?1) "
                                         "AND (sql LIKE 'CREATE VIRTUAL%') = ?2"));
    ZELK_CHECK(st->bind_text(1, prefix));
    ZELK_CHECK(st->bind_int(2, is_virtual));
    for (const std::string& name : sql::query_string_column(*st)) {
      std::string quoted = "\"";
      for (char c : name) {
        quoted.push_back(c);
        if (c == '"') quoted.push_back('"');
      }
      quoted.push_back('"');
      ZELK_CHECK(sql::exec(db, "DROP TABLE IF EXISTS " + quoted));
      ++dropped;
    }
  }
  (void)run_with_texts_on(db, "DELETE FROM plugin_settings WHERE plugin_id = ?1", {plugin_id});
  if (auto ok = run_with_texts_on(db, "DELETE FROM plugin_registry WHERE id = ?1", {plugin_id}); !ok)
    return fail(ok.error());
  ZELK_CHECK(tx->commit());
  return dropped;
}

}  // namespace zelk
