// The content index on the program's road: 1,000 generated documents of
// mixed kinds (plain text, Markdown, HTML, RTF, docx, odt and PDF) in a
// granted folder, each indexed by files_content_index through the bridge
// (grant checks, freshness test, pending mark, the extraction worker under
// the indexing permit, the write-back), against extracting the same files
// alone with extract_text (the baseline: what indexing adds is the ratio).
// Then files_content_search for words typed without diacritics, p50 and p95,
// against the same MATCH statement stepped directly on a connection of its
// own.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench_common.h"
#include "base/encoding.h"
#include "base/sqlite.h"
#include "commands/files_content/extract_text.h"
#include "commands/files_content/index_store.h"
#include "commands/files_content/indexing.h"
#include "commands/fts_cmds.h"
#include "commands/grants.h"
#include "tests/support/plugin_packages.h"

using namespace zelk;
namespace fs = std::filesystem;

namespace {

// Accented Vietnamese syllables and plain English words, one token per entry. The queries in main
// are built from these same words with the diacritics removed, so dropping an entry here can leave
// a query with little or nothing to match.
const std::vector<std::string> kWords = {
    "báo",   "cáo",   "tiếng", "Việt",  "đường", "sắt",   "hợp",   "đồng",  "kế",    "hoạch", "ngân", "sách",
    "thành", "phố",   "Hà",    "Nội",   "Đà",    "Lạt",   "sông",  "núi",   "biển",  "trời",  "mùa",  "xuân",
    "hạ",    "thu",   "đông",  "cuộc",  "họp",   "tháng", "năm",   "giáo",  "dục",   "y",     "tế",   "công",
    "ty",    "khách", "hàng",  "sản",   "phẩm",  "dịch",  "vụ",    "thị",   "trường", "giá",  "cả",   "lương",
    "nhân",  "viên",  "dự",    "án",    "phần",  "mềm",   "máy",   "tính",  "điện",  "thoại", "mạng", "lưới",
    "report", "budget", "meeting", "invoice", "contract", "project", "schedule", "summary", "notes", "draft"};

// Each word is an independent uniform pick, so phrases such as a two-syllable query appear
// together only by chance. The separator goes before a word, which leaves none at the end, and n
// of 0 gives an empty string.
std::string words(std::mt19937& rng, int n) {
  std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
  std::string out;
  for (int i = 0; i < n; ++i) {
    // Words 12, 24 and so on open a new line: 25 words give lines of 12, 12 and 1.
    if (i) out += (i % 12 == 0) ? ".\n" : " ";
    out += kWords[pick(rng)];
  }
  return out;
}

// Braces and backslashes pass through unescaped, which is fine for text from words() because
// kWords has neither. Code points must stay within 16 bits, as those in kWords do.
std::string rtf_escaped(const std::string& utf8) {
  std::string out;
  for (char32_t c : encoding::utf8_to_scalars(utf8)) {
    if (c < 0x80) {
      // The space after \par ends the control word and is not part of the text.
      out += c == '\n' ? std::string("\\par ") : std::string(1, static_cast<char>(c));
    } else {
      out += "\\u" + std::to_string(c < 0x8000 ? static_cast<int>(c) : static_cast<int>(c) - 65536) + "?";
    }
  }
  return out;
}

// One document of the kind picked by its number; answers its path.
fs::path make_document(const fs::path& dir, int i, std::mt19937& rng) {
  // Between 80 and 479 words. The text is drawn for a PDF too, though that case doesn't use it.
  const std::string text = words(rng, 80 + static_cast<int>(rng() % 400));
  const std::string base = "doc" + std::to_string(i);
  // The last digit of the number sets the mix. The percentages main prints are literal text, so a
  // change to these cases must be made there as well.
  switch (i % 10) {
    case 0:
    case 1:
    case 2: {
      auto p = dir / (base + ".txt");
      testing::write_file(p, text);
      return p;
    }
    case 3: {
      auto p = dir / (base + ".md");
      testing::write_file(p, "# " + text.substr(0, 20) + "\n\n" + text);
      return p;
    }
    case 4:
    case 5: {
      auto p = dir / (base + ".html");
      // The text goes in without escaping, here and in the XML of the docx and odt cases. That
      // works because kWords contains no markup characters.
      testing::write_file(p, "<html><head><style>p{}</style></head><body><h1>Tiêu đề</h1><p>" + text +
                                 "</p><script>var x = 1;</script></body></html>");
      return p;
    }
    case 6: {
      auto p = dir / (base + ".rtf");
      testing::write_file(p, "{\\rtf1\\ansi\\ansicpg1258 " + rtf_escaped(text) + "}");
      return p;
    }
    case 7: {
      auto p = dir / (base + ".docx");
      testing::write_zip(p, {{"[Content_Types].xml", "<Types/>"},
                             {"word/document.xml",
                              "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>" + text +
                                  "</w:t></w:r></w:p></w:body></w:document>"}});
      return p;
    }
    case 8: {
      auto p = dir / (base + ".odt");
      // The OpenDocument package format wants the mimetype entry first and uncompressed, so keep
      // it at the head of the list.
      testing::write_zip(p, {{"mimetype", "application/vnd.oasis.opendocument.text", false, std::nullopt, true},
                             {"content.xml", "<office:document-content xmlns:office=\"o\" xmlns:text=\"t\">"
                                             "<office:body><office:text><text:p>" +
                                                 text + "</text:p></office:text></office:body>"
                                                        "</office:document-content>"}});
      return p;
    }
    default: {
      // PDF: one in ten, a copy of the committed two-page document.
      auto p = dir / (base + ".pdf");
      // copy_file throws if the target exists or the source is missing, so the source tree must be
      // present when the benchmark runs.
      fs::copy_file(fs::path(ZELK_SOURCE_DIR) / "native/tests/fixtures/documents/sample.pdf", p);
      return p;
    }
  }
}

// Prepares, steps and finalizes on each call, so the baseline includes the cost of preparing.
// Ordering by rank means the matches are scored before the limit applies, so a common word costs
// more than a rare one.
std::size_t direct_search(sqlite3* db, const std::string& match) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT d.item_id, snippet(docs_fts, 0, '\x01', '\x02', '\xE2\x80\xA6', 16) FROM docs_fts "
                     "JOIN docs d ON d.id = docs_fts.rowid WHERE docs_fts MATCH ?1 ORDER BY rank LIMIT ?2",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 2, 20);
  std::size_t bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, 1));
  // The sum covers column 1, the snippet, and leaves out the item id.
  sqlite3_finalize(st);
  return bytes;
}

}  // namespace

int main() {
  // A multiple of 10, so that the mix of kinds comes out exact.
  constexpr int kDocs = 1000;
  testing::TempDir tmp;
  // canonical needs an existing path, so it resolves the temporary directory before the subfolder
  // is added. The grant and the indexed paths then share one symlink-free prefix.
  const fs::path docs = fs::canonical(tmp.path()) / "library";
  fs::create_directories(docs);
  // The fixed seed repeats the same documents from run to run.
  std::mt19937 rng(7);
  std::vector<fs::path> paths;
  for (int i = 0; i < kDocs; ++i) paths.push_back(make_document(docs, i, rng));

  testing::TestApp app;
  {
    // The grant must be stored before the first files_content_index call. The block ends the life
    // of conn before the measuring starts.
    auto conn = app.app().state<DbPool>()->get();
    if (!conn || !insert_path_grant(conn->get(), docs.string(), "picker")) return 1;
  }

  // The baseline: the same extractions alone.
  const auto b0 = std::chrono::steady_clock::now();
  std::uint64_t chars = 0;
  for (const auto& p : paths) {
    // The 20-second deadline is computed afresh for each file, so a slow one takes nothing from
    // the next.
    auto r = files_content::extract_text(p.string(), files_content::kIndexMaxChars,
                                         std::chrono::steady_clock::now() + std::chrono::seconds(20), 31457280);
    // The megabytes printed later come from this sum, so they describe the direct extraction and
    // not the indexing calls.
    chars += r.text.size();
  }
  const double alone_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - b0).count();

  // The road: one files_content_index call after another, as the library
  // indexes its items.
  std::size_t ok = 0;
  const auto t0 = std::chrono::steady_clock::now();
  app.on_loop([&] {
    // bridge_call waits for its answer, so a document is finished before the next one is sent.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto res = bench::bridge_call(app.app(), "files_content_index",
                                    {{"itemId", "item-" + std::to_string(i)}, {"path", paths[i].string()}});
      // ok_body aborts when the call itself fails. A call that succeeds but reports another status
      // is merely left out of the count.
      if (bench::ok_body(res).find("\"status\":\"ok\"") != std::string_view::npos) ++ok;
    }
  });
  const double road_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("indexing %d documents (txt 30%%, html 20%%, md, rtf, docx, odt, pdf 10%% each; %zu ok, %.1f MB of text)\n",
              kDocs, ok, static_cast<double>(chars) / 1e6);
  std::printf("  files_content_index: %8.1f docs/s (%.2f s)\n", kDocs / road_s, road_s);
  // Both times cover the same documents, so the ratio is time over time: 3 s against 2 s prints
  // 1.50x.
  std::printf("  extract_text alone:  %8.1f docs/s (%.2f s)   ratio %.2fx\n", kDocs / alone_s, alone_s, road_s / alone_s);

  // Searching: the command against the statement alone.
  sqlite3* db = nullptr;
  const fs::path db_path = files_content::content_index_path(app.data_dir());
  // Opened only after the indexing above has filled the index. In read-only mode a missing file is
  // an error and is not created.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  std::printf("%-22s %10s %10s %10s %10s %7s\n", "query", "cmd p50", "cmd p95", "sql p50", "sql p95", "ratio");
  for (const char* q : {"tieng viet", "duong sat", "da lat", "hop dong ngan sach", "bao", "report", "thanh pho ha noi"}) {
    auto via = bench::time_on_loop(app, 200, [&] {
      (void)bench::ok_body(bench::bridge_call(app.app(), "files_content_search", {{"query", q}}));
    });
    // Built once, outside the timed runs, so the baseline doesn't pay for turning the query into a
    // match expression.
    const std::string match = fts_match_query(q);
    auto raw = bench::time_runs(200, [&] { (void)direct_search(db, match); });
    // With 200 sorted times, percentile picks index 100 for p50 and index 189 for p95.
    const double a = bench::percentile(via, 0.5), b = bench::percentile(raw, 0.5);
    std::printf("%-22s %9.1fus %9.1fus %9.1fus %9.1fus %6.2fx\n", q, a, bench::percentile(via, 0.95), b,
                bench::percentile(raw, 0.95), a / b);
  }
  sqlite3_close_v2(db);
  return 0;
}
