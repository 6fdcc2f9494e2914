// What checking costs on a workspace of 100,000 notes: a backup as the
// program takes it (VACUUM INTO, the full integrity check of the new copy,
// the rename and retention) against the bare VACUUM INTO beside it, the two
// checks of the copy on their own (integrity_check, which every backup now
// passes, and quick_check), and the start's check of zelk.db before the pool
// opens (a quick check) against opening the pool itself.
//
//   build/bin/bench_backup_check [NOTES]
#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>

#include <sqlite3.h>
#include <unistd.h>

#include "bench_common.h"
#include "base/db_pool.h"
#include "base/sqlite.h"
#include "commands/recovery.h"
#include "commands/snapshots.h"
#include "tests/support/test_app.h"

using namespace zelk;

namespace {

constexpr int kRuns = 5;

// The notes feature's table and indexes, with notes of log-normal length
// (a line to a few pages, about 1 KiB on average) of Vietnamese words.
void fill_notes(sqlite3* db, int notes) {
  const char* words[] = {"ghi", "chú", "công", "việc", "lịch", "họp", "dự", "án", "Hà", "Nội", "khách", "hàng",
                         "báo", "cáo", "tuần", "tháng", "kế", "hoạch", "ngân", "sách", "the", "meeting", "notes"};
  std::mt19937 rng(7);
  std::lognormal_distribution<double> length(5.0, 1.0);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  if (!sql::exec(db,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE app_meta (scope TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (scope, key));"
                 "CREATE TABLE plugin_registry (id TEXT PRIMARY KEY, name TEXT NOT NULL);"
                 "CREATE TABLE p_com_zelk_notes__notes (id TEXT PRIMARY KEY, notebook_id TEXT, title TEXT NOT NULL DEFAULT '',"
                 " content TEXT NOT NULL DEFAULT '', is_pinned INTEGER NOT NULL DEFAULT 0, is_deleted INTEGER NOT NULL DEFAULT 0,"
                 " deleted_at TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, color TEXT, word_count INTEGER DEFAULT 0);"
                 "CREATE INDEX idx_notes_notebook_id ON p_com_zelk_notes__notes (notebook_id);"
                 "CREATE INDEX idx_notes_updated_at ON p_com_zelk_notes__notes (updated_at DESC);"
                 "CREATE INDEX idx_notes_deleted ON p_com_zelk_notes__notes (is_deleted);"
                 "CREATE INDEX idx_notes_pinned ON p_com_zelk_notes__notes (is_pinned DESC);"
                 "BEGIN;")) {
    std::fprintf(stderr, "schema: %s\n", sql::last_error(db).c_str());
    std::exit(1);
  }
  auto st = *sql::Statement::prepare(
      db, "INSERT INTO p_com_zelk_notes__notes (id, notebook_id, title, content, created_at, updated_at, word_count)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6)");
  for (int i = 0; i < notes; ++i) {
    const int n = std::max(3, static_cast<int>(length(rng)) / 6);
    std::string body = "<p>";
    for (int w = 0; w < n; ++w) body.append(words[pick(rng)]).push_back(' ');
    body += "</p>";
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2025-%02d-%02dT10:00:00Z", 1 + i % 12, 1 + i % 28);
    (void)st.bind_text(1, "note-" + std::to_string(i));
    (void)st.bind_text(2, "nb-" + std::to_string(i % 40));
    (void)st.bind_text(3, std::string(words[pick(rng)]) + " " + std::to_string(i));
    (void)st.bind_text(4, body);
    (void)st.bind_text(5, stamp);
    (void)st.bind_int(6, n);
    (void)st.run();
    st.reset();
  }
  (void)sql::exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
}

double median_ms(std::vector<double> us) { return bench::percentile(us, 0.5) / 1000; }

}  // namespace

int main(int argc, char** argv) {
  int notes = 100000;
  if (argc > 1) std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), notes);
  testing::TempDir tmp;
  const fs::path data = tmp / "data";
  fs::create_directories(data);
  const fs::path db_path = data / "zelk.db";
  sqlite3* db = *sql::open(db_path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  fill_notes(db, notes);
  (void)configure_connection(db);
  const auto db_bytes = fs::file_size(db_path);

  // The backup the program takes, and the bare copy it is built on.
  std::string last;
  auto program = bench::time_runs(kRuns, [&] {
    auto r = create_backup(db, data, "bench");
    if (!r) {
      std::fprintf(stderr, "backup: %s\n", r.error().c_str());
      std::abort();
    }
    last = *r;
  });
  const fs::path bare_copy = tmp / "bare.db";
  auto bare = bench::time_runs(kRuns, [&] {
    fs::remove(bare_copy);
    auto st = *sql::Statement::prepare(db, "VACUUM INTO ?1");
    (void)st.bind_text(1, bare_copy.string());
    if (!st.run()) std::abort();
  });
  auto full = bench::time_runs(kRuns, [&] {
    if (database_file_problem(last, sql::CheckDepth::Full)) std::abort();
  });
  auto quick = bench::time_runs(kRuns, [&] {
    if (database_file_problem(last, sql::CheckDepth::Quick)) std::abort();
  });
  sqlite3_close_v2(db);

  // The start: the check before the pool, and the pool's own opening.
  auto start_check = bench::time_runs(kRuns, [&] {
    if (check_database(data, db_path)) std::abort();
  });
  DbPoolOptions options;
  auto pool_open = bench::time_runs(kRuns, [&] {
    auto pool = DbPool::open(db_path, options);
    if (!pool) std::abort();
    (void)(*pool)->close();
  });

  std::printf("%d notes, zelk.db %.1f MiB, median of %d runs\n", notes, static_cast<double>(db_bytes) / (1 << 20), kRuns);
  const double b = median_ms(bare);
  auto line = [&](const char* what, double ms, double base, const char* base_name) {
    std::printf("%-52s %9.1f ms   %5.2fx %s\n", what, ms, ms / base, base_name);
  };
  line("backup as taken (copy, integrity check, retention)", median_ms(program), b, "the bare copy");
  line("bare VACUUM INTO", b, b, "the bare copy");
  line("integrity_check of the copy", median_ms(full), b, "the bare copy");
  line("quick_check of the copy", median_ms(quick), b, "the bare copy");
  const double p = median_ms(pool_open);
  line("start: check of zelk.db (quick_check)", median_ms(start_check), p, "opening the pool");
  line("start: opening the pool", p, p, "opening the pool");
  return 0;
}
