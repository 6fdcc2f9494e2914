#include "commands/app_meta.h"

#include "lib/sqlite.h"

namespace zelk {

Status app_meta_write(DbPool& pool, std::string_view scope, std::string_view key, std::string_view value) {
  auto conn = pool.get();
  if (!conn) return fail(conn.error());
  auto st = sql::Statement::prepare(conn->get(), "INSERT OR REPLACE INTO app_meta (scope, key, value) VALUES (?1, ?2, ?3)");
  if (!st) return fail(st.error());
  if (auto ok = st->bind_text(1, scope); !ok) return ok;
  if (auto ok = st->bind_text(2, key); !ok) return ok;
  if (auto ok = st->bind_text(3, value); !ok) return ok;
  return st->run();
}

}  // namespace zelk
