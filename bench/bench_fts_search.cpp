// db_fts_search over 100,000 notes on the program's road (invoked on the
// event loop, the command as a task, rows written as JSON text, the bridge's
// {"ok": …} answer, the hop back to the event loop) against the same
// statement with the same MATCH text stepped directly on a sqlite3
// connection, one with SQLite's default settings and one with the settings
// of the program's pooled connections. Two corpora in one run:
//   - realistic: a vocabulary of several thousand Vietnamese words drawn with
//     Zipf frequencies, notes of varied length (a few words to a few hundred);
//   - narrow: 60 words drawn evenly, every note 30 words long (nearly every
//     word matches a third of the notes: the worst case for ranking).
// For each: p50 and p95 of rare, common, two-word and prefix queries, and the
// time of a full index rebuild.
//
// Then the global search on the program's road: six features' tables of
// 100,000 rows each, searched all six at once (as the search box asks every
// provider), the first and the last answer timed from the start; beside each
// run the same six at once again in the same process (the second query, the
// baseline). The runs: a process that just started; after a write; after a
// write while another connection holds the write lock for a second; with the
// program's writes queued behind that lock (on every pooled connection);
// after a schema statement of one table (and the lock held); and the first
// search ever, the six indexes not made yet. A search that failed is counted
// and its error printed. `bench_fts_search global` runs only this part.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "bench_common.h"
#include "commands/fts_cmds.h"
#include "commands/common/unicode_text.h"
#include "base/db_pool.h"
#include "base/sqlite.h"

using namespace zelk;

namespace {

// Vietnamese syllables built from onsets and rhymes with their tones, in a
// fixed shuffled order: the first are the most frequent.
std::vector<std::string> vietnamese_vocabulary(std::size_t n, std::mt19937& rng) {
  const std::vector<std::string> onsets = {"",  "b", "c",  "ch", "d",  "đ",  "g",  "gh", "h",  "k", "kh",
                                           "l", "m", "n",  "ng", "nh", "p",  "ph", "qu", "r",  "s", "t",
                                           "th", "tr", "v", "x"};
  const std::vector<std::string> rhymes = {
      "a",   "á",    "à",    "ả",    "ã",   "ạ",   "an",  "án",   "àn",  "anh",  "ánh", "ành", "ăn",   "ắn",
      "ằn",  "âm",   "ấm",   "ầm",   "e",   "é",   "è",   "em",   "ém",  "ê",    "ế",   "ề",   "ên",   "ến",
      "i",   "í",    "ì",    "in",   "ín",  "inh", "ính", "ình",  "o",   "ó",    "ò",   "ong", "óng",  "òng",
      "ô",   "ố",    "ồ",    "ông",  "ống", "ồng", "ơ",   "ớ",    "ờ",   "ơn",   "ớn",  "u",   "ú",    "ù",
      "un",  "ung",  "úng",  "ư",    "ứ",   "ừ",   "ương", "ướng", "ường", "ưa",  "ứa",  "ừa",  "uôi",  "uối",
      "ai",  "ái",   "ài",   "ao",   "áo",  "ào",  "au",  "áu",   "ay",  "áy",   "ày",  "iêu", "iếu",  "iều",
      "oa",  "oá",   "oà",   "oan",  "oán", "uy",  "uý",  "uyên", "uyến", "ươi", "ưới", "ười", "iêt",  "iết"};
  std::vector<std::string> all;
  for (const auto& o : onsets)
    for (const auto& r : rhymes) all.push_back(o + r);
  std::shuffle(all.begin(), all.end(), rng);
  if (all.size() > n) all.resize(n);
  return all;
}

// Draws ranks 0..n-1 with probability proportional to 1 / (rank + 1)^s.
class Zipf {
 public:
  Zipf(std::size_t n, double s) : cdf_(n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) cdf_[i] = sum += 1.0 / std::pow(static_cast<double>(i + 1), s);
    for (auto& c : cdf_) c /= sum;
  }
  std::size_t operator()(std::mt19937& rng) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return static_cast<std::size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }

 private:
  std::vector<double> cdf_;
};

struct Corpus {
  std::string plugin_id;
  std::function<std::string(int)> title;
  std::function<std::string(int)> body;
};

bool fill(testing::TestApp& app, const Corpus& c, int rows) {
  if (!app.call("db_migrate", {{"pluginId", c.plugin_id},
                               {"sql", "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT)"}}))
    return false;
  const int kBatch = 500;
  for (int done = 0; done < rows; done += kBatch) {
    std::string sql = "INSERT INTO notes (title, body) VALUES ";
    json params = json::array();
    for (int i = 0; i < kBatch; ++i) {
      sql += i ? ",(?,?)" : "(?,?)";
      params.push_back(c.title(done + i));
      params.push_back(c.body(done + i));
    }
    if (auto r = app.call("db_execute", {{"pluginId", c.plugin_id}, {"sql", sql}, {"params", params}}); !r) {
      std::fprintf(stderr, "insert failed: %s\n", r.error().c_str());
      return false;
    }
  }
  return true;
}

// The statement db_fts_search runs, stepped to its end on a direct connection.
std::size_t direct(sqlite3* db, const std::string& plugin_id, const std::string& match) {
  const std::string sql = "SELECT d.id, d.title FROM " + fts_content_table_name(plugin_id, "notes") + " d JOIN " +
                          fts_index_table_name(plugin_id, "notes") + " f ON d.rowid = f.rowid WHERE " +
                          fts_index_table_name(plugin_id, "notes") + " MATCH ? ORDER BY f.rank LIMIT ?";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 2, 20);
  std::size_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) n += static_cast<std::size_t>(sqlite3_column_bytes(st, 1)) + 1;
  sqlite3_finalize(st);
  return n;
}

struct QueryCase {
  const char* label;
  std::vector<std::string> queries;
  double target;
};

// The two baselines: the statement on a plain connection (SQLite's default
// settings), and on a connection with the PRAGMAs and settings every pooled
// connection of the program runs with (the command's statement runs on one
// of those). The settings change the statement's own cost: temp_store=MEMORY
// makes FTS5's sort of every match by rank allocate each sorted record apart,
// where the default temp store packs them into one block.
struct Baselines {
  sqlite3* plain;
  sqlite3* program_settings;
};

void run_cases(testing::TestApp& app, const Baselines& raw, const std::string& plugin_id,
               const std::vector<QueryCase>& cases) {
  auto rebuild = bench::time_runs(2, [&] {
    if (!app.call("db_fts_rebuild", {{"pluginId", plugin_id}, {"table", "notes"}, {"ftsFields", {"title", "body"}}}))
      std::abort();
  });
  std::printf("  index rebuild: median %.0f ms (2 runs)\n", bench::percentile(rebuild, 0.5) / 1000);
  std::printf("  %-10s %11s %11s | %11s %11s %7s %7s | %11s %7s %7s\n", "", "bridge p50", "bridge p95", "plain p50",
              "plain p95", "ratio", "paired", "same p50", "ratio", "paired");
  for (const auto& c : cases) {
    const int runs = 200;
    std::vector<std::string> matches;
    for (const auto& q : c.queries) matches.push_back(fts_match_query(q));
    std::size_t i = 0, j = 0;
    auto via_call = [&] {
      const std::string& q = c.queries[i++ % c.queries.size()];
      (void)bench::ok_body(bench::bridge_call(app.app(), "db_fts_search",
                                              {{"pluginId", plugin_id},
                                               {"table", "notes"},
                                               {"ftsFields", {"title", "body"}},
                                               {"returnFields", {"id", "title"}},
                                               {"query", q},
                                               {"limit", 20}}));
    };
    auto raw_on = [&](sqlite3* db) {
      return [&, db] { (void)direct(db, plugin_id, matches[j++ % matches.size()]); };
    };
    // Phase after phase (every query through the bridge, then every query
    // raw), and paired: each query through the bridge, then the same one raw
    // (the other way round on the next), the ratio taken pair by pair. The
    // target is judged on the median of the paired ratios: phase after
    // phase, the queries' mixed times and a drifting load move the two
    // medians apart (0.7x to 1.5x for the same code between runs).
    auto via = bench::time_on_loop(app, runs, via_call);
    struct Side {
      std::vector<double> phase;
      double paired_ratio;
    };
    auto baseline = [&](sqlite3* db) {
      i = j = 0;
      Side side{bench::time_runs(runs, raw_on(db)), 0};
      i = j = 0;
      side.paired_ratio = bench::percentile(bench::time_pair_on_loop(app, runs, via_call, raw_on(db)).ratios, 0.5);
      return side;
    };
    const Side plain = baseline(raw.plain), same = baseline(raw.program_settings);
    const double a = bench::percentile(via, 0.5), b = bench::percentile(plain.phase, 0.5),
                 s = bench::percentile(same.phase, 0.5);
    // The target is judged against the statement on the program's own
    // connection settings: what the command adds to the statement it runs.
    std::printf("  %-10s %9.0fus %9.0fus | %9.0fus %9.0fus %6.2fx %6.2fx | %9.0fus %6.2fx %6.2fx  (target <= %.1fx: %s)\n",
                c.label, a, bench::percentile(via, 0.95), b, bench::percentile(plain.phase, 0.95), a / b,
                plain.paired_ratio, s, a / s, same.paired_ratio, c.target,
                same.paired_ratio <= c.target ? "met" : "NOT met");
  }
}

// --- the global search at the start of a process ----------------------------

// One feature's table as the global search asks it.
struct Feature {
  std::string plugin_id;
  std::string table;
  std::vector<std::string> fields;
  std::function<std::vector<std::string>(int)> row;  // the fields' values of row i
};

bool fill_feature(testing::TestApp& app, const Feature& f, int rows) {
  std::string columns;
  for (std::size_t i = 0; i < f.fields.size(); ++i) columns += (i ? ", " : "") + f.fields[i] + " TEXT";
  if (!app.call("db_migrate", {{"pluginId", f.plugin_id},
                               {"sql", "CREATE TABLE " + f.table + " (id INTEGER PRIMARY KEY, " + columns + ")"}}))
    return false;
  std::string names, marks;
  for (std::size_t i = 0; i < f.fields.size(); ++i) {
    names += (i ? ", " : "") + f.fields[i];
    marks += i ? ",?" : "?";
  }
  const int kBatch = 200;
  for (int done = 0; done < rows; done += kBatch) {
    std::string sql = "INSERT INTO " + f.table + " (" + names + ") VALUES ";
    json params = json::array();
    for (int i = 0; i < kBatch; ++i) {
      sql += (i ? ",(" : "(") + marks + ")";
      for (auto& v : f.row(done + i)) params.push_back(std::move(v));
    }
    if (auto r = app.call("db_execute", {{"pluginId", f.plugin_id}, {"sql", sql}, {"params", params}}); !r) {
      std::fprintf(stderr, "insert failed: %s\n", r.error().c_str());
      return false;
    }
  }
  return true;
}

json search_args(const Feature& f, const std::string& query) {
  return {{"pluginId", f.plugin_id}, {"table", f.table},  {"ftsFields", f.fields},
          {"returnFields", {"id"}},  {"query", query},    {"limit", 10}};
}

// The six searches started at once: each answer's time from the start in
// milliseconds (sorted), and the searches that failed.
struct AtOnce {
  std::vector<double> ms;
  int failed = 0;
  std::string first_error;
};

AtOnce all_at_once(testing::TestApp& app, const std::vector<Feature>& features, const std::string& query) {
  std::vector<double> ms(features.size());
  std::vector<std::string> errors(features.size());
  std::vector<std::thread> calls;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < features.size(); ++i)
    calls.emplace_back([&, i] {
      auto r = app.call_raw("db_fts_search", search_args(features[i], query), std::chrono::minutes(5));
      ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!r) errors[i] = features[i].table + ": " + r.error();
    });
  for (auto& c : calls) c.join();
  AtOnce out;
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (errors[i].empty()) {
      out.ms.push_back(ms[i]);
    } else {
      if (!out.failed++) out.first_error = errors[i];
    }
  }
  std::sort(out.ms.begin(), out.ms.end());
  return out;
}

// A scenario's runs: `prepare` runs before each (it may restart the app),
// then the six at once (with `during` on a thread of its own), then the six
// at once again in the same process: the second query, the baseline beside
// it. Prints the medians of the first and the last answer of each, and the
// searches that failed.
void scenario(const char* label, int runs, std::unique_ptr<testing::TestApp>& app, const std::vector<Feature>& features,
              const std::function<void()>& prepare, const std::function<void()>& during = {},
              std::chrono::milliseconds lead = {}) {
  const std::vector<std::string> queries = {"kế hoạch", "họp nhóm", "báo cáo", "Đà Nẵng", "sinh nhật"};
  std::vector<double> first, last, base_first, base_last;
  int failed = 0;
  std::string error;
  for (int r = 0; r < runs; ++r) {
    prepare();
    const auto q = static_cast<std::size_t>(r);
    std::thread side;
    if (during) side = std::thread(during);
    std::this_thread::sleep_for(lead);
    auto a = all_at_once(*app, features, queries[q % queries.size()]);
    if (side.joinable()) side.join();
    auto b = all_at_once(*app, features, queries[(q + 1) % queries.size()]);
    for (const auto* x : {&a, &b})
      if (x->failed && error.empty()) error = x->first_error;
    failed += a.failed + b.failed;
    if (!a.ms.empty()) {
      first.push_back(a.ms.front());
      last.push_back(a.ms.back());
    }
    if (!b.ms.empty()) {
      base_first.push_back(b.ms.front());
      base_last.push_back(b.ms.back());
    }
  }
  for (auto* v : {&first, &last, &base_first, &base_last}) std::sort(v->begin(), v->end());
  const double f = bench::percentile(first, 0.5), l = bench::percentile(last, 0.5),
               bf = bench::percentile(base_first, 0.5), bl = bench::percentile(base_last, 0.5);
  std::printf("  %-58s first %6.0f ms  all %6.0f ms | second query: first %5.0f ms  all %5.0f ms | all %5.1fx",
              label, f, l, bf, bl, l / std::max(bl, 0.001));
  if (failed) std::printf("  %d of %d searches FAILED (%s)", failed, runs * 2 * static_cast<int>(features.size()),
                          error.c_str());
  std::printf("\n");
}

int global_search(int rows) {
  const std::vector<std::string> words = {"kế hoạch", "họp nhóm", "đi chợ",    "báo cáo",
                                          "Hà Nội",   "Đà Nẵng",  "sinh nhật", "dự án"};
  auto w = [&](int i) { return words[static_cast<std::size_t>(i) % words.size()]; };
  const std::vector<Feature> features = {
      {"com.zelk.notes", "notes", {"title", "content"},
       [&](int i) {
         std::string body;
         for (int k = 0; k < 4; ++k)
           body += fmt::format("<p>Đoạn {} của ghi chú {}: {}, việc cần làm và ý tưởng.</p>", k, i, w(i + k));
         return std::vector<std::string>{fmt::format("Ghi chú số {} {}", i, w(i)), body};
       }},
      {"com.zelk.tasks", "tasks", {"title"}, [&](int i) { return std::vector<std::string>{fmt::format("Việc {}: {}", i, w(i))}; }},
      {"com.zelk.contacts", "contacts", {"first_name", "last_name", "company", "notes"},
       [&](int i) {
         return std::vector<std::string>{fmt::format("An {}", i), "Nguyễn", fmt::format("Công ty {}", i % 500),
                                         "Gặp ở " + w(i)};
       }},
      {"com.zelk.files", "file_items", {"name"},
       [&](int i) { return std::vector<std::string>{fmt::format("Tài liệu {} {}.txt", i, w(i))}; }},
      {"com.zelk.calendar", "calendar_events", {"title", "description", "location"},
       [&](int i) { return std::vector<std::string>{fmt::format("Sự kiện {}: {}", i, w(i)), "", w(i + 3)}; }},
      {"com.zelk.journal", "journal_entries", {"content"},
       [&](int i) { return std::vector<std::string>{fmt::format("Hôm nay {} rồi {}", w(i), w(i + 5))}; }},
  };
  testing::TempDir dir;
  const auto data = dir.path() / "data";
  auto app = std::make_unique<testing::TestApp>(testing::TestAppOptions{.data_dir = data});
  for (const auto& f : features)
    if (!fill_feature(*app, f, rows)) return 1;
  // The indexes are made once, one after the other, as the program's
  // earlier searches made them.
  for (const auto& f : features)
    if (!app->call("db_fts_search", search_args(f, "dự án"), std::chrono::minutes(5))) return 1;
  auto restart = [&] {
    app.reset();
    app = std::make_unique<testing::TestApp>(testing::TestAppOptions{.data_dir = data});
  };
  auto exec = [&](const std::string& plugin, const std::string& sql) {
    if (!app->call("db_execute", {{"pluginId", plugin}, {"sql", sql}, {"params", json::array()}})) std::abort();
  };
  std::printf("global search: %zu features of %d rows, the six searched at once (median of runs)\n", features.size(),
              rows);
  const int runs = 5;
  scenario("a process that just started", runs, app, features, restart);
  scenario("after a write of notes", runs, app, features, [&] {
    exec("com.zelk.notes", "UPDATE notes SET title = 'Ghi chú vừa sửa' WHERE id = (SELECT id FROM notes LIMIT 1)");
  });
  // Another connection holds the write lock for a second from the start of
  // the searches (a feature's long write).
  const auto path = data / "zelk.db";
  auto hold_lock = [&] {
    auto db = sql::open(path.string(), SQLITE_OPEN_READWRITE);
    if (!db || !configure_connection(*db) ||
        !sql::exec(*db, "BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS held (x); INSERT INTO held VALUES (1)"))
      std::abort();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    (void)sql::exec(*db, "ROLLBACK");
    sqlite3_close_v2(*db);
  };
  scenario("after a write, another writer holding its lock 1 s", runs, app, features,
           [&] { exec("com.zelk.notes", "UPDATE notes SET title = 'Ghi chú sửa lại' WHERE id = 2"); }, hold_lock);
  // Writes of the program queued behind that lock (three features' writes
  // and an audit write, each waiting on a connection of the pool) when the
  // searches start.
  scenario("writes queued behind another writer's lock 1 s", runs, app, features, [] {}, [&] {
    std::thread holder(hold_lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::thread> writes;
    for (const char* plugin : {"com.zelk.notes", "com.zelk.tasks", "com.zelk.contacts"})
      writes.emplace_back([&, plugin] {
        const auto& f = *std::find_if(features.begin(), features.end(), [&](const Feature& x) { return x.plugin_id == plugin; });
        (void)app->call("db_execute", {{"pluginId", plugin},
                                       {"sql", "UPDATE " + f.table + " SET " + f.fields[0] + " = " + f.fields[0] + " || '' WHERE id = 3"},
                                       {"params", json::array()}});
      });
    writes.emplace_back([&] {
      (void)app->call("audit_log_write", {{"pluginId", "com.zelk.calendar"}, {"action", "db.execute"}, {"success", true}});
    });
    for (auto& w : writes) w.join();
    holder.join();
  }, std::chrono::milliseconds(100));
  int column = 0;
  auto started = std::chrono::steady_clock::now();
  double migration_ms = 0;
  scenario("after a schema statement of notes, restarted, lock held 1 s", 3, app, features, [&] {
    started = std::chrono::steady_clock::now();
    if (!app->call("db_migrate", {{"pluginId", "com.zelk.notes"},
                                  {"sql", fmt::format("ALTER TABLE notes ADD COLUMN extra_{} TEXT", column++)}}))
      std::abort();
    migration_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    restart();
  }, hold_lock);
  std::printf("  (the schema statement itself: %.0f ms on average)\n", migration_ms / 3);
  // The first search ever of each table: no index yet (rows written before
  // any search, or behind the program's back), each of the six made by its
  // first search, all six at once.
  scenario("the six indexes not made yet, restarted", 2, app, features, [&] {
    auto db = sql::open(path.string(), SQLITE_OPEN_READWRITE);
    if (!db || !configure_connection(*db)) std::abort();
    for (const auto& f : features)
      if (!sql::exec(*db, "DROP TABLE IF EXISTS " + fts_index_table_name(f.plugin_id, f.table)))
        std::abort();
    if (!sql::exec(*db, "DELETE FROM app_meta WHERE scope = 'fts-in-step'")) std::abort();
    sqlite3_close_v2(*db);
    restart();
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRows = 100000;
  if (argc > 1 && std::strcmp(argv[1], "global") == 0) return global_search(kRows);
  std::mt19937 rng(7);
  testing::TestApp app;

  // Realistic corpus.
  const auto vocab = vietnamese_vocabulary(4000, rng);
  Zipf zipf(vocab.size(), 1.07);
  std::lognormal_distribution<double> length(3.6, 0.9);  // median ~37 words, a long tail
  auto zipf_text = [&](int words) {
    std::string s;
    for (int i = 0; i < words; ++i) s += (i ? " " : "") + vocab[zipf(rng)];
    return s;
  };
  const Corpus real{"com.zelk.notes",
                    [&](int) { return zipf_text(2 + static_cast<int>(rng() % 6)); },
                    [&](int) { return zipf_text(std::clamp(static_cast<int>(length(rng)), 3, 600)); }};

  // Narrow corpus (the worst case).
  const std::vector<std::string> words = {
      "đường", "phố",  "Hà",   "Nội",  "Sài",  "Gòn",   "buổi",  "sáng", "cà",   "phê",  "họp",  "nhóm",
      "dự",    "án",   "báo",  "cáo",  "tuần", "tháng", "đi",    "chợ",  "mua",  "rau",  "thịt", "cá",
      "gia",   "đình", "bạn",  "bè",   "sinh", "nhật",  "quà",   "tặng", "công", "việc", "nhà",  "cửa",
      "điện",  "nước", "học",  "tiếng", "Anh", "đọc",   "sách",  "viết", "nhật", "ký",   "du",   "lịch",
      "Đà",    "Nẵng", "Huế",  "biển", "núi",  "mưa",   "nắng",  "gió",  "lạnh", "nóng", "đẹp",  "vui"};
  auto sentence = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + words[rng() % words.size()];
    return s;
  };
  const Corpus narrow{"com.zelk.narrow", [&](int) { return sentence(4); }, [&](int) { return sentence(30); }};

  if (!fill(app, real, kRows) || !fill(app, narrow, kRows)) return 1;
  const std::string path = (app.data_dir() / "zelk.db").string();
  auto conn = sql::open(path, SQLITE_OPEN_READWRITE);
  auto configured = sql::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn || !configured || !configure_connection(*configured)) return 1;
  const Baselines raw{*conn, *configured};

  // Ranks: the most frequent words, words near the end of the vocabulary
  // (a handful of notes each), pairs from the middle, and prefixes.
  auto at = [&](std::size_t r) { return vocab[std::min(r, vocab.size() - 1)]; };
  std::vector<std::string> rare, common, pairs, prefixes;
  for (std::size_t r = 0; r < 8; ++r) {
    rare.push_back(at(vocab.size() - 1 - 37 * r));
    common.push_back(at(r));
    pairs.push_back(at(20 + 11 * r) + " " + at(60 + 13 * r));
    // The first two letters of a frequent word, as typed while searching.
    std::string w = at(100 + 7 * r);
    std::size_t cut = 0;
    for (int letters = 0; letters < 2 && cut < w.size(); ++letters) (void)utf8_next(w, cut);
    prefixes.push_back(w.substr(0, cut));
  }
  std::printf("realistic corpus: %d notes, %zu words with Zipf frequencies, lengths log-normal (3..600 words)\n", kRows,
              vocab.size());
  run_cases(app, raw, real.plugin_id,
            {{"rare", rare, 1.5}, {"common", common, 1.0}, {"two words", pairs, 1.5}, {"prefix", prefixes, 1.0}});
  std::printf("narrow corpus: %d notes of 30 words from 60 (worst case)\n", kRows);
  run_cases(app, raw, narrow.plugin_id,
            {{"one word", {"đường", "duong", "pho", "cà", "sach", "Đà", "mua", "nhat"}, 1.0},
             {"two words", {"ha noi", "đường phố", "ca phe", "du lich", "đi chợ", "bao cao"}, 1.0}});
  sqlite3_close_v2(*conn);
  sqlite3_close_v2(*configured);
  return 0;
}
