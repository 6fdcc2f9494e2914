// Registry and settings storage, and the removal of a plugin's data.
#include <gtest/gtest.h>

#include "commands/common/plugin_id.h"
#include "commands/plugin_engine/registry.h"
#include "base/sqlite.h"
#include "tests/support/test_app.h"

namespace zelk {
namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own TestApp.
// The row counts and whole-list comparisons below rely on the registry and settings tables
// starting empty.
class Registry : public ::testing::Test {
 protected:
  DbPool& pool() { return *app.app().state<DbPool>(); }
  // ASSERT macros need a function returning void, and a failure leaves only this helper: the
  // calling test carries on with its next line.
  void exec(const std::string& sql) {
    auto conn = pool().get();
    ASSERT_TRUE(conn.has_value());
    auto ok = sql::exec(conn->get(), sql);
    ASSERT_TRUE(ok.has_value()) << ok.error();
  }
  // Gives one string per result row, so size() counts rows and an empty vector means nothing
  // matched.
  std::vector<std::string> names(const std::string& sql) {
    auto conn = pool().get();
    auto st = sql::Statement::prepare(conn->get(), sql);
    return sql::query_string_column(*st);
  }
  testing::TestApp app;
};

TEST_F(Registry, SettingsReadAndReplace) {
  // The star unwraps the result and leaves the optional, so a key that was not written is a
  // success holding nullopt, not an error.
  EXPECT_EQ(*plugin_setting_read(pool(), "com.a.b", "k"), std::nullopt);
  ASSERT_TRUE(plugin_setting_write(pool(), "com.a.b", "k", "1").has_value());
  ASSERT_TRUE(plugin_setting_write(pool(), "com.a.b", "k", "2").has_value());
  EXPECT_EQ(*plugin_setting_read(pool(), "com.a.b", "k"), std::optional<std::string>("2"));
  // The read above would also pass if the second write had added a row, so the count shows that it
  // replaced the first.
  EXPECT_EQ(names("SELECT value FROM plugin_settings").size(), 1u);
}

TEST_F(Registry, RowsUpsertAndEnabledFlag) {
  // Updates of ids without a row succeed and change nothing.
  EXPECT_TRUE(plugin_registry_set_enabled(pool(), "com.none.x", false).has_value());
  EXPECT_TRUE(plugin_registry_set_version(pool(), "com.none.x", "9").has_value());
  EXPECT_TRUE(plugin_registry_delete(pool(), "com.none.x").has_value());

  ASSERT_TRUE(plugin_registry_upsert_builtin(pool(), "com.zelk.notes", "Notes", "n", "d", "1.0", true).has_value());
  ASSERT_TRUE(plugin_registry_set_enabled(pool(), "com.zelk.notes", false).has_value());
  // Takes over the new name and version but keeps the stored flag: the row is expected as "Ghi
  // chú", 2.0 and still disabled, although true is passed again.
  ASSERT_TRUE(plugin_registry_upsert_builtin(pool(), "com.zelk.notes", "Ghi chú", "n2", "d2", "2.0", true).has_value());
  exec("INSERT INTO plugin_registry (id, name, version, source) VALUES ('com.acme.x', 'Acme', '1', 'imported')");
  // The id already belongs to a row whose source is 'imported', so the upsert succeeds without
  // touching it, and the list still shows Acme at version 1.
  ASSERT_TRUE(plugin_registry_upsert_builtin(pool(), "com.acme.x", "Other", "i", "d", "5", true).has_value());
  exec("INSERT INTO plugin_registry (id, name, version, enabled) VALUES ('com.b.two', 'B2', '1', 2)");
  // A text flag drops the row from the list without failing the listing. The next insert is
  // dropped too: 4294967297 is 2^32 + 1, which would turn into 1 if cut to 32 bits.
  exec("INSERT INTO plugin_registry (id, name, version, enabled) VALUES ('com.b.text', 'B3', '1', 'yes')");
  exec("INSERT INTO plugin_registry (id, name, version, enabled) VALUES ('com.b.big', 'B4', '1', 4294967297)");

  auto rows = plugin_registry_list(pool());
  ASSERT_TRUE(rows.has_value());
  struct Want {
    std::string id, name, version;
    bool enabled;
  };
  const std::vector<Want> want = {
      {"com.acme.x", "Acme", "1", true},
      {"com.b.two", "B2", "1", false},  // only the integer 1 counts as enabled
      {"com.zelk.notes", "Ghi chú", "2.0", false},
  };
  // Five rows are stored and three are listed. The size must match before the loop, which indexes
  // both vectors.
  ASSERT_EQ(rows->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*rows)[i].id, want[i].id);
    EXPECT_EQ((*rows)[i].name, want[i].name);
    EXPECT_EQ((*rows)[i].version, want[i].version);
    EXPECT_EQ((*rows)[i].enabled, want[i].enabled) << want[i].id;
    EXPECT_FALSE((*rows)[i].has_update);
    EXPECT_FALSE((*rows)[i].installed_at.empty());
  }
  // Turns on several ids in one call, including the row whose flag held 2. The indexes 1 and 2
  // below rely on the list order checked above.
  ASSERT_TRUE(plugin_registry_enable(pool(), {"com.zelk.notes", "com.b.two"}).has_value());
  rows = plugin_registry_list(pool());
  EXPECT_TRUE((*rows)[1].enabled);
  EXPECT_TRUE((*rows)[2].enabled);
}

TEST_F(Registry, RemovePluginDataRemovesOnlyThatPlugin) {
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"com.zelk.journal", "Không thể xoá dữ liệu của plugin có sẵn"},
      {"", "plugin_id không hợp lệ"},
      {"com.a b", "plugin_id không hợp lệ"},
      {"com.acme.ghost", "Plugin chưa cài — không xoá dữ liệu"},
  };
  // Gives the unregistered id a table that could be lost, so the check after the loop can tell a
  // refusal from a removal that merely reported an error.
  exec("CREATE TABLE p_com_acme_ghost__t (a)");
  for (const auto& [id, text] : refusals) {
    auto r = remove_plugin_data(pool(), id);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error(), text);
  }
  EXPECT_EQ(names("SELECT name FROM sqlite_master WHERE name = 'p_com_acme_ghost__t'").size(), 1u);

  exec("INSERT INTO plugin_registry (id, name, version) VALUES ('com.acme.x', 'X', '1'), ('com.acme.y', 'Y', '1')");
  // Covers names that are awkward to find or drop: one with an embedded quote, one in upper case,
  // an index, and an fts5 table, for which SQLite creates shadow tables under the same prefix. The
  // com.acme.y rows and table must survive.
  exec("CREATE TABLE p_com_acme_x__notes (body TEXT); CREATE INDEX p_com_acme_x__i ON p_com_acme_x__notes (body);"
       "CREATE TABLE \"p_com_acme_x__we\"\"ird\" (a);"
       "CREATE VIRTUAL TABLE p_com_acme_x__fts_notes USING fts5(body, content='p_com_acme_x__notes');"
       "CREATE TABLE P_COM_ACME_X__UPPER (a);"
       "CREATE TABLE p_com_acme_y__keep (a);"
       "INSERT INTO plugin_settings VALUES ('com.acme.x', 'a', '1'), ('com.acme.x', 'b', '2'),"
       " ('com.acme.x', 'c', '3'), ('com.acme.y', 'a', '1')");
  auto dropped = remove_plugin_data(pool(), "com.acme.x");
  ASSERT_TRUE(dropped.has_value()) << dropped.error();
  EXPECT_EQ(*dropped, 4);  // notes, we"ird, UPPER and the full-text table, not its shadow tables
  // Also covers the index and the shadow tables, which are not in the count of 4 but disappear
  // together with their tables.
  EXPECT_TRUE(names("SELECT name FROM sqlite_master WHERE lower(name) LIKE 'p_com_acme_x__%'").empty());
  EXPECT_EQ(names("SELECT name FROM sqlite_master WHERE name LIKE 'p_com_acme_y__%'"),
            std::vector<std::string>{"p_com_acme_y__keep"});
  EXPECT_EQ(names("SELECT plugin_id FROM plugin_settings"), std::vector<std::string>{"com.acme.y"});
  EXPECT_EQ(names("SELECT id FROM plugin_registry"), std::vector<std::string>{"com.acme.y"});
}

// Ids that differ from another only in letter case or in ".", "-" and "_"
// once shared its table prefix; a registered one's tables move to its own.
TEST_F(Registry, LegacyTablePrefixesMoveToTheIdsOwn) {
  // com.twin.a-b and com.twin.a_b both map to the old prefix p_com_twin_a_b__, so that prefix
  // alone cannot tell whose table it is.
  exec("INSERT INTO plugin_registry (id, name, version) VALUES ('com.acme.word-count', 'W', '1'),"
       " ('com.acme.Up', 'U', '1'), ('com.twin.a-b', 'T1', '1'), ('com.twin.a_b', 'T2', '1'), ('com.acme.plain', 'P', '1')");
  exec("CREATE TABLE p_com_acme_word_count__items (id INTEGER PRIMARY KEY, v TEXT UNIQUE);"
       "CREATE INDEX IF NOT EXISTS \"p_com_acme_word_count__items_v\" ON p_com_acme_word_count__items (v);"
       "CREATE TABLE p_com_acme_word_count__tags (item INTEGER REFERENCES p_com_acme_word_count__items (id));"
       "CREATE VIRTUAL TABLE p_com_acme_word_count__fts_items USING fts5(v, content='p_com_acme_word_count__items');"
       "INSERT INTO p_com_acme_word_count__items (v) VALUES ('w');"
       "CREATE TABLE p_com_acme_Up__t (a); CREATE TABLE p_com_twin_a_b__t (a); CREATE TABLE p_com_acme_plain__t (a)");
  auto moved = move_legacy_table_prefixes(pool());
  ASSERT_TRUE(moved.has_value()) << moved.error();
  moved = move_legacy_table_prefixes(pool());  // a second start finds nothing to move
  ASSERT_TRUE(moved.has_value()) << moved.error();

  const std::string word = plugin_table_prefix("com.acme.word-count");
  // The word-count and Up tables are renamed, along with the explicit index. The plain and twin
  // tables keep their names, and the full-text table is expected to be gone, not renamed. The
  // underscores are escaped because LIKE would otherwise match any character there.
  EXPECT_EQ(names("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite%' AND name LIKE 'p\\_%' ESCAPE '\\' "
                  "AND tbl_name NOT LIKE 'p\\_com\\_zelk%' ESCAPE '\\' ORDER BY name"),
            (std::vector<std::string>{plugin_table_prefix("com.acme.Up") + "t", word + "items", word + "items_v",
                                      word + "tags", "p_com_acme_plain__t", "p_com_twin_a_b__t"}));
  // The reference stored in the tags table must follow the rename, or it would point at a table
  // that no longer exists.
  EXPECT_EQ(names("SELECT \"table\" FROM pragma_foreign_key_list('" + word + "tags')"),
            std::vector<std::string>{word + "items"});
  // The plugin still writes plain "items"; the query has to resolve it to the new prefix and find
  // the row inserted before the move.
  auto rows = app.call("db_query", {{"pluginId", "com.acme.word-count"}, {"sql", "SELECT v FROM items"},
                                    {"params", json::array()}});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(rows->value.dump(), R"([{"v":"w"}])");
}

}  // namespace
}  // namespace zelk
