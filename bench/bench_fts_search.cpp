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
#include <cmath>
#include <functional>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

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

}  // namespace

int main() {
  constexpr int kRows = 100000;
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
