// The plugin SQL commands db_query, db_execute, db_execute_batch and
// db_migrate: a plugin's SQL passes the size limit and the keyword guard,
// gets its tables prefixed, runs under the plugin authorizer on a pooled
// connection, and its rows come back as JSON objects. Also the JSON <-> SQLite value conversions they share.
#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "base/result.h"
#include "base/db_pool.h"
#include "framework/command.h"

namespace zelk {

class FtsDirtyState;
class PluginSqlGeneration;
class SchemaSnapshotCache;

inline constexpr std::size_t kMaxPluginSqlBytes = 50000;

// Bounds that keep a runaway statement (a recursive CTE without end, a
// cross join of big tables) from holding a connection or exhausting memory.
class PluginSqlGate;

struct PluginSqlLimits {
  std::chrono::milliseconds deadline = std::chrono::seconds(60);
  // The turns' gate (none: no write share) and a write's share of the write
  // lock while another plugin waits for it.
  PluginSqlGate* gate = nullptr;
  std::chrono::milliseconds write_share = std::chrono::milliseconds(1000);
  std::size_t max_result_bytes = std::size_t{256} << 20;
  std::size_t max_rows = SIZE_MAX;
};

// Binds one JSON parameter: null, booleans as 0/1, integral numbers within
// int64 as INTEGER, other numbers as REAL, strings as TEXT, arrays and
// objects as their compact JSON text (object keys in byte order).
Status bind_json_value(sqlite3_stmt* stmt, int index, const nlohmann::json& value);

// The result columns' names ("?" when SQLite gives none or it is not UTF-8).
std::vector<std::string> column_names(sqlite3_stmt* stmt);

enum class BlobAs { Hex, Null };
// Writes rows as JSON text, one object per row keyed by column name (NULL as
// null, numbers as numbers, a non-finite real as null, text that is not UTF-8
// as "", BLOB as lower-case hexadecimal or null), without building a JSON
// tree: the keys (escaped once) in byte order of the names, the later of two
// equal names winning.
class RowObjectWriter {
 public:
  RowObjectWriter(const std::vector<std::string>& names, BlobAs blobs);
  // Appends the current row of `stmt` as one JSON object.
  void write(std::string& out, sqlite3_stmt* stmt) const;

 private:
  struct Key {
    std::string text;  // "name":
    int column;
  };
  std::vector<Key> keys_;
  BlobAs blobs_;
};

// SQLite's message for a failed preparation; with the generic error code and
// a known byte offset: "<message> in <sql> at offset <n>".
std::string prepare_error_text(sqlite3* db, int rc, std::string_view sql);

// The table a single INSERT, REPLACE, UPDATE or DELETE statement writes, as
// the plugin spelled it (no prefix), or empty.
std::string written_table_of_statement(std::string_view sql);

// The rows as the JSON text of an array of row objects. `schema_cache`
// (optional) spares the schema read of the confinement check while the
// schema stays the same; with `generation` the statement is kept with the
// pooled connection and, while nothing it was checked under changed, run
// again without its prepare and check (commands/plugin_statements).
Result<std::string> run_plugin_query(DbPool& pool, std::string_view plugin_id, std::string_view sql,
                                     const nlohmann::json& params, const PluginSqlLimits& limits = {},
                                     SchemaSnapshotCache* schema_cache = nullptr,
                                     PluginSqlGeneration* generation = nullptr);

struct ExecuteOutcome {
  std::uint64_t changes = 0;
  std::vector<std::string> written_tables;  // plain names, as the index keys use them
};
Result<ExecuteOutcome> run_plugin_execute(DbPool& pool, std::string_view plugin_id, std::string_view sql,
                                          const nlohmann::json& params, const PluginSqlLimits& limits = {},
                                          SchemaSnapshotCache* schema_cache = nullptr,
                                          PluginSqlGeneration* generation = nullptr);

// One writing statement of a batch; `params` points into the call's arguments.
struct PluginWrite {
  std::string_view sql;
  const nlohmann::json* params = nullptr;
};
struct BatchOutcome {
  std::vector<std::uint64_t> changes;       // per statement, in order
  std::vector<std::string> written_tables;  // plain names, as the index keys use them
};
inline constexpr std::size_t kMaxPluginBatchStatements = 1000;
// Runs statements of rows (INSERT, UPDATE, DELETE; no schema statement) in
// order in one transaction, each confined and checked as run_plugin_execute
// checks its one; the first failure undoes them all and its text names the
// statement ("Câu lệnh N: ..."). No statements: nothing runs, no changes.
Result<BatchOutcome> run_plugin_batch(DbPool& pool, std::string_view plugin_id, std::span<const PluginWrite> writes,
                                      const PluginSqlLimits& limits = {}, SchemaSnapshotCache* schema_cache = nullptr,
                                      PluginSqlGeneration* generation = nullptr);

// Runs the script in one transaction; answers the plain names of the tables
// its statements wrote.
Result<std::vector<std::string>> run_plugin_migration(DbPool& pool, std::string_view plugin_id,
                                                      std::string_view script, const PluginSqlLimits& limits = {});

// The first statement of `sql`, without parameters, on a connection the
// caller has set up (flags, authorizer), under the deadline and the result
// caps of `limits`; a statement that would write is refused. Used for
// reading external database files.
Result<std::string> run_bounded_read(sqlite3* db, std::string_view sql, const PluginSqlLimits& limits);

}  // namespace zelk
