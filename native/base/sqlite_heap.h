// SQLite's heap in this process: how much of it SQLite may take, and what it
// took. SQLite's own accounting of its heap (the library's memory
// statistics, which its heap limit needs) takes one process-wide mutex
// around every allocation and free; a search ranking a word found in half
// of a large table allocates some hundred thousand times, and four such
// searches on their own connections waited for one another on that mutex
// (each took three to four times as long as alone). `install` puts an
// allocator of our own in place of it, before SQLite's first use: it counts
// with an atomic counter and refuses an allocation past the limit, as
// SQLite's limit does (the statement ends with "out of memory"). SQLite's
// allocator is set once per process, so this is process-wide state by
// nature; every program of the project installs it first in main.
#pragma once
#include <cstdint>

namespace zelk::sqlite_heap {

// Installs the counting allocator with `limit` bytes, and turns SQLite's
// own statistics off. Only before SQLite's first use in the process (the
// first connection opened): false once SQLite is in use, and then the
// library's own limit stands in for it.
bool install(std::int64_t limit);

// Whether the counting allocator serves SQLite in this process.
bool installed();

// The limit in force: the counting allocator's, or SQLite's own heap limit
// when it is not installed.
std::int64_t limit();
void set_limit(std::int64_t limit);

// The bytes SQLite holds now, and the most it held since the last reset.
std::int64_t used();
std::int64_t peak(bool reset);

}  // namespace zelk::sqlite_heap
