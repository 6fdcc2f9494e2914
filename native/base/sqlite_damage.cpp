#include "base/sqlite_damage.h"

#include <atomic>

#include <sqlite3.h>

namespace zelk::sqlite_damage {

namespace {

// SQLite's log hook is one per process; these are its counts.
struct Counts {
  std::atomic<bool> installed{false};
  std::atomic<std::uint64_t> reports{0};
};

Counts& counts() {
  static Counts c;
  return c;
}

// Called by SQLite on any thread, for every entry of its log; the message
// (which may hold SQL text) is not kept.
void on_log(void*, int code, const char*) { note(code); }

}  // namespace

bool install() {
  Counts& c = counts();
  if (c.installed.load()) return true;
  if (sqlite3_config(SQLITE_CONFIG_LOG, on_log, nullptr) != SQLITE_OK) return false;
  c.installed.store(true);
  return true;
}

bool installed() { return counts().installed.load(); }

std::uint64_t reports() { return counts().reports.load(); }

void note(int code) {
  const int primary = code & 0xff;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) counts().reports.fetch_add(1);
}

}  // namespace zelk::sqlite_damage
