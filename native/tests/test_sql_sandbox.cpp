// The keyword guard, the tokenizer, the prefix rewrite, the splitter, the
// classifier, the plugin id rule and the authorizer's decisions.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/common/plugin_id.h"
#include "commands/sql_sandbox.h"

namespace zelk {
namespace {

// Checks the SQL sandbox and plugin id functions by running tables of inputs against exact
// expected results. The tests share no mutable state and can run in any order. Most loop over a
// list of cases, call one function per case and stream the input into the failure message, so a
// failing row can be found without a debugger. Together they cover the path of a plugin's SQL:
// keyword refusal, tokenizing, prefixing of table names, splitting, classification, and the
// per-action decision that depends on that classification. The constant here is the fixed start of
// the guard's refusal; it ends in an open quote, so a test appends the word and a closing quote.
const std::string kRefused = "SQL bị từ chối: chứa lệnh/định danh không được phép trong plugin sandbox: '";

TEST(KeywordGuard, RefusesForbiddenWordsOutsideCommentsAndLiterals) {
  struct Case {
    std::string sql;
    std::string word;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"vacuum", "VACUUM"},
      {"Pragma table_info(x)", "PRAGMA"},
      {"select * from sqlite_master", "SQLITE_MASTER"},
      {"VACUUM; ATTACH 'x' AS y", "ATTACH"},  // table order decides, not position
      {"ATTACH", "ATTACH"},
      {"ATTACH 'a' as b", "ATTACH"},
      {"select 1; detach", "DETACH"},
      {"select * from main.sqlite_master", "SQLITE_MASTER"},
      {"attach;", "ATTACH"},
      {"attach(", "ATTACH"},
      {"attach\"", "ATTACH"},
      {"attach\xC3\xA9", "ATTACH"},
      {"select \"pragma\" from t", "PRAGMA"},
      {"select * from sqlite_temp_schema", "SQLITE_TEMP_SCHEMA"},
      {"insert into my_attach_log values (1)", ""},
      {"select attach2, pragma_table_info, sqlite_mastery from t", ""},
      {"select * from sqlite_sequence", ""},
      {"-- PRAGMA\nSELECT 1", ""},
      {"/* vacuum */ SELECT 1", ""},
      {"SELECT 'ATTACH'", ""},
      {"SELECT 1 /* ATTACH", ""},
      {"SELECT 'it''s ATTACH time'", ""},
      {"SELECT 1 -- attach", ""},
      {"", ""},
      // a single quote inside a quoted name does not hide what follows it
      {"SELECT 1 AS \"'\"; VACUUM INTO ('/tmp/x.db'); SELECT 'x'", "VACUUM"},
      {"SELECT [it's] FROM t; PRAGMA writable_schema = 1; SELECT 'x'", "PRAGMA"},
      {"SELECT `'` FROM t; ATTACH 'x' AS y; SELECT 'x'", "ATTACH"},
      {"SELECT \"'\" FROM t; SELECT name FROM sqlite_master; SELECT 'x'", "SQLITE_MASTER"},
      {"SELECT \"'\" AS \"vacuum\"", ""},
  };
  for (const auto& c : cases) {
    auto r = check_forbidden_sql_keywords(c.sql);
    if (c.word.empty()) {
      // The error is read only if this check fails, because gtest evaluates the streamed operands
      // only then. A result that holds a value has no error to read.
      EXPECT_TRUE(r.has_value()) << c.sql << " -> " << r.error();
    } else {
      // ASSERT rather than EXPECT: it leaves the test at once, so the next line never asks an
      // accepted result for its error.
      ASSERT_FALSE(r.has_value()) << c.sql;
      EXPECT_EQ(r.error(), kRefused + c.word + "'") << c.sql;
    }
  }
}

// Unclosed quotes matter because the rewrite may turn a single-quoted table name into a
// double-quoted one. In the last check below, the space it inserts is needed: without it the
// closing quote of the table name and the opening quote of the alias would read as one escaped
// quote, fusing both names into one.
TEST(Tokenizer, UnclosedLiteralsAndNamesAreRefused) {
  struct Case {
    std::string sql;
    bool accepted;
  };
  // Doubling decides the harder rows. In the second, the first of 31 quotes opens a literal and
  // the other 30 form 15 escaped quotes, so the b and the end of the text are still inside it.
  // Likewise 'it'' ends on an escaped quote, not a closing one. An open comment is accepted, since
  // it can simply run to the end of the text.
  const std::vector<Case> cases = {
      {"DELETE FROM 'notes", false},
      {"UPDATE" + std::string(31, '\'') + "b", false},
      {"SELECT \"a FROM t", false},
      {"SELECT `a FROM t", false},
      {"SELECT [a FROM t", false},
      {"SELECT 'it''", false},
      {"SELECT '", false},
      {"SELECT 'it''s' FROM \"t\"\"x\" JOIN [u] ON `a` = 1", true},
      {"SELECT 1 /* a comment left open", true},
      {"SELECT 1 -- to the end", true},
      {"", true},
  };
  // Only acceptance is compared, so the wording of this function's error can change without
  // breaking the test.
  for (const auto& c : cases) EXPECT_EQ(check_sql_tokenizes(c.sql).has_value(), c.accepted) << c.sql;
  // Even called on such a text, the rewrite leaves an unclosed name alone
  // instead of closing it into a different statement.
  EXPECT_EQ(rewrite_plugin_table_names("DELETE FROM 'notes", "com.zelk.notes"), "DELETE FROM 'notes");
  EXPECT_EQ(rewrite_plugin_table_names("SELECT * FROM \"notes", "com.zelk.notes"), "SELECT * FROM \"notes");
  // A requoted name stays apart from a double-quoted alias written against it.
  EXPECT_EQ(rewrite_plugin_table_names("UPDATE 'notes'\"n\" SET a = 1", "com.zelk.notes"),
            "UPDATE \"p_com_zelk_notes__notes\" \"n\" SET a = 1");
}

TEST(KeywordGuard, StripperKeepsLineStructure) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a -- c\nb", "a \nb"},
      {"a /* x */b", "a  b"},
      {"a /*/ still */b", "a  b"},
      {"x 'lit''s' y", "x   y"},
      {"x 'open", "x  "},
      {"x /* open", "x  "},
      {"a - b / c", "a - b / c"},
      {"\"dq\" `bt` [br] Đường", "\"dq\" `bt` [br] Đường"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_sql_comments_and_literals(in), out) << in;
}

// Turns tokens into comparable pairs. A token holds offsets rather than text, so text() must be
// given the same string that was tokenized; the copy into std::string frees the result from the
// lifetime of that input.
std::vector<std::pair<SqlTokenKind, std::string>> kinds(std::string_view sql) {
  std::vector<std::pair<SqlTokenKind, std::string>> out;
  for (const auto& t : tokenize_sql(sql)) out.emplace_back(t.kind, std::string(t.text(sql)));
  return out;
}

TEST(Tokenizer, KindsAndExtents) {
  using K = SqlTokenKind;
  using V = std::vector<std::pair<K, std::string>>;
  // There is no number token and no two-character operator: 1.5 is word, dot, word, and <= is two
  // Punct tokens. Code that consumes tokens has to join them itself if it needs to.
  EXPECT_EQ(kinds("1.5<=x"), (V{{K::Word, "1"}, {K::Punct, "."}, {K::Word, "5"}, {K::Punct, "<"},
                                 {K::Punct, "="}, {K::Word, "x"}}));
  // A vertical tab is Punct, not Whitespace, so it must not be skipped as blank space. The comment
  // stops before its newline, which becomes a token of its own.
  EXPECT_EQ(kinds("a\v--c\nb"), (V{{K::Word, "a"}, {K::Punct, "\v"}, {K::Comment, "--c"}, {K::Whitespace, "\n"},
                                   {K::Word, "b"}}));
  // Doubling escapes the closing character for the single quote, double quote and backtick, but
  // not for the bracket: [g]] is the name [g] followed by a stray ].
  EXPECT_EQ(kinds("'a''b' \"c\"\"d\" `e``f` [g]]"),
            (V{{K::StringLiteral, "'a''b'"}, {K::Whitespace, " "}, {K::QuotedIdentifier, "\"c\"\"d\""},
               {K::Whitespace, " "}, {K::QuotedIdentifier, "`e``f`"}, {K::Whitespace, " "},
               {K::QuotedIdentifier, "[g]"}, {K::Punct, "]"}}));
  EXPECT_EQ(kinds("/*/x*/-/"), (V{{K::Comment, "/*/x*/"}, {K::Punct, "-"}, {K::Punct, "/"}}));
  // Dollar, underscore, digits and non-ASCII bytes all belong to a word. The keyword guard draws
  // its boundary differently: there, attach followed by é still counts as ATTACH.
  EXPECT_EQ(kinds("$a_Đ9"), (V{{K::Word, "$a_Đ9"}}));
  // An unclosed literal or name keeps its kind and runs to the end of the text, even when it is
  // just the opening quote. The tokenizer itself reports no error; refusing such text is left to
  // check_sql_tokenizes.
  EXPECT_EQ(kinds("x '"), (V{{K::Word, "x"}, {K::Whitespace, " "}, {K::StringLiteral, "'"}}));
  EXPECT_EQ(kinds("[open"), (V{{K::QuotedIdentifier, "[open"}}));
  EXPECT_TRUE(tokenize_sql("").empty());
}

TEST(Tokenizer, RebuildsRandomInputsByteForByte) {
  // Random bytes drawn mostly from the characters that start or end tokens,
  // so unterminated quotes and comments come up often.
  const std::string alphabet = "'\"`[]-/*; \t\n\r\f\vaZ_$9.,()\xC3\x84\xFF\x00";
  // The fixed seed makes every run produce the same inputs, so a failure can be reproduced. Plain
  // remainders are used on the generator's output because the results of the standard
  // distributions differ between libraries.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    std::size_t len = rng() % 64;
    // One byte in five comes from the full range of 256 values, so invalid UTF-8 and control
    // characters turn up as well.
    for (std::size_t i = 0; i < len; ++i)
      in.push_back(rng() % 5 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()]);
    std::string back;
    std::size_t expect_begin = 0;
    for (const auto& t : tokenize_sql(in)) {
      // Each token must start where the previous one ended and hold at least one byte, which rules
      // out gaps, overlaps and a tokenizer that stops advancing. A tail lost after the last token
      // would pass both checks; only the comparison of the rebuilt text catches it.
      ASSERT_EQ(t.begin, expect_begin);
      ASSERT_LT(t.begin, t.end);
      back += t.text(in);
      expect_begin = t.end;
    }
    ASSERT_EQ(back, in);
    // The rewrite only ever inserts: removing the prefixes gives the input
    // back whenever no single-quoted name was turned into a quoted one.
    if (in.find('\'') == std::string::npos) {
      std::string out = rewrite_plugin_table_names(in, "com.zelk.tasks");
      std::string stripped;
      const std::string prefix = "p_com_zelk_tasks__";
      for (std::size_t i = 0; i < out.size();) {
        // Copies the output while skipping each occurrence of the prefix. Near the end of the
        // string compare() looks at the shorter remainder, which cannot equal the prefix, so no
        // bounds check is needed.
        if (out.compare(i, prefix.size(), prefix) == 0) {
          i += prefix.size();
        } else {
          stripped.push_back(out[i++]);
        }
      }
      // An input that already contains the prefix would lose its own copy in the loop above and
      // differ from the original for that reason alone.
      if (in.find(prefix) == std::string::npos) {
        ASSERT_EQ(stripped, in);
      }
    }
  }
}

TEST(Rewrite, PrefixesTableNames) {
  // The prefix is added without looking at what the name already is: a name that carries it gets
  // it twice, and main.items becomes a prefixed name followed by .items, so a plugin cannot name a
  // schema. CTE names are left alone in any letter case or quoting, but b AS (a * 2) in a column
  // list does not make b a CTE. A column qualifier changes only if it names a table used in the
  // statement, so items.title is rewritten and the alias in i.title is not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"select * from Items", "select * from p_com_zelk_tasks__Items"},
      {"INSERT INTO items (a) VALUES (1)", "INSERT INTO p_com_zelk_tasks__items (a) VALUES (1)"},
      {"UPDATE OR REPLACE items SET done = 1", "UPDATE OR REPLACE p_com_zelk_tasks__items SET done = 1"},
      {"DELETE FROM items", "DELETE FROM p_com_zelk_tasks__items"},
      {"CREATE TABLE IF NOT EXISTS items (id)", "CREATE TABLE IF NOT EXISTS p_com_zelk_tasks__items (id)"},
      {"DROP TABLE IF EXISTS items", "DROP TABLE IF EXISTS p_com_zelk_tasks__items"},
      {"ALTER TABLE items ADD COLUMN c", "ALTER TABLE p_com_zelk_tasks__items ADD COLUMN c"},
      // Index names share one namespace across plugins: they get the prefix.
      {"CREATE UNIQUE INDEX IF NOT EXISTS idx_done ON items (done)",
       "CREATE UNIQUE INDEX IF NOT EXISTS p_com_zelk_tasks__idx_done ON p_com_zelk_tasks__items (done)"},
      {"DROP INDEX idx_done", "DROP INDEX p_com_zelk_tasks__idx_done"},
      {"DROP INDEX IF EXISTS idx_done", "DROP INDEX IF EXISTS p_com_zelk_tasks__idx_done"},
      {"SELECT * FROM items INDEXED BY idx WHERE a", "SELECT * FROM p_com_zelk_tasks__items INDEXED BY p_com_zelk_tasks__idx WHERE a"},
      {"ALTER TABLE a RENAME TO b", "ALTER TABLE p_com_zelk_tasks__a RENAME TO p_com_zelk_tasks__b"},
      {"ALTER TABLE a RENAME COLUMN x TO y", "ALTER TABLE p_com_zelk_tasks__a RENAME COLUMN x TO y"},
      {"CREATE TABLE t (l INTEGER REFERENCES lists (id))",
       "CREATE TABLE p_com_zelk_tasks__t (l INTEGER REFERENCES p_com_zelk_tasks__lists (id))"},
      {"SELECT * FROM a, b AS x, c y", "SELECT * FROM p_com_zelk_tasks__a, p_com_zelk_tasks__b AS x, p_com_zelk_tasks__c y"},
      {"SELECT * FROM a AS \"q\", b", "SELECT * FROM p_com_zelk_tasks__a AS \"q\", b"},
      {"SELECT * FROM (SELECT * FROM u) s, t", "SELECT * FROM (SELECT * FROM p_com_zelk_tasks__u) s, t"},
      {"SELECT * FROM a JOIN b ON a.x = b.y LEFT OUTER JOIN c ON 1",
       "SELECT * FROM p_com_zelk_tasks__a JOIN p_com_zelk_tasks__b ON p_com_zelk_tasks__a.x = p_com_zelk_tasks__b.y "
       "LEFT OUTER JOIN p_com_zelk_tasks__c ON 1"},
      {"SELECT x IS DISTINCT FROM y", "SELECT x IS DISTINCT FROM y"},
      {"INSERT INTO t (id) VALUES (1) ON CONFLICT (id) DO UPDATE SET v = 2",
       "INSERT INTO p_com_zelk_tasks__t (id) VALUES (1) ON CONFLICT (id) DO UPDATE SET v = 2"},
      {"WITH recent AS (SELECT * FROM items) SELECT * FROM recent",
       "WITH recent AS (SELECT * FROM p_com_zelk_tasks__items) SELECT * FROM recent"},
      {"WITH RECURSIVE r(n) AS NOT MATERIALIZED (SELECT 1 UNION SELECT n+1 FROM R) SELECT * FROM \"r\"",
       "WITH RECURSIVE r(n) AS NOT MATERIALIZED (SELECT 1 UNION SELECT n+1 FROM R) SELECT * FROM \"r\""},
      {"CREATE TABLE t2 (a, b AS (a * 2)); SELECT * FROM b",
       "CREATE TABLE p_com_zelk_tasks__t2 (a, b AS (a * 2)); SELECT * FROM b"},
      {"SELECT items.title FROM items", "SELECT p_com_zelk_tasks__items.title FROM p_com_zelk_tasks__items"},
      {"SELECT i.title FROM items i", "SELECT i.title FROM p_com_zelk_tasks__items i"},
      {"SELECT a.b.c FROM b", "SELECT a.b.c FROM p_com_zelk_tasks__b"},
      {"SELECT * FROM \"items\"", "SELECT * FROM \"p_com_zelk_tasks__items\""},
      {"SELECT * FROM `items`", "SELECT * FROM `p_com_zelk_tasks__items`"},
      {"SELECT * FROM [items]", "SELECT * FROM [p_com_zelk_tasks__items]"},
      {"SELECT * FROM 'it\"ems'", "SELECT * FROM \"p_com_zelk_tasks__it\"\"ems\""},
      {"SELECT * FROM p_com_zelk_tasks__items", "SELECT * FROM p_com_zelk_tasks__p_com_zelk_tasks__items"},
      {"SELECT * FROM main.items", "SELECT * FROM p_com_zelk_tasks__main.items"},
      {"SELECT * FROM json_each(x)", "SELECT * FROM p_com_zelk_tasks__json_each(x)"},
      {"SELECT 'FROM x' FROM items", "SELECT 'FROM x' FROM p_com_zelk_tasks__items"},
      {"SELECT 1 -- FROM x\n FROM /* JOIN y */ items", "SELECT 1 -- FROM x\n FROM /* JOIN y */ p_com_zelk_tasks__items"},
      // "x IN name" reads a whole table, a quoted string naming it too.
      {"SELECT ('a', 7) IN 'sqlite_sequence'", "SELECT ('a', 7) IN \"p_com_zelk_tasks__sqlite_sequence\""},
      {"SELECT x IN items, y NOT IN \"t\"", "SELECT x IN p_com_zelk_tasks__items, y NOT IN \"p_com_zelk_tasks__t\""},
      {"SELECT x IN main.items", "SELECT x IN p_com_zelk_tasks__main.items"},
      {"SELECT x IN (SELECT id FROM items), y IN (1, 2)",
       "SELECT x IN (SELECT id FROM p_com_zelk_tasks__items), y IN (1, 2)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_plugin_table_names(in, "com.zelk.tasks"), out) << in;
  // An id with capitals or a hyphen gets an escaped prefix instead of the plain p_com_zelk_tasks__
  // form.
  EXPECT_EQ(rewrite_plugin_table_names("select * from t", "Com.Zelk-X"), "select * from p___ccom_d_czelk_h_cx__t");
}

TEST(Split, StatementsAreTrimmedAndCommentOnlyPiecesDropped) {
  using V = std::vector<std::string>;
  // Blank pieces are dropped, so neither a doubled nor a trailing semicolon yields an empty
  // statement.
  EXPECT_EQ(split_sql_statements("a; ;b;"), (V{"a", "b"}));
  EXPECT_EQ(split_sql_statements("select ';' ; x"), (V{"select ';'", "x"}));
  // A piece made only of comments is dropped, but comments around a real statement stay in its
  // text.
  EXPECT_EQ(split_sql_statements("-- only\n; /* c */ select 1 /* in */ ;"), (V{"/* c */ select 1 /* in */"}));
  // Trimming covers Unicode blanks too: these bytes are the UTF-8 forms of the no-break space and
  // the ideographic space.
  EXPECT_EQ(split_sql_statements("\xC2\xA0 a \xE3\x80\x80"), (V{"a"}));
  EXPECT_TRUE(split_sql_statements("").empty());
  // Splitting ignores BEGIN and END, so a trigger body is cut at its inner semicolons. The
  // authorizer denies trigger creation in every mode anyway.
  EXPECT_EQ(split_sql_statements("CREATE TRIGGER t BEGIN x; y; END"), (V{"CREATE TRIGGER t BEGIN x", "y", "END"}));
}

TEST(Classify, Modes) {
  // The mode matters because the authorizer lets Ddl read the sql column of the schema table, but
  // lets DdlWithSelect read only its rowid. A CREATE TABLE filled from rows must therefore not
  // count as plain Ddl. An AS inside parentheses, a comment or a literal does not make it one.
  // REINDEX is Other, where the authorizer refuses the reindex action; Ddl allows it, since SQLite
  // also reports that action while building a new index.
  const std::vector<std::pair<std::string, StatementMode>> cases = {
      {"", StatementMode::Other},
      {"CREATE TABLE t AS SELECT 1", StatementMode::DdlWithSelect},
      {"-- c\nDROP TABLE t", StatementMode::Ddl},
      {"create view v as select 1", StatementMode::DdlWithSelect},
      {"INSERT INTO t SELECT 1", StatementMode::Other},
      {"(SELECT 1)", StatementMode::Other},
      {"CREATE TABLE \"select\" (a)", StatementMode::Ddl},
      {"alter table t add column c default 'select'", StatementMode::Ddl},
      {"REINDEX t", StatementMode::Other},
      // Filled from rows without the word SELECT.
      {"CREATE TABLE leak AS VALUES ((('a', 7) IN 'sqlite_sequence'))", StatementMode::DdlWithSelect},
      {"create table t (a, b as (a * 2)) -- as", StatementMode::Ddl},
      {"CREATE TABLE t (a CHECK (a IN ('as')))", StatementMode::Ddl},
  };
  for (const auto& [in, mode] : cases) EXPECT_EQ(classify_statement_mode(in), mode) << in;
}

TEST(PluginId, Rule) {
  const std::string len_msg = "plugin_id không hợp lệ: độ dài phải từ 1 đến 128 ký tự";
  auto dns = [](const std::string& id) {
    return "plugin_id không hợp lệ: '" + id + "' (cần dạng reverse-DNS, ví dụ com.example.plugin)";
  };
  auto chars = [](const std::string& id) {
    return "plugin_id không hợp lệ: '" + id + "' (chỉ cho phép A-Z a-z 0-9 - _ và dấu '.' ngăn cách)";
  };
  // With dots and hyphens simply replaced, com.a gives p_com_a__ and com.a__x.y gives
  // p_com_a__x_y__, which starts with the first. A key ending in an underscore causes the same
  // overlap: com.a_ gives p_com_a___.
  auto region = [](const std::string& id) {
    return "plugin_id không hợp lệ: '" + id +
           "' (sau khi đổi '.' và '-' thành '_', id không được chứa '__' hay kết thúc bằng '_')";
  };
  std::string ok128 = "com." + std::string(124, 'a');
  // 100 two-byte letters plus .x make 102 characters but 202 bytes. Expecting the length message
  // shows that the limit of 128 is counted in bytes, and that length is checked before the allowed
  // characters.
  std::string long_utf8;
  for (int i = 0; i < 100; ++i) long_utf8 += "đ";
  long_utf8 += ".x";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"com.zelk.notes", ""},
      {ok128, ""},
      {"_a.0b.c-", "" /* placeholder replaced below */},
      {"", len_msg},
      {ok128 + "b", len_msg},
      {long_utf8, len_msg},
      {"nodots", dns("nodots")},
      {".com.x", chars(".com.x")},
      {"com.x.", chars("com.x.")},
      {"com..x", chars("com..x")},
      {"-com.x", chars("-com.x")},
      {"com.-x", chars("com.-x")},
      {"com.a b", chars("com.a b")},
      {"com/a.b", chars("com/a.b")},
      {"com.\\a", chars("com.\\a")},
      {"com.đ", chars("com.đ")},
      {"Com.Zelk9.x-y", ""},
      {"1.2", ""},
      // Ids whose table prefix would begin with another id's prefix.
      {"com.a__x.y", region("com.a__x.y")},
      {"com.a_.x", region("com.a_.x")},
      {"com.a-.x", region("com.a-.x")},
      {"com._x", region("com._x")},
      {"com.a-", region("com.a-")},
      {"com.a_", region("com.a_")},
  };
  // The pair is copied, not bound by const reference, because the next line replaces the expected
  // message for one id.
  for (auto [id, msg] : cases) {
    if (id == "_a.0b.c-") msg = region(id);  // ends in "-": its key ends in "_"
    auto r = check_plugin_id(id);
    if (msg.empty()) {
      EXPECT_TRUE(r.has_value()) << id << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << id;
      EXPECT_EQ(r.error(), msg) << id;
    }
  }
  // A leading underscore is fine on its own; in the table, _a.0b.c- fails because of its last
  // character.
  EXPECT_TRUE(check_plugin_id("_a.b").has_value());
}

TEST(PluginId, DataKeyPrefixAndConflicts) {
  EXPECT_EQ(plugin_data_key("A.B-C_d"), "a_b_c_d");
  // Only ASCII letters are lowered: Đ stays as it is while X becomes x.
  EXPECT_EQ(plugin_data_key("Đa.X"), "Đa_x");
  EXPECT_EQ(plugin_table_prefix("com.zelk.tasks"), "p_com_zelk_tasks__");
  // The expected text breaks down as p__, then _ccom for Com, _d for the dot, _ca for A, _h for
  // the hyphen, b, and the closing __. The legacy form below keeps the capitals and turns both
  // separators into the same underscore.
  EXPECT_EQ(plugin_table_prefix("Com.A-b"), "p___ccom_d_ca_hb__");
  EXPECT_EQ(legacy_plugin_table_prefix("Com.A-b"), "p_Com_A_b__");
  // Ids that differ only in letter case or in ".", "-" and "_" once shared
  // the notes tables' prefix; none may equal another's, nor begin with it,
  // as SQLite compares names without regard to case.
  const std::vector<std::string> ids = {"com.zelk.notes", "COM.ZELK.NOTES", "com.zelk_notes", "com-zelk.notes",
                                        "com.zelk-notes", "Com.zelk.notes", "com.zelk.notes.x", "com.zelk.n",
                                        "com.zelk.notes_x", "com.zelk.notes-x", "com.zelk.notesx"};
  for (const std::string& a : ids)
    for (const std::string& b : ids) {
      if (a == b) continue;
      // plugin_data_key serves here to fold letter case, matching how SQLite compares names. Both
      // orders of each pair are visited, since starts_with tests one direction only, and it also
      // catches equal prefixes.
      std::string pa = plugin_data_key(plugin_table_prefix(a)), pb = plugin_data_key(plugin_table_prefix(b));
      EXPECT_FALSE(pb.starts_with(pa)) << a << " / " << b;
    }

  std::vector<std::string> reserve(kFirstPartyPluginIds.begin(), kFirstPartyPluginIds.end());
  reserve.push_back("com.acme-tool");
  // Each of these has the data key com_zelk_notes, the same as the installed com.zelk.notes.
  for (std::string id : {"com.zelk-notes", "com_zelk.notes", "COM.zelk.notes"}) {
    auto r = check_data_region_conflict(id, reserve);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error(), "Không thể cài '" + id +
                             "': trùng vùng dữ liệu với plugin 'com.zelk.notes' đã cài (id chỉ khác nhau ở dấu '.', "
                             "'-' hoặc '_').");
  }
  // An id does not conflict with its own entry in the list, so a plugin that is already listed is
  // accepted under exactly the same id.
  EXPECT_TRUE(check_data_region_conflict("com.zelk.notes", reserve).has_value());
  EXPECT_TRUE(check_data_region_conflict("com.acme-tool", reserve).has_value());
  EXPECT_NE(check_data_region_conflict("com.acme.tool", reserve).error().find("'com.acme-tool'"), std::string::npos);
}

// The arguments follow SQLite's authorizer callback, so their meaning changes with the action: a
// READ passes table and column, CREATE INDEX passes index and table, ALTER TABLE passes database
// and table, and a function call has its name second. The closing loop passes the plugin's own
// table, write access and main, which other actions accept, so a refusal there comes from the
// action code alone.
TEST(Authorizer, DecisionTable) {
  const std::string p = "p_com_zelk_tasks__";
  constexpr auto O = StatementMode::Other;
  constexpr auto S = StatementMode::DdlWithSelect;
  constexpr auto D = StatementMode::Ddl;
  struct Case {
    StatementMode mode;
    bool write;
    int action;
    // The names and the database may be null, as SQLite passes them; the failure message below
    // therefore replaces a null with a dash before streaming it.
    const char* a1;
    const char* a2;
    const char* db;
    bool allowed;
  };
  const char* own = "p_com_zelk_tasks__items";
  const char* other = "p_com_zelk_notes__items";
  // Changes need the write flag, and creating or dropping tables also needs Ddl mode.
  // SQLITE_SEQUENCE may be created because SQLite makes that table itself for AUTOINCREMENT. Index
  // actions are judged by the table they belong to, so any_name passes on an own table, though a
  // null index name does not. Table, database and function names match in any letter case.
  const std::vector<Case> cases = {
      {O, false, SQLITE_INSERT, own, nullptr, "main", false},
      {O, false, SQLITE_READ, own, "x", "main", true},
      {O, true, SQLITE_INSERT, own, nullptr, "main", true},
      {O, true, SQLITE_UPDATE, own, "x", nullptr, true},
      {O, true, SQLITE_CREATE_TABLE, own, nullptr, "main", false},
      {D, true, SQLITE_CREATE_TABLE, own, nullptr, "main", true},
      {D, true, SQLITE_CREATE_TABLE, "SQLITE_SEQUENCE", nullptr, "main", true},
      {D, false, SQLITE_CREATE_TABLE, own, nullptr, "main", false},
      {D, true, SQLITE_CREATE_TABLE, own, nullptr, "temp", false},
      {D, true, SQLITE_ALTER_TABLE, "main", own, "main", true},
      {D, true, SQLITE_ALTER_TABLE, "MAIN", own, nullptr, true},
      {D, true, SQLITE_ALTER_TABLE, "aux", own, "main", false},
      {D, true, SQLITE_DROP_TABLE, "items", nullptr, "main", false},
      {D, true, SQLITE_CREATE_INDEX, "any_name", own, "main", true},
      {D, true, SQLITE_CREATE_INDEX, nullptr, own, "main", false},
      {D, true, SQLITE_DROP_INDEX, "idx", other, "main", false},
      {O, true, SQLITE_READ, "P_COM_ZELK_TASKS__ITEMS", "x", "main", true},
      {O, true, SQLITE_READ, other, "x", "main", false},
      {O, true, SQLITE_READ, own, "x", "aux", false},
      {O, true, SQLITE_READ, "sqlite_master", "sql", "main", false},
      {S, true, SQLITE_READ, "sqlite_master", "rowid", "main", true},
      {S, true, SQLITE_READ, "sqlite_master", "sql", "main", false},
      {D, true, SQLITE_READ, "sqlite_schema", "sql", "main", true},
      {D, true, SQLITE_UPDATE, "sqlite_master", "sql", "main", true},
      {O, true, SQLITE_UPDATE, "sqlite_master", "sql", "main", false},
      {D, true, SQLITE_REINDEX, "idx", nullptr, "main", true},
      {O, true, SQLITE_REINDEX, "idx", nullptr, "main", false},
      {O, false, SQLITE_FUNCTION, nullptr, "lower", nullptr, true},
      {O, false, SQLITE_FUNCTION, nullptr, "LOAD_EXTENSION", nullptr, false},
      {O, false, SQLITE_FUNCTION, nullptr, "Fts3_Tokenizer", nullptr, false},
      {O, false, SQLITE_SELECT, nullptr, nullptr, nullptr, true},
      {O, false, SQLITE_RECURSIVE, nullptr, nullptr, nullptr, true},
      {O, true, SQLITE_READ, nullptr, "x", "main", false},
      // no database named: a CTE's rows, or a stored table none of whose
      // columns are used (count(*), EXISTS)
      {O, false, SQLITE_READ, "r", "", nullptr, true},
      {O, false, SQLITE_READ, own, "", nullptr, true},
      {O, false, SQLITE_READ, other, "", nullptr, false},
      {O, false, SQLITE_READ, "App_Meta", "", nullptr, false},
      {O, false, SQLITE_READ, "sqlite_sequence", "", nullptr, false},
      {D, false, SQLITE_READ, "sqlite_sequence", "", nullptr, true},
  };
  // Used when a READ names no database. A name absent from this list, such as r, can only be a CTE
  // and passes; a listed one must carry the plugin's prefix, apart from the Ddl exception for
  // sqlite_sequence. App_Meta is refused through app_meta, so the lookup ignores case.
  const StoredTableNames stored = {"p_com_zelk_tasks__items", "p_com_zelk_notes__items", "app_meta",
                                   "sqlite_sequence"};
  EXPECT_FALSE(plugin_sql_authorize(p, O, false, SQLITE_READ, "r", "", nullptr)) << "no list: every name is stored";
  for (const auto& c : cases)
    EXPECT_EQ(plugin_sql_authorize(p, c.mode, c.write, c.action, c.a1, c.a2, c.db, &stored), c.allowed)
        << "action " << c.action << " " << (c.a1 ? c.a1 : "-") << " " << (c.a2 ? c.a2 : "-") << " mode "
        << int(c.mode) << " write " << c.write;
  // Everything outside the table is denied in every mode.
  for (int action : {SQLITE_CREATE_TEMP_INDEX, SQLITE_CREATE_TEMP_TABLE, SQLITE_CREATE_TEMP_TRIGGER,
                     SQLITE_CREATE_TEMP_VIEW, SQLITE_CREATE_TRIGGER, SQLITE_CREATE_VIEW, SQLITE_DROP_TEMP_INDEX,
                     SQLITE_DROP_TEMP_TABLE, SQLITE_DROP_TEMP_TRIGGER, SQLITE_DROP_TEMP_VIEW, SQLITE_DROP_TRIGGER,
                     SQLITE_DROP_VIEW, SQLITE_PRAGMA, SQLITE_TRANSACTION, SQLITE_ATTACH, SQLITE_DETACH, SQLITE_ANALYZE,
                     SQLITE_CREATE_VTABLE, SQLITE_DROP_VTABLE, SQLITE_SAVEPOINT, SQLITE_COPY, 99})
    for (auto mode : {O, S, D})
      EXPECT_FALSE(plugin_sql_authorize(p, mode, true, action, own, own, "main")) << action;
}

}  // namespace
}  // namespace zelk
