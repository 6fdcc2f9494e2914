// The check that confines a plugin's compiled statement to the plugin's own
// tables, independently of the authorizer and the prefix rewrite: it reads
// the statement's bytecode (EXPLAIN of the same text on the same connection)
// and compares every b-tree the program opens, clears or destroys with the
// root pages that main's schema table lists.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sqlite3.h>

#include "commands/sql_sandbox.h"
#include "base/result.h"

namespace zelk {

// One instruction of a compiled program, as EXPLAIN lists it.
struct ProgramOp {
  std::string opcode;
  std::int64_t p1 = 0;
  std::int64_t p2 = 0;
  std::int64_t p3 = 0;
  std::string p4;
  std::int64_t p5 = 0;
};

struct SchemaObject {
  std::string type;
  std::string name;
  std::string tbl_name;
};

// What the check needs of main's schema, read in the transaction the
// statement runs in: the object behind every stored root page, and the
// names (ASCII lower case) of every table and view.
struct SchemaSnapshot {
  std::unordered_map<std::int64_t, SchemaObject> by_root;
  std::unordered_set<std::string> table_names;
  std::int64_t schema_version = 0;
};

// Reads main's schema table and its version; the caller makes sure no
// authorizer is installed (it would refuse the read).
Result<SchemaSnapshot> read_schema_snapshot(sqlite3* db);

// The last snapshot read, shared by the pooled connections (root pages are
// the file's, not a connection's) and valid while the schema version stays:
// every change of a root page (CREATE, DROP, VACUUM, autovacuum's moves)
// changes the version. Only a snapshot of committed schema may be stored:
// a statement that changes the schema inside its transaction reads its own.
class SchemaSnapshotCache {
 public:
  // The snapshot for the schema version `db` sees now; read anew (without
  // the lock) when the version moved.
  Result<std::shared_ptr<const SchemaSnapshot>> get(sqlite3* db);
  // The same for a version the caller read in its open transaction.
  Result<std::shared_ptr<const SchemaSnapshot>> get(sqlite3* db, std::int64_t version);

 private:
  std::mutex mutex_;
  std::shared_ptr<const SchemaSnapshot> last_;
};

// What a statement of one plugin may do.
struct ConfinementRules {
  std::string lower_prefix;  // the plugin's table prefix, ASCII lower case
  StatementMode mode = StatementMode::Other;
  bool write_allowed = false;
};

// The decision on a program listing; a pure function of its inputs.
Status check_program_confinement(std::span<const ProgramOp> program, const SchemaSnapshot& schema,
                                 const ConfinementRules& rules);

// The program of a prepared statement, listed by EXPLAIN of its text on the
// same connection; no authorizer may be installed while it runs.
Result<std::vector<ProgramOp>> explain_statement(sqlite3* db, sqlite3_stmt* stmt);

// EXPLAIN statements are refused; everything else is listed and checked.
// The caller pauses the plugin authorizer around this call. The verdict
// depends only on the statement's text, the rules and the schema version,
// so a caller that keeps prepared statements may keep it beside one for as
// long as the version stays.
Status check_statement_confinement(sqlite3* db, sqlite3_stmt* stmt, const SchemaSnapshot& schema,
                                   const ConfinementRules& rules);

}  // namespace zelk
