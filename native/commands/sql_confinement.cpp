// Bytecode confinement of a plugin's statement: every b-tree of main that the
// compiled program opens (OpenRead, ReopenIdx, OpenWrite), clears or destroys
// must belong to a table whose name carries the plugin's prefix; the schema
// table is opened only for SQLite's bookkeeping in schema statements; no
// other database, no virtual table and none of the maintenance opcodes.
#include "commands/sql_confinement.h"
#include "base/ascii.h"

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>


namespace zelk {

namespace {

using StmtPtr = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// P5 flag of OpenRead/OpenWrite: P2 names a register that holds the root
// page (a b-tree created by the same program) instead of a root page.
constexpr std::int64_t kP2IsRegister = 0x10;
constexpr std::int64_t kSchemaRootPage = 1;
constexpr std::int64_t kMainDb = 0;
constexpr std::int64_t kTempDb = 1;

Status refused(std::string_view why) { return fail(fmt::format("SQL bị từ chối: {}", why)); }

enum class Access { Read, Write, Destroy };

// One pass over the program; keeps what the cursor checks need across
// instructions.
class ProgramCheck {
 public:
  ProgramCheck(const SchemaSnapshot& schema, const ConfinementRules& rules)
      : schema_(schema), rules_(rules), mode_(rules.mode) {}

  Status run(std::span<const ProgramOp> program) {
    for (const ProgramOp& op : program)
      if (op.opcode == "CreateBtree" && op.p1 == kMainDb) created_registers_.push_back(op.p2);
    // A schema statement whose program fills a table it creates (CREATE
    // TABLE ... AS; an index's cursor carries its key description in P4
    // instead) carries values into that table, whatever its text was
    // taken for: it gets the rules of a schema statement that selects rows,
    // so SQLite's bookkeeping reads of the schema tables are not open to it.
    const bool fills_created = std::any_of(program.begin(), program.end(), [&](const ProgramOp& op) {
      return op.opcode == "OpenWrite" && (op.p5 & kP2IsRegister) && !op.p4.starts_with("k(");
    });
    if (mode_ == StatementMode::Ddl && fills_created) mode_ = StatementMode::DdlWithSelect;
    for (const ProgramOp& op : program)
      if (auto ok = one(op); !ok) return ok;
    // SQLite keeps AUTOINCREMENT counters in sqlite_sequence: a statement
    // that inserts into such a table reads the counter once and writes it
    // back once. Any further read of that table is the plugin's own.
    if (mode_ != StatementMode::Ddl && sequence_reads_ > sequence_writes_)
      return refused("câu lệnh đọc bảng sqlite_sequence");
    return {};
  }

 private:
  bool schema_mode() const { return mode_ != StatementMode::Other; }
  bool prefixed(std::string_view name) const { return has_table_prefix(name, rules_.lower_prefix); }

  Status one(const ProgramOp& op) {
    struct Rule {
      std::string_view opcode;
      Status (ProgramCheck::*check)(const ProgramOp&);
    };
    static constexpr std::array<Rule, 30> kRules = {{
        {"OpenRead", &ProgramCheck::open_read},
        {"ReopenIdx", &ProgramCheck::open_read},
        {"OpenWrite", &ProgramCheck::open_write},
        {"Clear", &ProgramCheck::clear},
        {"Destroy", &ProgramCheck::destroy},
        {"CreateBtree", &ProgramCheck::create_btree},
        {"ParseSchema", &ProgramCheck::parse_schema},
        {"DropTable", &ProgramCheck::drop_named},
        {"DropIndex", &ProgramCheck::schema_bookkeeping},
        {"SqlExec", &ProgramCheck::sql_exec},
        {"Function", &ProgramCheck::function},
        {"PureFunc", &ProgramCheck::function},
        {"AggStep", &ProgramCheck::function},
        {"AggFinal", &ProgramCheck::function},
        {"AggValue", &ProgramCheck::function},
        {"AggInverse", &ProgramCheck::function},
        {"VOpen", &ProgramCheck::virtual_table},
        {"VCreate", &ProgramCheck::never},
        {"VDestroy", &ProgramCheck::never},
        {"VUpdate", &ProgramCheck::never},
        {"VBegin", &ProgramCheck::never},
        {"VRename", &ProgramCheck::never},
        {"Vacuum", &ProgramCheck::never},
        {"IntegrityCk", &ProgramCheck::never},
        {"JournalMode", &ProgramCheck::journal_mode},
        {"Checkpoint", &ProgramCheck::never},
        {"AutoCommit", &ProgramCheck::never},
        {"Savepoint", &ProgramCheck::never},
        {"DropTrigger", &ProgramCheck::never},
        {"LoadAnalysis", &ProgramCheck::never},
    }};
    for (const Rule& r : kRules)
      if (r.opcode == op.opcode) return (this->*r.check)(op);
    return {};
  }

  Status never(const ProgramOp& op) {
    return refused(fmt::format("thao tác {} không được phép trong plugin sandbox", op.opcode));
  }

  // A query of main's journal mode changes nothing: SQLite compiles one into
  // "CREATE TABLE/INDEX IF NOT EXISTS" of a name that exists, only so that
  // the statement counts as a write. Setting a mode is refused.
  Status journal_mode(const ProgramOp& op) {
    constexpr int kQueryMode = -1;
    if (op.p1 != kMainDb || op.p3 != kQueryMode) return never(op);
    return {};
  }

  Status open_read(const ProgramOp& op) { return btree(op.p2, op.p3, Access::Read, op.p5); }
  Status open_write(const ProgramOp& op) { return btree(op.p2, op.p3, Access::Write, op.p5); }
  Status clear(const ProgramOp& op) { return btree(op.p1, op.p2, Access::Write, 0); }
  Status destroy(const ProgramOp& op) { return btree(op.p1, op.p3, Access::Destroy, 0); }

  Status create_btree(const ProgramOp& op) {
    if (op.p1 != kMainDb || !schema_mode() || !rules_.write_allowed) return never(op);
    return {};
  }
  Status schema_bookkeeping(const ProgramOp& op) {
    if (op.p1 != kMainDb || !schema_mode() || !rules_.write_allowed) return never(op);
    return {};
  }
  // ALTER TABLE also rereads the temp schema (its triggers may name the table).
  Status parse_schema(const ProgramOp& op) {
    if (op.p1 == kTempDb && mode_ == StatementMode::Ddl && rules_.write_allowed) return {};
    return schema_bookkeeping(op);
  }
  Status drop_named(const ProgramOp& op) {
    if (auto ok = schema_bookkeeping(op); !ok) return ok;
    if (!prefixed(op.p4)) return outside(op.p4);
    return {};
  }
  // A schema statement without SELECT has no FROM clause of the plugin's:
  // ALTER TABLE ... ADD COLUMN ... NOT NULL checks the table's rows through
  // the pragma_quick_check table. Anywhere else a virtual table (dbstat, a
  // pragma table, another plugin's full-text table) is refused.
  Status virtual_table(const ProgramOp& op) {
    if (mode_ != StatementMode::Ddl) return never(op);
    return {};
  }
  // ALTER TABLE runs SQL of SQLite's own making through this opcode.
  Status sql_exec(const ProgramOp& op) {
    if (mode_ != StatementMode::Ddl || !rules_.write_allowed) return never(op);
    return {};
  }
  Status function(const ProgramOp& op) {
    std::string name = ascii_lower(std::string_view(op.p4).substr(0, op.p4.find('(')));
    if (name == "load_extension" || name == "fts3_tokenizer")
      return refused(fmt::format("hàm {} không được phép trong plugin sandbox", name));
    return {};
  }

  Status outside(std::string_view name) const {
    return refused(fmt::format("câu lệnh mở '{}' nằm ngoài vùng bảng của plugin (cần tiền tố {})", name,
                               rules_.lower_prefix));
  }

  Status btree(std::int64_t root, std::int64_t db, Access access, std::int64_t p5) {
    const bool writes = access != Access::Read;
    if (writes && !rules_.write_allowed) return refused("db.query() không được ghi dữ liệu");
    if (p5 & kP2IsRegister) {
      // Only a b-tree this very program creates is named by a register.
      bool created = std::find(created_registers_.begin(), created_registers_.end(), root) != created_registers_.end();
      if (!created || db != kMainDb || access != Access::Write || !schema_mode())
        return refused("câu lệnh mở một b-tree không rõ nguồn gốc");
      return {};
    }
    if (root == kSchemaRootPage) return schema_table(db, access);
    if (db != kMainDb) return refused("câu lệnh mở một cơ sở dữ liệu khác ngoài main");
    auto it = schema_.by_root.find(root);
    if (it == schema_.by_root.end())
      return refused(fmt::format("câu lệnh mở trang gốc {} không thuộc bảng nào của plugin", root));
    const SchemaObject& obj = it->second;
    if (prefixed(obj.tbl_name)) return {};
    if (ascii_lower(obj.name) == "sqlite_sequence" && access != Access::Destroy) {
      (writes ? sequence_writes_ : sequence_reads_) += 1;
      return {};
    }
    return outside(obj.name);
  }

  // The schema tables of main and temp: SQLite reads and rewrites them while
  // it runs a schema statement; a statement that selects rows may write its
  // new entry there but never read it.
  Status schema_table(std::int64_t db, Access access) const {
    const bool allowed = db == kMainDb ? (mode_ == StatementMode::Ddl ||
                                          (mode_ == StatementMode::DdlWithSelect && access == Access::Write))
                                       : (db == kTempDb && mode_ == StatementMode::Ddl);
    if (!allowed || access == Access::Destroy) return refused("câu lệnh đọc hoặc ghi bảng lược đồ sqlite_schema");
    return {};
  }

  const SchemaSnapshot& schema_;
  const ConfinementRules& rules_;
  StatementMode mode_;
  std::vector<std::int64_t> created_registers_;
  int sequence_reads_ = 0;
  int sequence_writes_ = 0;
};

Result<std::int64_t> schema_version(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA main.schema_version", -1, &raw, nullptr);
  StmtPtr st(raw, &sqlite3_finalize);
  if (rc != SQLITE_OK || sqlite3_step(st.get()) != SQLITE_ROW) return fail(sqlite3_errmsg(db));
  return sqlite3_column_int64(st.get(), 0);
}

}  // namespace

// Raw SQLite calls only: the fuzz build compiles this file on its own.
Result<SchemaSnapshot> read_schema_snapshot(sqlite3* db) {
  SchemaSnapshot out;
  auto column = [](sqlite3_stmt* st, int i) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return std::string(t ? t : "");
  };
  ZELK_TRY(version, schema_version(db));
  out.schema_version = *version;
  constexpr std::string_view kSql = "SELECT type, name, tbl_name, rootpage FROM main.sqlite_schema";
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, kSql.data(), static_cast<int>(kSql.size()), &raw, nullptr);
  StmtPtr st(raw, &sqlite3_finalize);
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  for (;;) {
    rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) return fail(sqlite3_errmsg(db));
    SchemaObject obj{column(st.get(), 0), column(st.get(), 1), column(st.get(), 2)};
    if (obj.type == "table" || obj.type == "view") out.table_names.insert(ascii_lower(obj.name));
    const std::int64_t root = sqlite3_column_int64(st.get(), 3);
    if (root > 0) out.by_root.emplace(root, std::move(obj));
  }
}

Result<std::shared_ptr<const SchemaSnapshot>> SchemaSnapshotCache::get(sqlite3* db) {
  ZELK_TRY(version, schema_version(db));
  return get(db, *version);
}

Result<std::shared_ptr<const SchemaSnapshot>> SchemaSnapshotCache::get(sqlite3* db, std::int64_t version) {
  {
    std::lock_guard lock(mutex_);
    if (last_ && last_->schema_version == version) return last_;
  }
  ZELK_TRY(fresh, read_schema_snapshot(db));
  auto shared = std::make_shared<const SchemaSnapshot>(std::move(*fresh));
  std::lock_guard lock(mutex_);
  last_ = shared;
  return shared;
}

Status check_program_confinement(std::span<const ProgramOp> program, const SchemaSnapshot& schema,
                                 const ConfinementRules& rules) {
  return ProgramCheck(schema, rules).run(program);
}

Result<std::vector<ProgramOp>> explain_statement(sqlite3* db, sqlite3_stmt* stmt) {
  const char* text = sqlite3_sql(stmt);
  std::string explain = fmt::format("EXPLAIN {}", text ? text : "");
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, explain.data(), static_cast<int>(explain.size()), &raw, nullptr);
  StmtPtr listing(raw, &sqlite3_finalize);
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  std::vector<ProgramOp> ops;
  if (!listing) return ops;
  for (;;) {
    rc = sqlite3_step(listing.get());
    if (rc == SQLITE_DONE) return ops;
    if (rc != SQLITE_ROW) return fail(sqlite3_errmsg(db));
    ProgramOp op;
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(listing.get(), 1));
    op.opcode = name ? name : "";
    op.p1 = sqlite3_column_int64(listing.get(), 2);
    op.p2 = sqlite3_column_int64(listing.get(), 3);
    op.p3 = sqlite3_column_int64(listing.get(), 4);
    const auto* p4 = reinterpret_cast<const char*>(sqlite3_column_text(listing.get(), 5));
    op.p4 = p4 ? p4 : "";
    op.p5 = sqlite3_column_int64(listing.get(), 6);
    ops.push_back(std::move(op));
  }
}

Status check_statement_confinement(sqlite3* db, sqlite3_stmt* stmt, const SchemaSnapshot& schema,
                                   const ConfinementRules& rules) {
  if (sqlite3_stmt_isexplain(stmt) != 0) return refused("EXPLAIN không được phép trong plugin sandbox");
  ZELK_TRY(program, explain_statement(db, stmt));
  return check_program_confinement(*program, schema, rules);
}

}  // namespace zelk
