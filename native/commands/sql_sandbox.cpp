// Keyword guard, tokenizer, prefix rewrite, splitter, classifier and the
// plugin authorizer. Everything here but the guard object is a pure function.
#include "commands/sql_sandbox.h"
#include "base/ascii.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/common/plugin_id.h"
#include "commands/common/unicode_text.h"

namespace zelk {

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_lower(std::string_view s) { return ascii_lower(s); }

bool iequals(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

// The dollar sign and bytes from 0x80 up are not word bytes here, unlike in token_word_byte, so a
// forbidden word next to one still counts as standing alone in the guard's text pass.
bool guard_word_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A name with non-ASCII letters or a dollar sign stays one token, so the rewrite puts the prefix
// in front of the whole name and not in its middle. Digits count too, so a plain number is also a
// Word.
bool token_word_byte(unsigned char c) { return guard_word_byte(c) || c == '$' || c >= 0x80; }

bool token_space_byte(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

struct RunEnd {
  // One past the last byte of the run, or the size of the text when closed is false.
  std::size_t end;
  bool closed;
};

// End of a quoted run that starts at `pos` with `q`; a doubled quote does not
// close it. Unterminated: the end of the text.
RunEnd quoted_run(std::string_view s, std::size_t pos, char q) {
  std::size_t i = pos + 1;
  while (i < s.size()) {
    if (s[i] == q) {
      // In 'a''b' the quote at byte 2 is followed by another, so the scan jumps to byte 4 and the
      // run closes at byte 5 with end 6.
      if (i + 1 < s.size() && s[i + 1] == q) {
        i += 2;
        continue;
      }
      return {i + 1, true};
    }
    ++i;
  }
  return {s.size(), false};
}
std::size_t quoted_end(std::string_view s, std::size_t pos, char q) { return quoted_run(s, pos, q).end; }

// End of a block comment opened at `pos`; the closing pair is looked for from
// the byte after the opening asterisk.
RunEnd block_comment_run(std::string_view s, std::size_t pos) {
  std::size_t close = s.find("*/", pos + 2);
  return close == std::string_view::npos ? RunEnd{s.size(), false} : RunEnd{close + 2, true};
}
std::size_t block_comment_end(std::string_view s, std::size_t pos) { return block_comment_run(s, pos).end; }

}  // namespace

// --- keyword guard ------------------------------------------------------------

std::string strip_sql_comments_and_literals(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      // The newline itself stays in the output, so the words before and after the comment remain
      // separate.
      std::size_t nl = sql.find('\n', i);
      i = nl == std::string_view::npos ? sql.size() : nl;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      out.push_back(' ');
      i = block_comment_end(sql, i);
    } else if (c == '\'') {
      out.push_back(' ');
      i = quoted_end(sql, i, '\'');
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// Both passes must find nothing. The first searches the stripped text and so also sees words
// inside double-quoted names; the second compares whole Word tokens of the original text.
Status check_forbidden_sql_keywords(std::string_view sql) {
  std::string text = strip_sql_comments_and_literals(sql);
  // The search below compares bytes, so it relies on kForbiddenSqlKeywords being in upper case;
  // the token pass ignores case.
  for (char& c : text) c = ascii_upper(c);
  for (std::string_view word : kForbiddenSqlKeywords) {
    // A hit inside a longer word does not end the search. For a word FOO in "XFOO FOO" the hit at
    // byte 1 fails because of the X before it, and the next one at byte 5 is refused.
    for (std::size_t pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + 1)) {
      bool before_ok = pos == 0 || !guard_word_byte(static_cast<unsigned char>(text[pos - 1]));
      std::size_t after = pos + word.size();
      bool after_ok = after >= text.size() || !guard_word_byte(static_cast<unsigned char>(text[after]));
      if (before_ok && after_ok)
        return fail(fmt::format("SQL bị từ chối: chứa lệnh/định danh không được phép trong plugin sandbox: '{}'", word));
    }
  }
  // The stripper knows no quoted names, so a single quote inside one starts
  // a "literal" that hides the rest of the text; SQLite's own reading of the
  // text is the tokenizer's, which sees every word as SQLite will.
  const auto tokens = tokenize_sql(sql);
  for (std::string_view word : kForbiddenSqlKeywords)
    for (const SqlToken& t : tokens)
      if (t.kind == SqlTokenKind::Word && iequals(t.text(sql), word))
        return fail(fmt::format("SQL bị từ chối: chứa lệnh/định danh không được phép trong plugin sandbox: '{}'", word));
  return {};
}

Status check_sql_tokenizes(std::string_view sql) {
  for (const SqlToken& t : tokenize_sql(sql)) {
    // An unclosed comment is let through because SQLite lets a block comment run to the end of the
    // input. An unclosed quote or bracket is refused with the byte where it starts.
    if (t.closed || t.kind == SqlTokenKind::Comment) continue;
    const char* what = t.kind == SqlTokenKind::StringLiteral ? "chuỗi" : "tên trong ngoặc";
    return fail(fmt::format("SQL bị từ chối: {} bắt đầu ở byte {} không được đóng", what, t.begin));
  }
  return {};
}

// --- tokenizer ----------------------------------------------------------------

std::vector<SqlToken> tokenize_sql(std::string_view s) {
  // The tokens cover the text without gaps or overlap, and each pass of the loop consumes at least
  // one byte. The rewriter and the splitter rely on this: joining all tokens gives the input back.
  std::vector<SqlToken> out;
  out.reserve(s.size() / 3 + 1);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const auto c = static_cast<unsigned char>(s[i]);
    SqlTokenKind kind;
    bool closed = true;
    auto take = [&](RunEnd r) {
      i = r.end;
      closed = r.closed;
    };
    if (token_space_byte(c)) {
      kind = SqlTokenKind::Whitespace;
      while (i < s.size() && token_space_byte(static_cast<unsigned char>(s[i]))) ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      kind = SqlTokenKind::Comment;
      // The comment token stops before the newline, which then starts a Whitespace token.
      std::size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      kind = SqlTokenKind::Comment;
      take(block_comment_run(s, i));
    } else if (c == '\'') {
      kind = SqlTokenKind::StringLiteral;
      take(quoted_run(s, i, '\''));
    } else if (c == '"' || c == '`') {
      kind = SqlTokenKind::QuotedIdentifier;
      take(quoted_run(s, i, static_cast<char>(c)));
    } else if (c == '[') {
      kind = SqlTokenKind::QuotedIdentifier;
      // Brackets have no escape, so the first closing one ends the name: "[a]]" gives the name
      // "[a]" and then a Punct.
      std::size_t close = s.find(']', i + 1);
      take(close == std::string_view::npos ? RunEnd{s.size(), false} : RunEnd{close + 1, true});
    } else if (token_word_byte(c)) {
      kind = SqlTokenKind::Word;
      while (i < s.size() && token_word_byte(static_cast<unsigned char>(s[i]))) ++i;
    } else {
      // Punctuation is one byte per token, so "||" becomes two tokens. is_punct depends on this
      // when it compares only the first byte.
      kind = SqlTokenKind::Punct;
      ++i;
    }
    out.push_back({start, i, kind, closed});
  }
  return out;
}

std::string unquote_sql_name(std::string_view t, SqlTokenKind kind) {
  if (kind != SqlTokenKind::StringLiteral && kind != SqlTokenKind::QuotedIdentifier) return std::string(t);
  // A lone quote mark has size 1, and size() - 2 below would wrap around. Longer text is taken to
  // be closed, as its last byte is dropped unseen.
  if (t.size() <= 1) return {};
  const char open = t.front();
  std::string_view inner = t.substr(1, t.size() - 2);
  if (open == '[') return std::string(inner);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    // Skips the second quote of a doubled pair: the inner text a""b pushes a, one quote and b.
    if (inner[i] == open && i + 1 < inner.size() && inner[i + 1] == open) ++i;
  }
  return out;
}

// --- rewrite ------------------------------------------------------------------

namespace {

// A bare word after a table name counts as its alias unless it is in this list. In "FROM a b, c"
// the b is an alias, so follow_list goes on to the comma and marks c.
constexpr std::array<std::string_view, 31> kAliasStopWords = {
    "WHERE", "GROUP",  "ORDER",  "LIMIT",   "HAVING",    "WINDOW", "JOIN",    "LEFT",  "RIGHT",  "FULL", "INNER",
    "CROSS", "NATURAL", "OUTER", "ON",      "USING",     "UNION",  "EXCEPT",  "INTERSECT", "SET", "VALUES", "SELECT",
    "DEFAULT", "RETURNING", "INDEXED", "NOT", "AS",      "DO",     "WHEN",    "THEN",  "END",
};

// Keywords that can stand where main_scan expects a table, such as SET in "ON UPDATE SET NULL".
// mark() tests only bare words against the list, so a quoted name with the same spelling can still
// be a table.
constexpr std::array<std::string_view, 15> kNeverTableWords = {
    "SELECT", "VALUES", "DEFAULT", "SET", "WHERE", "WITH", "NOT", "IF", "OR", "ON", "USING", "AS", "EXISTS", "ONLY",
    "LATERAL",
};

template <std::size_t N>
bool in_word_list(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view k) { return iequals(k, w); });
}

// The significant tokens of one text and the working sets of one rewrite.
class Rewriter {
 public:
  Rewriter(std::string_view sql, std::string_view plugin_id)
      : sql_(sql), prefix_(plugin_table_prefix(plugin_id)), tokens_(tokenize_sql(sql)) {
    for (std::size_t i = 0; i < tokens_.size(); ++i)
      if (tokens_[i].significant()) sig_.push_back(i);
    marked_.assign(sig_.size(), false);
  }

  // The order matters: mark() consults the common table expression names, so they are collected
  // first, and qualifier_pass needs every name that main_scan marks, since "SELECT t.a FROM t"
  // uses t before FROM names it.
  std::string run() {
    collect_cte_names();
    main_scan();
    qualifier_pass();
    return output();
  }

 private:
  // Gives null past the end, which lets the is_ helpers look ahead without bounds checks. text()
  // and lower_unquoted() have no such check and need a valid position.
  const SqlToken* at(std::size_t k) const { return k < sig_.size() ? &tokens_[sig_[k]] : nullptr; }
  std::string_view text(std::size_t k) const { return tokens_[sig_[k]].text(sql_); }
  bool is_word(std::size_t k, std::string_view w) const {
    const SqlToken* t = at(k);
    return t && t->kind == SqlTokenKind::Word && iequals(t->text(sql_), w);
  }
  bool is_punct(std::size_t k, char p) const {
    const SqlToken* t = at(k);
    return t && t->kind == SqlTokenKind::Punct && sql_[t->begin] == p;
  }
  bool is_name_token(std::size_t k) const {
    const SqlToken* t = at(k);
    return t && (t->kind == SqlTokenKind::Word || t->kind == SqlTokenKind::QuotedIdentifier);
  }
  // The key for comparing names: T, "t" and [T] all give t.
  std::string lower_unquoted(std::size_t k) const { return to_lower(unquote_sql_name(text(k), at(k)->kind)); }

  void collect_cte_names() {
    for (std::size_t p = 1; p < sig_.size(); ++p) {
      // A comma also precedes ordinary list items, so a candidate counts only when "AS (" follows,
      // with an optional column list before AS. In "SELECT a, b AS c" the b fails because c is not
      // a parenthesis.
      if (!(is_word(p - 1, "WITH") || is_word(p - 1, "RECURSIVE") || is_punct(p - 1, ','))) continue;
      if (!is_name_token(p)) continue;
      std::size_t q = p + 1;
      if (is_punct(q, '(')) {
        int depth = 0;
        std::size_t k = q;
        // Steps over a column list to its matching parenthesis, so in "WITH c(x, y) AS (" q ends
        // up on AS. A list that never closes drops the candidate.
        for (; k < sig_.size(); ++k) {
          if (is_punct(k, '('))
            ++depth;
          else if (is_punct(k, ')') && --depth == 0)
            break;
        }
        if (k >= sig_.size()) continue;
        q = k + 1;
      }
      if (!is_word(q, "AS")) continue;
      ++q;
      if (is_word(q, "NOT")) ++q;
      if (is_word(q, "MATERIALIZED")) ++q;
      if (is_punct(q, '(')) cte_names_.insert(lower_unquoted(p));
    }
  }

  // Records a token as a table or index name. On false nothing has changed, and the caller steps
  // on as if its keyword named no table.
  bool mark(std::size_t k) {
    const SqlToken* t = at(k);
    // An unclosed quote is not a name: marking it would close it.
    if (!t || !t->closed) return false;
    if (t->kind == SqlTokenKind::StringLiteral || t->kind == SqlTokenKind::QuotedIdentifier) {
      if (cte_names_.contains(lower_unquoted(k))) return false;
    } else if (t->kind == SqlTokenKind::Word) {
      if (in_word_list(kNeverTableWords, text(k)) || cte_names_.contains(to_lower(text(k)))) return false;
    } else {
      // Punctuation is never a name: for "FROM (SELECT ..." the scan moves on and meets the inner
      // FROM by itself.
      return false;
    }
    marked_[k] = true;
    ++mark_count_;
    return true;
  }

  // After a table of FROM or JOIN: optional alias, then ", next-table" again.
  std::size_t follow_list(std::size_t t) {
    // Traced on "FROM a AS x, b y, c": from a it passes AS and x, finds the comma and marks b;
    // from b it passes y and marks c. It returns the position of c, the last table marked, and the
    // caller resumes after it.
    for (;;) {
      std::size_t k = t + 1;
      if (is_word(k, "AS")) ++k;
      if (const SqlToken* a = at(k); a && a->kind == SqlTokenKind::Word && !in_word_list(kAliasStopWords, text(k))) ++k;
      if (is_punct(k, ',') && mark(k + 1)) {
        t = k + 1;
        continue;
      }
      return t;
    }
  }

  // Each word is optional on its own, so the same helper serves "DROP TABLE IF EXISTS t" and
  // "CREATE TABLE IF NOT EXISTS t".
  std::size_t skip_if_not_exists(std::size_t t) const {
    if (is_word(t, "IF")) ++t;
    if (is_word(t, "NOT")) ++t;
    if (is_word(t, "EXISTS")) ++t;
    return t;
  }

  void main_scan() {
    std::size_t i = 0;
    // After a refusal the scan goes to the token right behind the keyword, so the refused token is
    // still examined for keywords of its own.
    auto single = [&](std::size_t t) { i = mark(t) ? t + 1 : i + 1; };
    while (i < sig_.size()) {
      const SqlToken* tok = at(i);
      if (tok->kind != SqlTokenKind::Word) {
        ++i;
        continue;
      }
      std::string_view w = text(i);
      if (iequals(w, "FROM") || iequals(w, "JOIN")) {
        // "a IS DISTINCT FROM b" is a comparison, and b is an expression that must not get a
        // prefix.
        if (iequals(w, "FROM") && i > 0 && is_word(i - 1, "DISTINCT")) {
          ++i;
        } else if (mark(i + 1)) {
          i = follow_list(i + 1) + 1;
        } else {
          ++i;
        }
      } else if (iequals(w, "INTO") || iequals(w, "REFERENCES")) {
        single(i + 1);
      } else if (iequals(w, "IN")) {
        // "x IN name" tests against a whole table (a quoted string counts
        // as a name there too); "IN (" is a list or a subquery.
        if (is_punct(i + 1, '(')) ++i;
        else single(i + 1);
      } else if (iequals(w, "TABLE")) {
        single(skip_if_not_exists(i + 1));
      } else if (iequals(w, "INDEX")) {
        // Index names live in the one schema namespace that all plugins
        // share, so they carry the prefix like tables do.
        std::size_t t = skip_if_not_exists(i + 1);
        mark(t);
        // "CREATE INDEX ix ON t(a)" has two names to mark, the index at t and its table at t + 2.
        // DROP INDEX has no ON and marks only the index.
        if (is_word(t + 1, "ON")) mark(t + 2);
        i = t + 2;
      } else if (iequals(w, "INDEXED")) {
        // "INDEXED BY ix" refers to an index, whose name was prefixed when it was created; "NOT
        // INDEXED" names none.
        if (is_word(i + 1, "BY")) {
          mark(i + 2);
          i += 3;
        } else {
          ++i;
        }
      } else if (iequals(w, "UPDATE")) {
        // In "ON CONFLICT DO UPDATE SET" no table follows UPDATE. In "UPDATE OR IGNORE t" the
        // table is three tokens on, after OR and the conflict action.
        if (i > 0 && is_word(i - 1, "DO"))
          ++i;
        else if (is_word(i + 1, "OR"))
          single(i + 3);
        else
          single(i + 1);
      } else if (iequals(w, "RENAME")) {
        // The new name of a table needs the prefix like the old one. "RENAME COLUMN a TO b" does
        // not match, so column names stay as written.
        if (is_word(i + 1, "TO")) {
          mark(i + 2);
          i += 3;
        } else {
          ++i;
        }
      } else {
        ++i;
      }
    }
  }

  // Gives the prefix to qualifiers of tables marked elsewhere: in "SELECT t.a FROM t" the first t
  // gets it because FROM marked the second. All names are gathered before the first comparison, as
  // a qualifier may come before its table.
  void qualifier_pass() {
    std::unordered_set<std::string> names;
    for (std::size_t k = 0; k < sig_.size(); ++k)
      if (marked_[k]) names.insert(lower_unquoted(k));
    if (names.empty()) return;
    for (std::size_t i = 0; i + 1 < sig_.size(); ++i) {
      if (!is_punct(i + 1, '.')) continue;
      if (i > 0 && is_punct(i - 1, '.')) continue;
      if (!is_name_token(i) || marked_[i]) continue;
      if (names.contains(lower_unquoted(i))) {
        marked_[i] = true;
        ++mark_count_;
      }
    }
  }

  std::string output() const {
    std::string out;
    out.reserve(sql_.size() + 32 * mark_count_);
    // k follows the significant tokens while idx walks all of them, so whitespace and comments are
    // copied through unchanged and k moves only when idx reaches sig_[k].
    std::size_t k = 0;
    for (std::size_t idx = 0; idx < tokens_.size(); ++idx) {
      const SqlToken& t = tokens_[idx];
      std::string_view tx = t.text(sql_);
      bool marked = k < sig_.size() && sig_[k] == idx && marked_[k];
      if (k < sig_.size() && sig_[k] == idx) ++k;
      if (!marked) {
        out += tx;
      } else if (t.kind == SqlTokenKind::Word) {
        out += prefix_;
        out += tx;
      } else if (t.kind == SqlTokenKind::QuotedIdentifier) {
        // The prefix goes inside the opening quote, so with a prefix p_ the name [t] becomes
        // [p_t].
        out.push_back(tx.front());
        out += prefix_;
        out += tx.substr(1);
      } else {  // a single-quoted table name becomes a double-quoted identifier
        out.push_back('"');
        out += prefix_;
        // Unquoting first and doubling the double quotes again keeps the name's bytes under the
        // new quoting: with a prefix p_, 'a"b' becomes "p_a""b".
        for (char c : unquote_sql_name(tx, t.kind)) {
          out.push_back(c);
          if (c == '"') out.push_back('"');
        }
        out.push_back('"');
        // A double-quoted name right after it would read as a doubled quote
        // and join the two names into one.
        if (idx + 1 < tokens_.size() && sql_[tokens_[idx + 1].begin] == '"') out.push_back(' ');
      }
    }
    return out;
  }

  // A view, as the tokens hold only offsets into it: the caller's text must outlive the Rewriter.
  std::string_view sql_;
  std::string prefix_;
  std::vector<SqlToken> tokens_;
  // Indexes into tokens_ of the significant tokens. The positions that the methods pass around are
  // positions in this vector, not in tokens_.
  std::vector<std::size_t> sig_;
  // Runs parallel to sig_, not to tokens_.
  std::vector<bool> marked_;
  // Used only to size the reserve in output().
  std::size_t mark_count_ = 0;
  std::unordered_set<std::string> cte_names_;
};

}  // namespace

// Text in which no name is marked comes back byte for byte. Names that already carry the prefix
// are not recognized, so a second run would add it again.
std::string rewrite_plugin_table_names(std::string_view sql, std::string_view plugin_id) {
  return Rewriter(sql, plugin_id).run();
}

std::vector<std::string> split_sql_statements(std::string_view script) {
  std::vector<std::string> out;
  std::string piece;
  bool significant = false;
  auto finish = [&] {
    if (significant) out.push_back(std::string(trim_unicode_white_space(piece)));
    piece.clear();
    significant = false;
  };
  for (const SqlToken& t : tokenize_sql(script)) {
    // Only a semicolon that is its own token splits; one inside a quoted run or a comment belongs
    // to that token. Pieces without a significant token are dropped by finish().
    if (t.kind == SqlTokenKind::Punct && script[t.begin] == ';') {
      finish();
      continue;
    }
    piece += t.text(script);
    significant = significant || t.significant();
  }
  // The last statement needs no semicolon after it.
  finish();
  return out;
}

StatementMode classify_statement_mode(std::string_view statement) {
  auto tokens = tokenize_sql(statement);
  auto first = std::find_if(tokens.begin(), tokens.end(), [](const SqlToken& t) { return t.significant(); });
  // Empty text and text that opens with anything but a bare word count as Other, the mode in which
  // the authorizer allows no schema change.
  if (first == tokens.end() || first->kind != SqlTokenKind::Word) return StatementMode::Other;
  std::string_view w = first->text(statement);
  if (!iequals(w, "DROP") && !iequals(w, "ALTER") && !iequals(w, "CREATE")) return StatementMode::Other;
  // A statement that fills a table from rows of its own making: a SELECT
  // anywhere, or CREATE ... AS (AS VALUES has no SELECT) outside the
  // parentheses of column definitions, where AS only names generated columns.
  const bool create = iequals(w, "CREATE");
  // In "CREATE TABLE t(a, b AS (a+1))" the AS is at depth 1 and the result is Ddl; in "CREATE
  // TABLE t AS VALUES (1)" it is at depth 0 and gives DdlWithSelect. SELECT counts at any depth.
  int depth = 0;
  for (const SqlToken& t : tokens) {
    if (t.kind == SqlTokenKind::Punct) {
      if (statement[t.begin] == '(') ++depth;
      if (statement[t.begin] == ')') --depth;
      continue;
    }
    if (t.kind != SqlTokenKind::Word) continue;
    if (iequals(t.text(statement), "SELECT") || (create && depth == 0 && iequals(t.text(statement), "AS")))
      return StatementMode::DdlWithSelect;
  }
  return StatementMode::Ddl;
}

// --- authorizer ---------------------------------------------------------------

bool is_sqlite_schema_table(std::string_view name) {
  // sqlite_sequence is in the list too, so the rules that let SQLite's schema bookkeeping through
  // also cover its AUTOINCREMENT counters.
  static constexpr std::array<std::string_view, 5> kSchemaTables = {
      "sqlite_master", "sqlite_schema", "sqlite_temp_master", "sqlite_temp_schema", "sqlite_sequence"};
  return std::any_of(kSchemaTables.begin(), kSchemaTables.end(), [&](std::string_view t) { return iequals(t, name); });
}

// The length test comes first, so a name shorter than the prefix fails. A name equal to the prefix
// passes, and an empty prefix would match every name.
bool has_table_prefix(std::string_view name, std::string_view lower_prefix) {
  return name.size() >= lower_prefix.size() && iequals(name.substr(0, lower_prefix.size()), lower_prefix);
}

namespace {

// One authorizer question. What a1 and a2 hold depends on the action: table and column for a read,
// index and table for an index, database and table for ALTER TABLE.
struct AuthRequest {
  std::string_view prefix;
  StatementMode mode;
  bool write;
  const char* a1;
  const char* a2;
  const char* db;
  const StoredTableNames* stored;

  bool main() const { return db == nullptr || iequals(db, "main"); }
  bool schema() const { return mode == StatementMode::DdlWithSelect || mode == StatementMode::Ddl; }
  static bool prefixed_in(const char* name, std::string_view prefix) { return name && has_table_prefix(name, prefix); }
  bool prefixed1() const { return prefixed_in(a1, prefix); }
  bool prefixed2() const { return prefixed_in(a2, prefix); }
};

using AuthRule = bool (*)(const AuthRequest&);

bool rule_always(const AuthRequest&) { return true; }
// Ownership is decided by the table in a2; the index name in a1 only has to be present.
bool rule_create_index(const AuthRequest& r) { return r.schema() && r.main() && r.write && r.a1 && r.prefixed2(); }
bool rule_drop_index(const AuthRequest& r) { return r.schema() && r.main() && r.write && r.a1 && r.prefixed2(); }
// SQLite itself creates sqlite_sequence along with the first AUTOINCREMENT table, so that name
// passes without the prefix.
bool rule_create_table(const AuthRequest& r) {
  return r.schema() && r.main() && r.write && r.a1 && (r.prefixed1() || iequals(r.a1, "sqlite_sequence"));
}
bool rule_drop_table(const AuthRequest& r) { return r.schema() && r.main() && r.write && r.prefixed1(); }
bool rule_write_rows(const AuthRequest& r) {
  if (!r.write || !r.a1) return false;
  // CREATE, DROP and ALTER make SQLite write to its schema tables, which never carry the prefix.
  // Outside a schema statement the same write is refused.
  return (r.main() && r.prefixed1()) || (r.schema() && is_sqlite_schema_table(r.a1));
}
// For a read without a database name, stored tells a common table expression from a stored table;
// without that set the read is refused. Names are looked up in lower case, so the set must hold
// them that way.
bool rule_read(const AuthRequest& r) {
  if (!r.a1) return false;
  // SQLite names no database for a FROM item none of whose columns the
  // statement uses (count(*), EXISTS) and for the rows of a common table
  // expression. A stored table needs the prefix like any other read.
  if (r.db == nullptr && !r.prefixed1() && !is_sqlite_schema_table(r.a1))
    return r.stored != nullptr && !r.stored->contains(to_lower(r.a1));
  if (r.main() && r.prefixed1()) return true;
  if (!is_sqlite_schema_table(r.a1)) return false;
  // A schema statement that also selects rows may touch only the rowid here, so "CREATE TABLE ...
  // AS SELECT name FROM sqlite_schema" is refused on the column name.
  return r.mode == StatementMode::Ddl || (r.mode == StatementMode::DdlWithSelect && r.a2 && iequals(r.a2, "rowid"));
}
// For this action SQLite passes the database in a1, so main is tested there and not through db.
bool rule_alter_table(const AuthRequest& r) {
  return r.write && r.schema() && r.a1 && iequals(r.a1, "main") && r.prefixed2();
}
// SQLite also asks this while it fills a new index. A REINDEX statement itself classifies as Other
// and is refused.
bool rule_reindex(const AuthRequest& r) { return r.schema() && r.write; }
bool rule_function(const AuthRequest& r) {
  return r.a2 && !iequals(r.a2, "load_extension") && !iequals(r.a2, "fts3_tokenizer");
}

struct AuthEntry {
  int action;
  AuthRule rule;
};

// Every action not listed here (views, triggers, temporary objects, virtual
// tables, PRAGMA, ATTACH/DETACH, ANALYZE, transactions, savepoints) is denied.
constexpr std::array<AuthEntry, 13> kAuthRules = {{
    {SQLITE_CREATE_INDEX, rule_create_index},
    {SQLITE_CREATE_TABLE, rule_create_table},
    {SQLITE_DELETE, rule_write_rows},
    {SQLITE_DROP_INDEX, rule_drop_index},
    {SQLITE_DROP_TABLE, rule_drop_table},
    {SQLITE_INSERT, rule_write_rows},
    {SQLITE_READ, rule_read},
    {SQLITE_SELECT, rule_always},
    {SQLITE_UPDATE, rule_write_rows},
    {SQLITE_ALTER_TABLE, rule_alter_table},
    {SQLITE_REINDEX, rule_reindex},
    {SQLITE_FUNCTION, rule_function},
    {SQLITE_RECURSIVE, rule_always},
}};

int authorizer_callback(void* user, int action, const char* a1, const char* a2, const char* db, const char*) {
  auto* st = static_cast<PluginAuthorizerGuard::State*>(user);
  const bool writes = action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE;
  if (!plugin_sql_authorize(st->lower_prefix, st->mode, st->write_allowed, action, a1, a2, db, st->stored_tables)) {
    // Asking again with writing allowed shows whether the missing write permission alone caused
    // the denial. An INSERT into the plugin's own table sets refused_write; one into another table
    // fails both times and does not.
    if (!st->write_allowed &&
        plugin_sql_authorize(st->lower_prefix, st->mode, true, action, a1, a2, db, st->stored_tables))
      st->refused_write = true;
    return SQLITE_DENY;
  }
  // SQLite reports an UPDATE once per changed column, so a table can be listed several times.
  if (writes && a1 && has_table_prefix(a1, st->lower_prefix)) st->written.emplace_back(a1);
  return SQLITE_OK;
}

}  // namespace

bool plugin_sql_authorize(std::string_view lower_prefix, StatementMode mode, bool write_allowed, int action,
                          const char* arg1, const char* arg2, const char* db_name,
                          const StoredTableNames* stored_tables) {
  AuthRequest req{lower_prefix, mode, write_allowed, arg1, arg2, db_name, stored_tables};
  for (const AuthEntry& e : kAuthRules)
    if (e.action == action) return e.rule(req);
  return false;
}

PluginAuthorizerGuard install_plugin_authorizer(sqlite3* db, std::string_view plugin_id, bool write_allowed,
                                                const StoredTableNames* stored_tables) {
  return install_plugin_authorizer(db, nullptr, plugin_id, write_allowed, stored_tables);
}

PluginAuthorizerGuard install_plugin_authorizer(sqlite3* db, AuthorizerCell* cell, std::string_view plugin_id,
                                                bool write_allowed, const StoredTableNames* stored_tables) {
  // The state lives on the heap because the callback keeps a raw pointer to it, and that address
  // must stay the same when the guard is returned.
  auto st = std::make_unique<PluginAuthorizerGuard::State>();
  st->lower_prefix = to_lower(plugin_table_prefix(plugin_id));
  st->write_allowed = write_allowed;
  // Only the pointer is kept, so the caller's set must outlive the installed authorizer.
  st->stored_tables = stored_tables;
  PluginAuthorizerGuard guard(db, cell, std::move(st));
  guard.set(true);
  return guard;
}

// With a cell only the cell changes and the connection's own authorizer is left alone; without one
// the callback is set on the connection. After release() it does nothing.
void PluginAuthorizerGuard::set(bool on) {
  if (!db_ || !state_) return;
  if (cell_)
    *cell_ = on ? AuthorizerCell{authorizer_callback, state_.get()} : AuthorizerCell{};
  else if (on)
    sqlite3_set_authorizer(db_, authorizer_callback, state_.get());
  else
    sqlite3_set_authorizer(db_, nullptr, nullptr);
}

// The state survives a pause, so the written tables and refused_write are still there after
// resume(). check_statement_confinement needs such a pause, as its EXPLAIN would otherwise go
// through the authorizer.
void PluginAuthorizerGuard::pause() { set(false); }

void PluginAuthorizerGuard::resume() { set(true); }

// Switching off has to come first: set() returns early once state_ is gone, and the callback would
// stay registered with a pointer to freed memory. A second call has no effect.
void PluginAuthorizerGuard::release() {
  set(false);
  state_.reset();
  db_ = nullptr;
  cell_ = nullptr;
}

}  // namespace zelk
