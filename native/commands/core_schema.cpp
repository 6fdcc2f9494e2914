/*
 * Brings a database up to the core schema, upgrading an older plugin_registry in place, and
 * creates single tables through the pool.
 */
#include "commands/core_schema.h"

#include <cstdio>

#include "base/sqlite.h"

namespace zelk {

Status create_core_schema(sqlite3* db) {
  if (auto ok = sql::exec(db, kCoreSchema); !ok) return ok;
  auto has_source =
      sql::query_int(db, "SELECT COUNT(*) FROM pragma_table_info('plugin_registry') WHERE name='source'");
  if (!has_source) return fail(has_source.error());
  // A new database stops here with the column just created; IF NOT EXISTS leaves an older table
  // without it.
  if (has_source->value_or(0) != 0) return {};

  // Existing rows all become 'imported' until the loop re-marks the built-in ids.
  if (auto ok = sql::exec(db, "ALTER TABLE plugin_registry ADD COLUMN source TEXT NOT NULL DEFAULT 'imported'"); !ok)
    return ok;
  ZELK_TRY(update, sql::Statement::prepare(db, "UPDATE plugin_registry SET source='builtin' WHERE id=?1"));
  for (const char* id : kBuiltinPluginIds) {
    // SQLite rejects binding to a stepped statement before a reset.
    update->reset();
    if (auto ok = update->bind_text(1, id); !ok) return ok;
    if (auto ok = update->run(); !ok) return ok;
  }
  std::fputs(kSourceMigrationLine, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return {};
}

Status create_table(DbPool& pool, std::string_view sql) {
  ZELK_TRY(conn, pool.get());
  return sql::exec(conn->get(), sql);
}

}  // namespace zelk
