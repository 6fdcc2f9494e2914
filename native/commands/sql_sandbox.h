// The textual side of a plugin's SQL: the keyword guard, a lossless tokenizer,
// the table-prefix rewrite, the statement splitter and classifier, and the
// SQLite authorizer that confines a plugin to its own "p_<id>__" tables.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <sqlite3.h>

#include "base/db_pool.h"
#include "base/result.h"

namespace zelk {

// --- keyword guard ------------------------------------------------------------

inline constexpr std::array<std::string_view, 8> kForbiddenSqlKeywords = {
    "ATTACH", "DETACH", "VACUUM", "PRAGMA", "SQLITE_MASTER", "SQLITE_SCHEMA", "SQLITE_TEMP_MASTER", "SQLITE_TEMP_SCHEMA",
};

// The text without its comments and single-quoted literals: a line comment is
// dropped (its line feed stays), a block comment or literal becomes one space.
std::string strip_sql_comments_and_literals(std::string_view sql);

// Refuses a text that names one of the forbidden words as a whole word
// outside comments and single-quoted literals, and one in which the SQL
// tokenizer finds such a word (a quote inside a quoted name cannot hide
// the rest of the text from it).
Status check_forbidden_sql_keywords(std::string_view sql);

// --- tokenizer ----------------------------------------------------------------

enum class SqlTokenKind : std::uint8_t { Whitespace, Comment, StringLiteral, QuotedIdentifier, Word, Punct };

struct SqlToken {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last byte
  SqlTokenKind kind = SqlTokenKind::Punct;
  bool closed = true;  // false: a literal, quoted name or comment that runs to the end unclosed
  std::string_view text(std::string_view sql) const { return sql.substr(begin, end - begin); }
  bool significant() const { return kind != SqlTokenKind::Whitespace && kind != SqlTokenKind::Comment; }
};

// Tokens cover the text completely and in order: their texts concatenated
// give back the input byte for byte. Never fails.
std::vector<SqlToken> tokenize_sql(std::string_view sql);

// A string literal or quoted identifier without its quotes (doubled quotes
// undone; brackets have no escape); any other token's text unchanged.
std::string unquote_sql_name(std::string_view token_text, SqlTokenKind kind);

// Refuses a text holding a string literal or quoted name that is never
// closed: such a text is not SQL, and no rewrite may turn it into some.
Status check_sql_tokenizes(std::string_view sql);

// --- rewrite, split, classify -------------------------------------------------

enum class StatementMode : std::uint8_t { Other = 0, DdlWithSelect = 1, Ddl = 2 };

// Puts the plugin's table prefix before every name that stands where a table
// (or an index) is named. Never refuses: the authorizer is the enforcement.
std::string rewrite_plugin_table_names(std::string_view sql, std::string_view plugin_id);

// The script's statements, trimmed, without the semicolons between them;
// pieces holding only white space and comments are dropped.
std::vector<std::string> split_sql_statements(std::string_view script);

// Other for statements of rows; for DROP, ALTER and CREATE, DdlWithSelect
// when the statement fills a table from rows (CREATE ... AS SELECT or
// VALUES), else Ddl: only then may SQLite's own reads of the schema tables
// run, as nothing of the plugin's can carry their values anywhere.
StatementMode classify_statement_mode(std::string_view statement);

// --- authorizer ---------------------------------------------------------------

// The decision of the plugin authorizer for one request, as a pure function:
// `lower_prefix` is the plugin's table prefix in ASCII lower case; the texts
// are SQLite's arguments (null when SQLite passes none). `stored_tables`
// holds the ASCII-lower-cased names of main's tables and views; without it
// every name counts as stored.
using StoredTableNames = std::unordered_set<std::string>;
bool plugin_sql_authorize(std::string_view lower_prefix, StatementMode mode, bool write_allowed, int action,
                          const char* arg1, const char* arg2, const char* db_name,
                          const StoredTableNames* stored_tables = nullptr);

bool is_sqlite_schema_table(std::string_view name);
// The ASCII-lower-cased name begins with the (lower-case) prefix.
bool has_table_prefix(std::string_view name, std::string_view lower_prefix);

// The authorizer installed on one connection for one command. Removing it
// (destruction or release()) leaves the connection without an authorizer.
// On a pooled connection it goes into the connection's authorizer cell, so
// putting it in, pausing and removing it expire no prepared statement.
class PluginAuthorizerGuard {
 public:
  PluginAuthorizerGuard(const PluginAuthorizerGuard&) = delete;
  PluginAuthorizerGuard& operator=(const PluginAuthorizerGuard&) = delete;
  PluginAuthorizerGuard(PluginAuthorizerGuard&& o) noexcept = default;
  ~PluginAuthorizerGuard() { release(); }

  void set_mode(StatementMode mode) { state_->mode = mode; }
  // The prefixed tables that allowed INSERT, UPDATE or DELETE actions named
  // since installation, in the order SQLite asked (may repeat).
  const std::vector<std::string>& written_tables() const { return state_->written; }
  // An action a writing command would have been allowed was refused because
  // the command only reads (db_query given an INSERT, a DELETE, a CREATE …).
  bool refused_a_write() const { return state_->refused_write; }
  // Takes the authorizer off while the program runs SQL of its own on the
  // connection (the namespace checks), then puts it back.
  void pause();
  void resume();
  void release();

  struct State {
    std::string lower_prefix;
    StatementMode mode = StatementMode::Other;
    bool write_allowed = false;
    const StoredTableNames* stored_tables = nullptr;
    std::vector<std::string> written;
    bool refused_write = false;
  };

 private:
  friend PluginAuthorizerGuard install_plugin_authorizer(sqlite3*, AuthorizerCell*, std::string_view, bool,
                                                         const StoredTableNames*);
  PluginAuthorizerGuard(sqlite3* db, AuthorizerCell* cell, std::unique_ptr<State> s)
      : db_(db), cell_(cell), state_(std::move(s)) {}
  void set(bool on);
  sqlite3* db_ = nullptr;
  AuthorizerCell* cell_ = nullptr;
  std::unique_ptr<State> state_;
};

// `stored_tables` (kept by the caller while the guard lives) tells stored
// tables from the names of common table expressions.
PluginAuthorizerGuard install_plugin_authorizer(sqlite3* db, std::string_view plugin_id, bool write_allowed,
                                                const StoredTableNames* stored_tables = nullptr);
// The same through a pooled connection's cell (`cell` null: set on `db`).
PluginAuthorizerGuard install_plugin_authorizer(sqlite3* db, AuthorizerCell* cell, std::string_view plugin_id,
                                                bool write_allowed, const StoredTableNames* stored_tables);

}  // namespace zelk
