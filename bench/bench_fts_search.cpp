// db_fts_search over 100,000 generated Vietnamese notes: the time of a full
// index rebuild, and the median and 95th percentile of searches of one and
// two words (typed with and without diacritics).
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "tests/support/test_app.h"

using namespace zelk;

int main() {
  const std::vector<std::string> words = {
      "đường", "phố",  "Hà",   "Nội",  "Sài",  "Gòn",   "buổi",  "sáng", "cà",   "phê",  "họp",  "nhóm",
      "dự",    "án",   "báo",  "cáo",  "tuần", "tháng", "đi",    "chợ",  "mua",  "rau",  "thịt", "cá",
      "gia",   "đình", "bạn",  "bè",   "sinh", "nhật",  "quà",   "tặng", "công", "việc", "nhà",  "cửa",
      "điện",  "nước", "học",  "tiếng", "Anh", "đọc",   "sách",  "viết", "nhật", "ký",   "du",   "lịch",
      "Đà",    "Nẵng", "Huế",  "biển", "núi",  "mưa",   "nắng",  "gió",  "lạnh", "nóng", "đẹp",  "vui"};
  std::mt19937 rng(7);
  auto sentence = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + words[rng() % words.size()];
    return s;
  };

  testing::TestApp app;
  const std::string id = "com.zelk.notes";
  if (!app.call("db_migrate", {{"pluginId", id}, {"sql", "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT)"}}))
    return 1;
  const int kRows = 100000, kBatch = 500;
  for (int done = 0; done < kRows; done += kBatch) {
    std::string sql = "INSERT INTO notes (title, body) VALUES ";
    json params = json::array();
    for (int i = 0; i < kBatch; ++i) {
      sql += i ? ",(?,?)" : "(?,?)";
      params.push_back(sentence(4));
      params.push_back(sentence(30));
    }
    if (auto r = app.call("db_execute", {{"pluginId", id}, {"sql", sql}, {"params", params}}); !r) {
      std::fprintf(stderr, "insert failed: %s\n", r.error().c_str());
      return 1;
    }
  }
  auto rebuild = bench::time_runs(3, [&] {
    if (!app.call("db_fts_rebuild", {{"pluginId", id}, {"table", "notes"}, {"ftsFields", {"title", "body"}}})) std::abort();
  });
  std::printf("rows %d, index rebuild: median %.0f ms (3 runs)\n", kRows, bench::percentile(rebuild, 0.5) / 1000);

  struct Case {
    const char* label;
    std::vector<std::string> queries;
  };
  const Case cases[] = {
      {"one word", {"đường", "duong", "pho", "cà", "sach", "Đà", "mua", "nhat"}},
      {"two words", {"ha noi", "đường phố", "ca phe", "du lich", "đi chợ", "bao cao"}},
  };
  for (const auto& c : cases) {
    std::size_t i = 0, hits = 0;
    auto times = bench::time_runs(200, [&] {
      const std::string& q = c.queries[i++ % c.queries.size()];
      auto r = app.call("db_fts_search", {{"pluginId", id},
                                          {"table", "notes"},
                                          {"ftsFields", {"title", "body"}},
                                          {"returnFields", {"id", "title"}},
                                          {"query", q},
                                          {"limit", 20}});
      if (!r) std::abort();
      hits += r->value.size();
    });
    std::printf("search, %-9s median %.2f ms, p95 %.2f ms (200 runs, %zu rows answered)\n", c.label,
                bench::percentile(times, 0.5) / 1000, bench::percentile(times, 0.95) / 1000, hits);
  }
  return 0;
}
