// The content index: the store's operations on a database of the test's own
// (currency rule with an injected clock, writes and their text, removal,
// statistics, search with its marks and limits, the recovery of "pending"
// rows, the poisoned lock), the sorting of library items, and the seven
// commands through the real app with granted folders of mixed documents.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/sqlite.h"
#include "commands/files_content/index_store.h"
#include "commands/files_content/indexing.h"
#include "commands/grants.h"
#include "tests/support/grants.h"
#include "tests/support/plugin_packages.h"
#include "tests/support/test_app.h"

namespace zelk::files_content {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelk::testing::err_text;
using zelk::testing::ok_value;
using zelk::testing::TempDir;
using zelk::testing::write_file;

// The fixtures stay in the source tree; the folder test copies them into its own granted folder
// under new names, so the command sees paths the test controls.
const fs::path kDocuments = fs::path(ZELK_SOURCE_DIR) / "native/tests/fixtures/documents";
// In milliseconds, like the other times here: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86400000;
// A fixed instant in place of the real clock, so ages can be set to the millisecond and stored
// times compared as exact text.
constexpr std::int64_t kNow = 1700000000000;

// Builds a successful extraction. Failed ones are spelled out with braces at their place of use,
// with an empty text and the status last, as in {"", false, "text", "timeout"}.
ExtractResult ok_text(std::string text, std::string kind = "text") { return {std::move(text), false, kind, "ok"}; }

// A slot whose clock the test sets.
struct Index {
  // The members depend on their order. The clock must exist before the slot that copies it, and
  // the folder before the path made from it; destruction runs backwards, so the slot is released
  // before the folder.
  TempDir dir;
  // Held by shared pointer because the slot's clock function keeps its own copy; a test moves time
  // with store() and the next reading by the slot sees it.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(kNow);
  std::shared_ptr<ContentIndexSlot> slot = std::make_shared<ContentIndexSlot>([n = now] { return n->load(); });
  fs::path db_path = content_index_path(dir.path());

  // Runs the operation on the slot's connection. Failures to open and failures of the operation
  // come back through the same result, so callers check just one value.
  template <class F>
  auto with(F&& op) {
    return slot->with(db_path, std::forward<F>(op));
  }
  // Writes a row at the injected time. The default path and stamp need not match a real file,
  // since the store takes them as plain values. ASSERT_TRUE in a helper leaves only the helper: a
  // failed write is recorded, but the calling test runs on.
  void put(const std::string& id, const ExtractResult& r, FileStamp stamp = {1, 2}, std::string path = "/f") {
    ASSERT_TRUE(with([&](sqlite3* db) { return upsert_doc(db, id, path, stamp, r, now->load()); }));
  }
  // A failed search is recorded as a test failure and then gives an empty list. A test that
  // expects no hits therefore can't pass by accident when the query itself broke.
  std::vector<ContentSearchHit> search(std::string_view q, std::uint64_t limit = kDefaultSearchLimit) {
    auto hits = with([&](sqlite3* db) { return search_docs(db, q, limit); });
    EXPECT_TRUE(hits) << hits.error();
    return hits ? *hits : std::vector<ContentSearchHit>{};
  }
  // Reads one number straight from the tables. The double dereference goes through the result and
  // then the optional; -1 stands for both an error and no row, a value no count or length can
  // take.
  std::int64_t count(std::string_view sql) {
    auto n = with([&](sqlite3* db) { return sql::query_int(db, sql); });
    return n && *n ? **n : -1;
  }
};

// Keeps the order the search returned, so a comparison with a list checks the ranking as well as
// the members.
std::vector<std::string> ids_of(const std::vector<ContentSearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.item_id);
  return out;
}

// Path, time, size and rule version must all match, or the row is out of date at once. When they
// match, only "timeout" and "error" grow old, and only after more than a day; the other statuses
// here hold for as long as the file is unchanged.
TEST(ContentIndexStore, CurrencyRule) {
  const FileStamp stamp{1000, 42};
  // The row that counts as current: it agrees with the stamp above and carries version 2. The
  // cases below start from it.
  const DocRow base{"/docs/a.txt", 1000, 42, "ok", kNow, 2};
  struct Case {
    const char* name;
    DocRow row;
    std::string_view path;
    std::int64_t now;
    bool current;
  };
  // Copies the base row and changes one field, so a failing case points at one part of the rule.
  auto with = [&](auto change) {
    DocRow r = base;
    change(r);
    return r;
  };
  // The limit of a day is inclusive: an age of 86400000 ms is still current, one more is not. A
  // clock set back by five days gives a negative age, which counts as young and not as expired.
  // Letter case in the path matters.
  const Case cases[] = {
      {"unchanged ok row", base, "/docs/a.txt", kNow + 100 * kDay, true},
      {"another letter case", base, "/docs/A.txt", kNow, false},
      {"time changed", with([](DocRow& r) { r.mtime = 999; }), "/docs/a.txt", kNow, false},
      {"size changed", with([](DocRow& r) { r.size = 43; }), "/docs/a.txt", kNow, false},
      {"older rules", with([](DocRow& r) { r.ver = 1; }), "/docs/a.txt", kNow, false},
      {"pending", with([](DocRow& r) { r.status = "pending"; }), "/docs/a.txt", kNow + 100 * kDay, true},
      {"crashed, old", with([](DocRow& r) { r.status = "crashed"; }), "/docs/a.txt", kNow + 100 * kDay, true},
      {"too_large, old", with([](DocRow& r) { r.status = "too_large"; }), "/docs/a.txt", kNow + 100 * kDay, true},
      {"unsupported, old", with([](DocRow& r) { r.status = "unsupported"; }), "/docs/a.txt", kNow + 100 * kDay, true},
      {"timeout, a day", with([](DocRow& r) { r.status = "timeout"; }), "/docs/a.txt", kNow + kDay, true},
      {"timeout, a day and 1 ms", with([](DocRow& r) { r.status = "timeout"; }), "/docs/a.txt", kNow + kDay + 1, false},
      {"error, a day", with([](DocRow& r) { r.status = "error"; }), "/docs/a.txt", kNow + kDay, true},
      {"error, a day and 1 ms", with([](DocRow& r) { r.status = "error"; }), "/docs/a.txt", kNow + kDay + 1, false},
      {"error, clock set back", with([](DocRow& r) { r.status = "error"; }), "/docs/a.txt", kNow - 5 * kDay, true},
  };
  for (const auto& c : cases) EXPECT_EQ(doc_row_is_current(c.row, c.path, stamp, c.now), c.current) << c.name;

  // The same rule through the stored row and the injected clock.
  Index index;
  // Written while the injected clock still reads kNow, which becomes the start of the row's day.
  // "timeout" is chosen because it is one of the two statuses that expire.
  index.put("a", {"", false, "text", "timeout"}, stamp, "/docs/a.txt");
  // Reads the clock at each call, so moving it between two calls is enough to change the answer
  // for the same stored row.
  auto current = [&] {
    return *index.with([&](sqlite3* db) { return doc_is_current(db, "a", "/docs/a.txt", stamp, index.now->load()); });
  };
  index.now->store(kNow + kDay);
  EXPECT_TRUE(current());
  index.now->store(kNow + kDay + 1);
  EXPECT_FALSE(current());
  // An id without a row is a plain "not current", not an error; the dereference relies on that.
  EXPECT_FALSE(*index.with([&](sqlite3* db) { return doc_is_current(db, "nobody", "/docs/a.txt", stamp, kNow); }));
}

TEST(ContentIndexStore, WritesTextAndSearchesWithMarks) {
  Index index;
  index.put("viet", ok_text("Báo cáo tiếng Việt về đường sắt"));
  index.put("eng", ok_text("A report written in English about railways"));
  index.put("both", ok_text("Tiếng Việt and English side by side"));

  // Without diacritics, and with the d/đ spellings.
  EXPECT_EQ(ids_of(index.search("tieng viet")).size(), 2u);
  // The letter đ has no decomposition into d and a mark in Unicode, so stripping diacritics alone
  // would not let "duong" find "đường". Only one of the three texts holds these words.
  const auto road = index.search("duong sat");
  ASSERT_EQ(ids_of(road), std::vector<std::string>{"viet"});
  // The snippet shows the original spelling, not the folded one that matched. Each matched word
  // gets its own pair of \x01 and \x02, even when two stand side by side.
  EXPECT_EQ(road[0].snippet, "Báo cáo tiếng Việt về \x01đường\x02 \x01sắt\x02");
  EXPECT_EQ(index.search("english")[0].snippet.find("\x01") != std::string::npos, true);
  // A query with no word in it finds nothing and must not surface as a syntax error; the helper
  // would report that as a failure.
  EXPECT_TRUE(index.search("!!! ... ???").empty());
  EXPECT_TRUE(index.search("").empty());

  // A new write replaces the text; an empty one removes it, the row stays.
  index.put("viet", ok_text("Chỉ còn chữ khác"));
  EXPECT_TRUE(index.search("duong").empty());
  EXPECT_EQ(ids_of(index.search("khac")), std::vector<std::string>{"viet"});
  index.put("viet", {"", false, "text", "empty"});
  EXPECT_TRUE(index.search("khac").empty());
  EXPECT_EQ(index.count("SELECT chars FROM docs WHERE item_id = 'viet'"), 0);
  // Three documents have rows, but only "eng" and "both" still have text, so the text table must
  // be one shorter than docs.
  EXPECT_EQ(index.count("SELECT count(*) FROM docs_fts"), 2);

  // chars counts scalar values: 3 characters in 6 bytes.
  index.put("short", ok_text("ạạạ"));
  EXPECT_EQ(index.count("SELECT chars FROM docs WHERE item_id = 'short'"), 3);

  // Pending: the earlier text is gone until the result is written.
  ASSERT_TRUE(index.with([&](sqlite3* db) { return mark_doc_pending(db, "eng", "/f", {1, 2}, DocKind::Pdf, kNow); }));
  EXPECT_TRUE(index.search("railways").empty());
  // Two layers are checked: the result says whether the read worked, the optional whether the row
  // exists.
  auto row = index.with([&](sqlite3* db) { return read_doc_row(db, "eng"); });
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "pending");
  // Marking rewrites the kind too: the row was written as "text" and is now "pdf", under the
  // current rule version.
  EXPECT_EQ(index.count("SELECT count(*) FROM docs WHERE item_id = 'eng' AND kind = 'pdf' AND ver = 2"), 1);
}

TEST(ContentIndexStore, SearchLimits) {
  Index index;
  // The rows are written inside one operation. The first failing write ends the loop and its error
  // becomes the result, so the assertion sees it.
  ASSERT_TRUE(index.with([&](sqlite3* db) -> Status {
    // More rows than the cap of 500, otherwise the last case could not tell a cap from a lack of
    // matches.
    for (int i = 0; i < 520; ++i)
      if (auto ok = upsert_doc(db, "item" + std::to_string(i), "/f", {1, 2}, ok_text("common word"), kNow); !ok)
        return ok;
    return {};
  }));
  // Each pair is the limit asked for and the hits expected: 0 is raised to 1, 10000 is lowered to
  // 500, and values between pass unchanged.
  const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {20, 20}, {500, 500}, {10000, 500}};
  for (auto [limit, want] : cases) EXPECT_EQ(index.search("common", limit).size(), want) << limit;
}

TEST(ContentIndexStore, RemovePruneAndStats) {
  Index index;
  // Even an empty index has a size, because opening it through the slot creates the database. That
  // is why bytes must be above zero while the other figures are 0.
  auto stats = index.with([&](sqlite3* db) { return query_index_stats(db, index.db_path); });
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->entries, 0);
  EXPECT_EQ(stats->with_text, 0);
  EXPECT_EQ(stats->chars, 0);
  std::uint64_t on_disk = 0;
  // Some of the listed files may not exist at a given moment, hence the test before adding. No
  // write comes between the statistics and this sum, so the two must agree exactly.
  for (const auto& f : content_index_files(index.db_path))
    if (fs::exists(f)) on_disk += fs::file_size(f);
  EXPECT_EQ(stats->bytes, on_disk);
  EXPECT_GT(on_disk, 0u);

  for (const char* id : {"a", "b", "c", "d"}) index.put(id, ok_text("word"));
  // A row without text: it counts as an entry but adds nothing to with_text or chars. The expected
  // sum is 4 documents of 4 characters, 16.
  index.put("e", {"", false, "pdf", "too_large"});
  stats = index.with([&](sqlite3* db) { return query_index_stats(db, index.db_path); });
  EXPECT_EQ(stats->entries, 5);
  EXPECT_EQ(stats->with_text, 4);
  EXPECT_EQ(stats->chars, 16);

  // Gives the number of rows really deleted, so a repeated id counts once and an unknown one not
  // at all: "a", "a", "nobody" gives 1.
  auto remove = [&](std::vector<std::string> ids) { return *index.with([&](sqlite3* db) { return remove_docs(db, ids); }); };
  // Deletes what is not in the list. With b, c, d and e left, keeping all four removes 0, keeping
  // "b" removes 3, and an empty list removes the last one; an empty list means "keep nothing", not
  // "do nothing".
  auto prune = [&](std::vector<std::string> keep) { return *index.with([&](sqlite3* db) { return prune_docs(db, keep); }); };
  EXPECT_EQ(remove({"a", "a", "nobody"}), 1u);
  EXPECT_EQ(remove({}), 0u);
  EXPECT_EQ(ids_of(index.search("word")).size(), 3u);
  EXPECT_EQ(prune({"b", "c", "d", "e"}), 0u);
  EXPECT_EQ(prune({"b"}), 3u);
  EXPECT_EQ(prune({}), 1u);
  EXPECT_EQ(index.count("SELECT count(*) FROM docs"), 0);
  // The text table must empty along with docs, or search would go on finding documents that have
  // no row.
  EXPECT_EQ(index.count("SELECT count(*) FROM docs_fts"), 0);
}

TEST(ContentIndexStore, RecoveryOfPendingRowsOncePerProcess) {
  TempDir dir;
  const fs::path db_path = content_index_path(dir.path());
  {
    // Plays the earlier process that stopped in the middle of its work. The inner block destroys
    // this slot before the next one opens the same file.
    ContentIndexSlot before([] { return kNow; });
    ASSERT_TRUE(before.with(db_path, [&](sqlite3* db) -> Status {
      for (const char* id : {"p1", "p2", "p3"})
        if (auto ok = mark_doc_pending(db, id, "/f", {1, 2}, DocKind::Text, kNow); !ok) return ok;
      // A finished row among the pending ones; recovery must leave both its status and its time
      // alone.
      return upsert_doc(db, "done", "/f", {1, 2}, ok_text("x"), kNow);
    }));
  }
  // Captured by reference below, so later changes move the slot's clock. The 5 seconds let a time
  // written by the recovery be told from the kNow of the first writes.
  std::int64_t now = kNow + 5000;
  ContentIndexSlot slot([&] { return now; });
  // A first open that fails does not use the recovery up.
  write_file(dir / "blocker", "a file where a folder should be");
  EXPECT_FALSE(slot.with(dir / "blocker" / "files-content.db", [](sqlite3*) -> Status { return {}; }));

  // Puts id, status and time into one string per row, in id order, so a single comparison covers
  // the whole table. Opening the database through the slot is also what sets off the recovery.
  auto statuses = [&](const fs::path& path) {
    return *slot.with(path, [](sqlite3* db) {
      auto st = sql::Statement::prepare(db, "SELECT item_id || ':' || status || ':' || indexed_at FROM docs ORDER BY item_id");
      return Result<std::vector<std::string>>(sql::query_string_column(*st));
    });
  };
  const std::string at = std::to_string(kNow + 5000);
  EXPECT_EQ(statuses(db_path), (std::vector<std::string>{"done:ok:" + std::to_string(kNow), "p1:crashed:" + at,
                                                         "p2:crashed:" + at, "p3:crashed:" + at}));
  // A crashed row stays current for the unchanged file.
  now += 100 * kDay;
  // A hundred days on, the row is still current: a document that was being read when the process
  // stopped is not tried again until its file changes.
  EXPECT_TRUE(*slot.with(db_path, [&](sqlite3* db) { return doc_is_current(db, "p1", "/f", {1, 2}, now); }));

  // Not again in the same process: neither after a clearing nor for another database.
  ASSERT_TRUE(slot.clear(db_path));
  EXPECT_FALSE(fs::exists(db_path));
  // Clearing deleted the file, so this call creates a new database with one pending row. If
  // recovery could run again, the next opening would turn it into "crashed".
  ASSERT_TRUE(slot.with(db_path, [&](sqlite3* db) { return mark_doc_pending(db, "q", "/f", {1, 2}, DocKind::Text, now); }));
  const fs::path other = dir / "other" / "files-content.db";
  {
    // A separate slot plants the pending row, so the slot under test meets this database for the
    // first time with work already left open in it.
    ContentIndexSlot writer;
    ASSERT_TRUE(writer.with(other, [&](sqlite3* db) { return mark_doc_pending(db, "r", "/f", {1, 2}, DocKind::Text, now); }));
  }
  EXPECT_EQ(statuses(other), std::vector<std::string>{"r:pending:" + std::to_string(now)});
  // The slot has been to the other database and back; returning to the first one does not start a
  // recovery either.
  EXPECT_EQ(statuses(db_path), std::vector<std::string>{"q:pending:" + std::to_string(now)});
}

TEST(ContentIndexStore, AThrowingOperationPoisonsTheLock) {
  Index index;
  index.put("a", ok_text("word"));
  // The exception must reach the caller unchanged. It also leaves the slot unusable, since nothing
  // can be known about how far the operation got.
  EXPECT_THROW((void)index.with([](sqlite3*) -> Status { throw std::runtime_error("inside"); }), std::runtime_error);
  // Asked twice, because reporting the poisoned state must not reset it. The operation itself
  // would succeed, so the error can only come from the slot.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(index.with([](sqlite3*) -> Status { return {}; }).error(), kPoisonedIndexText);
  EXPECT_EQ(index.slot->clear(index.db_path).error(), kPoisonedIndexText);
  // Clearing is refused as well, and refused before anything is deleted.
  EXPECT_TRUE(fs::exists(index.db_path));
}

// --- through the app ---------------------------------------------------------------

struct Library {
  TempDir tmp;
  // Canonical, so the paths built from it equal the resolved ones used for the grant check even
  // when the temporary folder is reached through a link.
  fs::path files = fs::canonical(tmp.path());
  zelk::testing::TestApp app;
  fs::path db_path = content_index_path(app.data_dir());

  // A folder grant (the kind follows the path).
  void grant(const fs::path& path) { ASSERT_TRUE(zelk::testing::grant_path(app, path)); }
  // Calls the real command and unwraps its answer, so it fits only files that are expected to be
  // accepted; tests of refusals call the command themselves. Without force the key is left out
  // altogether, which differs from sending null.
  json index(const std::string& id, const fs::path& path, json force = nullptr) {
    json args{{"itemId", id}, {"path", path.string()}};
    if (!force.is_null()) args["force"] = force;
    return ok_value(app.call("files_content_index", args));
  }
};

TEST(ContentIndexCommands, BeforeAnyIndexingNothingIsCreated) {
  Library lib;
  EXPECT_EQ(ok_value(lib.app.call("files_content_search", {{"query", "x"}})), json::array());
  EXPECT_EQ(ok_value(lib.app.call("files_content_stats")), (json{{"entries", 0}, {"withText", 0}, {"chars", 0}, {"bytes", 0}}));
  EXPECT_FALSE(fs::exists(lib.db_path));
  // Unlike search and statistics, the check opens the database and so creates it, even for an
  // empty list.
  EXPECT_EQ(ok_value(lib.app.call("files_content_check", {{"items", json::array()}})),
            (json{{"stale", json::array()}, {"missing", json::array()}}));
  EXPECT_TRUE(fs::exists(lib.db_path));
  // The answers' keys in their order.
  auto raw = lib.app.call_raw("files_content_stats");
  ASSERT_TRUE(raw && raw->text);
  EXPECT_TRUE(raw->text->starts_with("{\"entries\":0,\"withText\":0,\"chars\":0,\"bytes\":")) << *raw->text;
}

TEST(ContentIndexCommands, IndexAFolderOfMixedDocumentsAndSearchIt) {
  Library lib;
  const fs::path docs = lib.files / "docs";
  fs::create_directories(docs / "sub");
  write_file(docs / "ghi-chu.md", "Ghi chú về chuyến đi Đà Lạt và đường đèo");
  write_file(docs / "page.html", "<html><body><h1>Thực đơn</h1><p>Phở bò, bún chả</p></body></html>");
  write_file(docs / "notes.txt", "Plain English notes about nothing");
  write_file(docs / "tool.exe", "MZ");
  fs::copy_file(kDocuments / "sample.docx", docs / "report.docx");
  fs::copy_file(kDocuments / "sample.odt", docs / "sub" / "letter.odt");
  fs::copy_file(kDocuments / "sample.rtf", docs / "old.rtf");
  lib.grant(docs);

  const std::pair<const char*, const char*> items[] = {{"i-md", "ghi-chu.md"},     {"i-html", "page.html"},
                                                       {"i-txt", "notes.txt"},     {"i-docx", "report.docx"},
                                                       {"i-odt", "sub/letter.odt"}, {"i-rtf", "old.rtf"}};
  for (auto [id, name] : items) {
    const json r = lib.index(id, docs / name);
    EXPECT_EQ(r["status"], "ok") << name << " " << r.dump();
    // False means the file was read in this call and not answered from its row.
    EXPECT_EQ(r["fresh"], false);
    EXPECT_GT(r["chars"].get<std::uint64_t>(), 0u);
  }
  EXPECT_EQ(lib.index("i-odt", docs / "sub/letter.odt")["kind"], "");  // fresh now
  // A file refused by its kind still gets a row, which is why the statistics below count 7 entries
  // but 6 with text.
  EXPECT_EQ(lib.index("i-exe", docs / "tool.exe")["status"], "executable");

  // A Vietnamese word typed without its marks finds the right files, marked.
  const json hits = ok_value(lib.app.call("files_content_search", {{"query", "da lat"}}));
  ASSERT_EQ(hits.size(), 1u) << hits.dump();
  EXPECT_EQ(hits[0]["itemId"], "i-md");
  EXPECT_NE(hits[0]["snippet"].get<std::string>().find("\x01" "Đà\x02 \x01Lạt\x02"), std::string::npos);
  const json pho = ok_value(lib.app.call("files_content_search", {{"query", "pho bo"}}));
  ASSERT_EQ(pho.size(), 1u);
  EXPECT_EQ(pho[0]["itemId"], "i-html");
  // The number of hits is left open here; what counts is that the Word document comes first.
  const json docx = ok_value(lib.app.call("files_content_search", {{"query", "xin chao"}}));
  ASSERT_FALSE(docx.empty());
  EXPECT_EQ(docx[0]["itemId"], "i-docx");

  // Fresh, then forced.
  EXPECT_EQ(lib.index("i-md", docs / "ghi-chu.md"), (json{{"status", "fresh"}, {"kind", ""}, {"chars", 0}, {"fresh", true}}));
  // With force the unchanged file is read again: the answer has a real status and kind, where a
  // fresh one has an empty kind and 0 characters.
  const json forced = lib.index("i-md", docs / "ghi-chu.md", true);
  EXPECT_EQ(forced["status"], "ok");
  EXPECT_EQ(forced["kind"], "text");
  EXPECT_EQ(forced["fresh"], false);
  auto raw = lib.app.call_raw("files_content_index", {{"itemId", "i-md"}, {"path", (docs / "ghi-chu.md").string()}});
  ASSERT_TRUE(raw && raw->text);
  EXPECT_EQ(*raw->text, R"({"status":"fresh","kind":"","chars":0,"fresh":true})");

  // The stored row keeps the path as given; another spelling of it is a
  // new file for the freshness test, while the checks and the reading use
  // the canonical path.
  const fs::path dotted = docs / "sub" / ".." / "ghi-chu.md";
  // This call overwrites the path in the row of "i-md", so the same spelling is fresh the second
  // time. No row is added, and the entries stay at 7.
  EXPECT_EQ(lib.index("i-md", dotted)["fresh"], false);
  EXPECT_EQ(lib.index("i-md", dotted)["fresh"], true);

  const json stats = ok_value(lib.app.call("files_content_stats"));
  EXPECT_EQ(stats["entries"], 7);
  EXPECT_EQ(stats["withText"], 6);
  EXPECT_GT(stats["bytes"].get<std::uint64_t>(), 0u);
}

TEST(ContentIndexCommands, PathRefusalsAndArguments) {
  Library lib;
  const fs::path docs = lib.files / "docs";
  fs::create_directories(docs / "folder");
  write_file(lib.files / "outside.txt", "not granted");
  write_file(docs / "a.txt", "alpha");
  lib.grant(docs);
  const json a{{"itemId", "x"}, {"path", (docs / "a.txt").string()}};
  struct Case {
    const char* name;
    json args;
    std::string error;  // empty: any argument error
  };
  // The grant is checked before existence: a real file outside gives "path_not_granted", while
  // "not_found" appears only inside the granted folder. A caller thus can't learn from the error
  // whether a file outside exists.
  const Case cases[] = {
      {"outside every grant", {{"itemId", "x"}, {"path", (lib.files / "outside.txt").string()}}, "path_not_granted"},
      {"granted but missing", {{"itemId", "x"}, {"path", (docs / "gone.txt").string()}}, "not_found"},
      {"a granted folder", {{"itemId", "x"}, {"path", (docs / "folder").string()}}, "not_found"},
      {"relative path", {{"itemId", "x"}, {"path", "docs/a.txt"}}, "path_not_granted"},
      {"no item id", {{"path", (docs / "a.txt").string()}}, ""},
      {"force not a boolean", {{"itemId", "x"}, {"path", (docs / "a.txt").string()}, {"force", "yes"}}, ""},
  };
  for (const auto& c : cases) {
    const std::string e = err_text(lib.app.call("files_content_index", c.args));
    // Argument errors are only required to be errors; their wording is not fixed by this test.
    if (c.error.empty())
      EXPECT_NE(e, "<no error>") << c.name;
    else
      EXPECT_EQ(e, c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(lib.db_path));  // no refusal touched the index
  EXPECT_EQ(ok_value(lib.app.call("files_content_index", a))["status"], "ok");
  // An explicit null for force counts as absent, so the unchanged file is answered as fresh.
  EXPECT_EQ(ok_value(lib.app.call("files_content_index", {{"itemId", "x"}, {"path", a["path"]}, {"force", nullptr}}))["fresh"],
            true);

  // A limit must be a whole number that is not negative. Zero is accepted by the call after this
  // loop and gives one hit, as in the store's own limits.
  for (json limit : {json(-1), json(2.5), json("3")})
    EXPECT_NE(err_text(lib.app.call("files_content_search", {{"query", "alpha"}, {"limit", limit}})), "<no error>");
  EXPECT_EQ(ok_value(lib.app.call("files_content_search", {{"query", "alpha"}, {"limit", 0}})).size(), 1u);
  EXPECT_NE(err_text(lib.app.call("files_content_search", json::object())), "<no error>");
  EXPECT_NE(err_text(lib.app.call("files_content_remove", {{"itemIds", "x"}})), "<no error>");
  EXPECT_NE(err_text(lib.app.call("files_content_prune", json::object())), "<no error>");
}

TEST(ContentIndexCommands, CheckRemovePruneClear) {
  Library lib;
  const fs::path docs = lib.files / "docs";
  fs::create_directories(docs / "folder");
  for (const char* name : {"kept.txt", "changed.txt", "new.txt", "gone.txt", "data.bin", "setup.exe"})
    write_file(docs / name, "text of " + std::string(name));
  write_file(lib.files / "outside.txt", "x");
  lib.grant(docs);
  for (const char* id : {"kept", "changed", "gone"}) lib.index(id, docs / (std::string(id) + ".txt"));
  // The new text differs in length too, 25 bytes against 19, so the change shows in the size even
  // if the file time is too coarse to move.
  write_file(docs / "changed.txt", "a longer text than before");
  fs::remove(docs / "gone.txt");

  // Items may be objects or pairs of id and path, and unknown keys are ignored. Only files that
  // can be indexed and need it become stale, and only a vanished file is missing; an empty path, a
  // folder, an unknown kind, a program and a file outside the grant appear in neither list.
  const json items = json::array({
      {{"id", "kept"}, {"path", (docs / "kept.txt").string()}, {"extra", 1}},
      json::array({"changed", (docs / "changed.txt").string()}),
      {{"id", "new"}, {"path", (docs / "new.txt").string()}},
      {{"id", "gone"}, {"path", (docs / "gone.txt").string()}},
      {{"id", "no-path"}, {"path", ""}},
      {{"id", "folder"}, {"path", (docs / "folder").string()}},
      {{"id", "no-kind"}, {"path", (docs / "data.bin").string()}},
      {{"id", "exe"}, {"path", (docs / "setup.exe").string()}},
      {{"id", "outside"}, {"path", (lib.files / "outside.txt").string()}},
  });
  EXPECT_EQ(ok_value(lib.app.call("files_content_check", {{"items", items}})),
            (json{{"stale", {"changed", "new"}}, {"missing", {"gone"}}}));
  // One malformed item refuses the whole call: a row of three, a number as id, an object without a
  // path, a bare string, or something that is not a list.
  for (json bad : {json::array({json::array({"a", "/p", "x"})}), json::array({{{"id", 1}, {"path", "/p"}}}),
                   json::array({{{"id", "a"}}}), json::array({"a"}), json("items")})
    EXPECT_NE(err_text(lib.app.call("files_content_check", {{"items", bad}})), "<no error>") << bad.dump();

  EXPECT_EQ(ok_value(lib.app.call("files_content_remove", {{"itemIds", {"gone", "nobody"}}})), 1);
  EXPECT_EQ(ok_value(lib.app.call("files_content_remove", {{"itemIds", json::array()}})), 0);
  // Only "kept" and "changed" are left at this point, so one row goes. The count also shows that
  // the check above added no row for "new".
  EXPECT_EQ(ok_value(lib.app.call("files_content_prune", {{"keep", {"kept"}}})), 1);
  EXPECT_EQ(ok_value(lib.app.call("files_content_stats"))["entries"], 1);
  EXPECT_EQ(ok_value(lib.app.call("files_content_prune", {{"keep", json::array()}})), 1);

  lib.index("kept", docs / "kept.txt");
  EXPECT_EQ(ok_value(lib.app.call("files_content_clear")), nullptr);
  // The companion files must go with the database, not just the main file.
  for (const auto& f : content_index_files(lib.db_path)) EXPECT_FALSE(fs::exists(f)) << f;
  // Clearing an index that is already gone succeeds, and the statistics after it don't bring the
  // file back.
  EXPECT_EQ(ok_value(lib.app.call("files_content_clear")), nullptr);
  EXPECT_EQ(ok_value(lib.app.call("files_content_stats")), (json{{"entries", 0}, {"withText", 0}, {"chars", 0}, {"bytes", 0}}));
  EXPECT_EQ(lib.index("kept", docs / "kept.txt")["fresh"], false);
}

// Finds a helper program next to the test binary through Linux's /proc, whatever the working
// directory is.
fs::path beside_self(const char* name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

TEST(ContentIndexCommands, TimeoutPendingAndAFailedWriteBack) {
  Library lib;
  const fs::path docs = lib.files / "docs";
  write_file(docs / "slow.pdf", "%PDF-1.4 stand-in");
  write_file(docs / "plain.txt", "ordinary words");
  lib.grant(docs);
  // The app's own slot, so the direct calls below and the commands work on the same database under
  // the same lock.
  auto slot = lib.app.app().state<ContentIndexSlot>();
  // A single permit, so available() tells exactly whether the worker is still running.
  auto sem = std::make_shared<ExtractSemaphore>(1);
  IndexContext ctx{slot, sem, lib.app.app().state<DbPool>(), lib.db_path, {300ms, 100ms}, {}};
  // Replaces the empty PDF settings with a fake engine that is told to hang; the short durations
  // bring the timeout quickly.
  ctx.pdf = {beside_self("fake_pdf_engine"), {"hang-on-2"}, 300ms};

  auto status = [&](const char* id) {
    return *slot->with(lib.db_path, [&](sqlite3* db) -> Result<std::string> {
      ZELK_TRY(row, read_doc_row(db, id));
      return *row ? (*row)->status : std::string("<none>");
    });
  };
  auto slow = index_item(ctx, "slow", (docs / "slow.pdf").string(), false);
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(*slow, (IndexResult{"timeout", "", 0, false}));
  // The caller has its "timeout" already, but the row is left to the worker, which is still
  // running.
  EXPECT_EQ(status("slow"), "pending");
  // The pending row counts as current, so asking again returns at once and starts no second worker
  // for the same file.
  EXPECT_EQ(*index_item(ctx, "slow", (docs / "slow.pdf").string(), false), (IndexResult{"fresh", "", 0, true}));
  // The worker writes its own result when it ends and gives the permit back.
  for (int i = 0; i < 300 && sem->available() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sem->available(), 1u);
  // Holds only because the worker writes its result before it gives the permit back; with the
  // order reversed, this check could still see "pending".
  EXPECT_NE(status("slow"), "pending");

  // A write-back that fails is not the caller's concern; it is logged.
  ASSERT_TRUE(slot->with(lib.db_path, [](sqlite3* db) {
    // Lets the pending mark through and aborts the update to the final status, so that only the
    // second of the two writes fails.
    return sql::exec(db, "CREATE TRIGGER refuse AFTER UPDATE ON docs WHEN NEW.status <> 'pending' "
                         "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  }));
  const json plain = lib.index("plain", docs / "plain.txt");
  // The extraction itself worked, so the caller gets the full answer; "ordinary words" has 14
  // characters.
  EXPECT_EQ(plain, (json{{"status", "ok"}, {"kind", "text"}, {"chars", 14}, {"fresh", false}}));
  EXPECT_EQ(status("plain"), "pending");
  EXPECT_NE(lib.app.log_text().find("[files_content] không ghi được chỉ mục: refused by the test"), std::string::npos);
  // The text was lost with the refused write, so the document can't be found although its indexing
  // was answered with "ok".
  EXPECT_TRUE(ok_value(lib.app.call("files_content_search", {{"query", "ordinary"}})).empty());
}

// Documents and their paths come from outside: links that lead out of a
// grant, special files, marks forged inside a text, and queries and ids
// written as SQL or FTS syntax.
TEST(ContentIndexCommands, HostileDocumentsAndQueries) {
  Library lib;
  const fs::path docs = lib.files / "docs";
  fs::create_directories(docs);
  write_file(lib.files / "secret.txt", "outside words");
  fs::create_symlink(lib.files / "secret.txt", docs / "link.txt");
  fs::create_symlink("/proc/self/environ", docs / "env.txt");
  // Opening a named pipe for reading blocks until a writer comes, so it must be turned down by its
  // file type before it is opened.
  ASSERT_EQ(::mkfifo((docs / "pipe.txt").c_str(), 0600), 0);
  // The literal is split after \x01 because a hex escape takes in all hex digits that follow, and
  // "fa" would become part of it.
  write_file(docs / "forged.txt", std::string("harmless \x01" "fake\x02 marks and \x01\x02 beside real words"));
  write_file(docs / "big.txt", std::string(300000, 'x') + " tail");
  lib.grant(docs);

  struct Case {
    const char* name;
    std::string path;
    std::string error;
  };
  // Links and dot-dot are resolved before the grant is checked, so what counts is where a path
  // leads. The last path would name a granted file if it were cut at the NUL, so the whole string
  // has to be judged.
  const Case refused[] = {
      {"a link out of the grant", (docs / "link.txt").string(), "path_not_granted"},
      {"a dot-dot way out", (docs / ".." / "secret.txt").string(), "path_not_granted"},
      {"a link into the kernel's files", (docs / "env.txt").string(), "path_not_granted"},
      {"a named pipe", (docs / "pipe.txt").string(), "not_found"},
      {"a NUL inside the path", (docs / "forged.txt").string() + std::string(1, '\0') + "x", "path_not_granted"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(err_text(lib.app.call("files_content_index", {{"itemId", "h"}, {"path", c.path}})), c.error) << c.name;
  EXPECT_FALSE(fs::exists(lib.db_path)) << "no refusal may touch the index";

  // Control characters of the document never pass for match marks.
  EXPECT_EQ(lib.index("forged", docs / "forged.txt")["status"], "ok");
  const json hits = ok_value(lib.app.call("files_content_search", {{"query", "real"}}));
  ASSERT_EQ(hits.size(), 1u);
  const std::string snippet = hits[0]["snippet"];
  // The document itself holds two of each control character. Only the pair around the matched word
  // may remain, or a reader of the snippet would highlight words that did not match.
  EXPECT_EQ(std::count(snippet.begin(), snippet.end(), '\x01'), 1) << snippet;
  EXPECT_EQ(std::count(snippet.begin(), snippet.end(), '\x02'), 1) << snippet;
  EXPECT_NE(snippet.find("\x01real\x02"), std::string::npos) << snippet;

  // A text over the limit is cut and flagged.
  const json big = lib.index("big", docs / "big.txt");
  EXPECT_EQ(big["status"], "ok");
  EXPECT_LE(big["chars"].get<std::uint64_t>(), kIndexMaxChars);
  // The flag is read from the table through the app's own slot.
  auto slot = lib.app.app().state<ContentIndexSlot>();
  EXPECT_EQ(*slot->with(lib.db_path, [](sqlite3* db) { return sql::query_int(db, "SELECT truncated FROM docs WHERE item_id = 'big'"); }),
            std::optional<std::int64_t>(1));

  // Ids and queries are data, whatever they spell.
  const std::string sly_id = "x'); DELETE FROM docs; --";
  // The same file under an id that ends a quoted SQL string; it works only if ids are bound as
  // values and never pasted into a statement.
  EXPECT_EQ(lib.index(sly_id, docs / "forged.txt")["status"], "ok");
  // Unbalanced quotes, operators, column filters and prefixes would be errors or change the
  // meaning if passed on as a search expression. Here each query just has to get an answer.
  for (const char* q : {"\"real", "real\"", "NEAR(real words)", "content:real", "real OR", "^real", "real*", "{content}: real",
                        "real -- '", "') OR 1=1 --"}) {
    const auto reply = lib.app.call("files_content_search", {{"query", q}});
    ASSERT_TRUE(reply) << q << ": " << err_text(reply);
  }
  // Two hits, because the forged text is stored under both "forged" and the odd id. The three
  // entries counted next show that the DELETE inside that id did not run.
  EXPECT_EQ(ok_value(lib.app.call("files_content_search", {{"query", "\"real\""}})).size(), 2u);
  EXPECT_EQ(ok_value(lib.app.call("files_content_stats"))["entries"], 3);
  EXPECT_EQ(ok_value(lib.app.call("files_content_remove", {{"itemIds", {sly_id}}})), 1);
}


// The preview's decoding: the bytes a text file holds come back as the text
// the index read from the same file, lines and spaces kept; binary bytes are
// null, and bad input is refused.
TEST(ContentIndexCommands, DecodeAnswersTheTextTheIndexReads) {
  Library lib;
  const fs::path docs = lib.files / "enc";
  fs::create_directories(docs);
  lib.grant(docs);
  // The length is given because the bytes contain zeros, at which a plain literal would end. It is
  // the byte order mark and 14 characters of 2 bytes each, 30 in all.
  const std::string utf16le(
      "\xFF\xFE\x47\x00\x68\x00\x69\x00\x20\x00\x63\x00\x68\x00\xFA\x00\x0A\x00\x20\x00\x20\x00\x56\x00\x69\x00\xC7\x1E\x74\x00", 30);
  const std::string utf16be(
      "\xFE\xFF\x00\x47\x00\x68\x00\x69\x00\x20\x00\x63\x00\x68\x00\xFA\x00\x0A\x00\x20\x00\x20\x00\x56\x00\x69\x1E\xC7\x00\x74", 30);
  struct Case {
    const char* name;
    std::string bytes;
    json text;
  };
  // In Windows-1258 some tone marks are bytes of their own, and they come back as combining
  // characters after the vowel, not joined into one letter. The search below must match those
  // forms all the same.
  const Case cases[] = {
      {"UTF-16 LE with its mark", utf16le, "Ghi ch\u00FA\n  Vi\u1EC7t"},
      {"UTF-16 BE with its mark", utf16be, "Ghi ch\u00FA\n  Vi\u1EC7t"},
      {"Windows-1258 tone marks", "Ghi ch\xFA\n  Vi\xEA\xF2t Nam vi\xEA\xECt ch\xFA", "Ghi ch\u00FA\n  Vi\u00EA\u0323t Nam vi\u00EA\u0301t ch\u00FA"},
      {"UTF-8 as it is", "d\xC3\xB2ng 1\n\td\xC3\xB2ng 2", "d\u00F2ng 1\n\td\u00F2ng 2"},
      {"binary", std::string("PK\0\0\x01\x02", 6), nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    const json got = ok_value(lib.app.call("files_content_decode", {{"data", zelk::encoding::base64_encode(c.bytes)}}));
    EXPECT_EQ(got, (json{{"text", c.text}})) << c.name;
    // Binary data ends at its null answer; only the four texts are written out and indexed.
    if (c.text.is_null()) continue;
    // The index reads the file the same way: a word of it finds the file.
    const fs::path file = docs / ("t" + std::to_string(++n) + ".txt");
    write_file(file, c.bytes);
    ASSERT_EQ(lib.index("d" + std::to_string(n), file)["status"], "ok") << c.name;
  }
  // The two UTF-16 files and the Windows-1258 one hold these words; the UTF-8 one does not, so 3
  // of the 4 match.
  const json hits = ok_value(lib.app.call("files_content_search", {{"query", "ghi chu"}, {"limit", 20}}));
  EXPECT_EQ(hits.size(), 3u) << hits.dump();
  for (json bad : {json("not base64!"), json(42)})
    EXPECT_NE(err_text(lib.app.call("files_content_decode", {{"data", bad}})), "<no error>");
  // The limit applies to the decoded size: 6291456 base64 characters stand for 4718592 bytes, more
  // than the 4194304 allowed.
  EXPECT_EQ(err_text(lib.app.call("files_content_decode", {{"data", std::string(6u << 20, 'A')}})),
            "data_too_large: at most 4194304 bytes");
}

}  // namespace
}  // namespace zelk::files_content
