#include "base/sqlite_heap.h"

#include <atomic>
#include <cstdlib>

#include <malloc.h>
#include <sqlite3.h>

namespace zelk::sqlite_heap {

namespace {

// The allocator's counters. SQLite's allocator is one per process; these
// are its state, set before SQLite's first use and read only by it and by
// the functions below.
struct Counters {
  std::atomic<bool> installed{false};
  std::atomic<std::int64_t> limit{0};  // 0: none
  std::atomic<std::int64_t> used{0};
  std::atomic<std::int64_t> peak{0};
};

Counters& counters() {
  static Counters c;
  return c;
}

std::int64_t usable(void* p) { return static_cast<std::int64_t>(malloc_usable_size(p)); }

void note_peak(Counters& c, std::int64_t now) {
  std::int64_t seen = c.peak.load(std::memory_order_relaxed);
  while (now > seen && !c.peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

// Takes `n` bytes from the limit before they are allocated, so that threads
// allocating at once never pass it together; false (nothing taken) when
// they would pass it.
bool reserve(Counters& c, std::int64_t n) {
  const std::int64_t now = c.used.fetch_add(n, std::memory_order_relaxed) + n;
  const std::int64_t limit = c.limit.load(std::memory_order_relaxed);
  if (n > 0 && limit > 0 && now > limit) {
    c.used.fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  note_peak(c, now);
  return true;
}

void* heap_malloc(int n) {
  Counters& c = counters();
  if (!reserve(c, n)) return nullptr;
  void* p = std::malloc(static_cast<std::size_t>(n));
  if (!p) {
    c.used.fetch_sub(n, std::memory_order_relaxed);
    return nullptr;
  }
  // What free will give back: the block's usable size, a few bytes above n.
  c.used.fetch_add(usable(p) - n, std::memory_order_relaxed);
  return p;
}

void heap_free(void* p) {
  if (!p) return;
  counters().used.fetch_sub(usable(p), std::memory_order_relaxed);
  std::free(p);
}

void* heap_realloc(void* p, int n) {
  Counters& c = counters();
  const std::int64_t before = usable(p);
  const std::int64_t growth = n > before ? n - before : 0;
  if (!reserve(c, growth)) return nullptr;
  void* q = std::realloc(p, static_cast<std::size_t>(n));
  if (!q) {
    c.used.fetch_sub(growth, std::memory_order_relaxed);
    return nullptr;
  }
  c.used.fetch_add(usable(q) - before - growth, std::memory_order_relaxed);
  return q;
}

int heap_size(void* p) { return static_cast<int>(usable(p)); }
int heap_roundup(int n) { return (n + 7) & ~7; }
int heap_init(void*) { return SQLITE_OK; }
void heap_shutdown(void*) {}

}  // namespace

bool install(std::int64_t limit) {
  Counters& c = counters();
  if (c.installed.load()) {
    c.limit.store(limit);
    return true;
  }
  static const sqlite3_mem_methods methods{heap_malloc, heap_free,     heap_realloc, heap_size,
                                           heap_roundup, heap_init, heap_shutdown, nullptr};
  // SQLite takes its allocator only before its first use.
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK) return false;
  // Its own statistics (and the mutex around each allocation they need)
  // are not kept: the counters above hold the limit.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  c.limit.store(limit);
  c.installed.store(true);
  return true;
}

bool installed() { return counters().installed.load(); }

std::int64_t limit() { return installed() ? counters().limit.load() : sqlite3_hard_heap_limit64(-1); }

void set_limit(std::int64_t limit) {
  if (installed())
    counters().limit.store(limit);
  else
    sqlite3_hard_heap_limit64(limit);
}

std::int64_t used() { return installed() ? counters().used.load() : sqlite3_memory_used(); }

std::int64_t peak(bool reset) {
  if (!installed()) return sqlite3_memory_highwater(reset ? 1 : 0);
  Counters& c = counters();
  const std::int64_t was = c.peak.load();
  if (reset) c.peak.store(c.used.load());
  return was;
}

}  // namespace zelk::sqlite_heap
