// Damage SQLite met while the process ran. SQLite reports a page that does
// not read as one, or a file that is not a database, through its error log;
// the hook counts those reports. A run that met damage leaves no record of
// a clean close, so the next start checks the database whole and, finding
// the damage, opens on the recovery screen (commands/recovery.h). Like the
// allocator (sqlite_heap.h), the hook is set once per process before
// SQLite's first use: every program of the project installs it first in main.
#pragma once
#include <cstdint>

namespace zelk::sqlite_damage {

// Installs the hook; false once SQLite is in use (no reports are counted then).
bool install();

// Whether the hook counts SQLite's reports in this process.
bool installed();

// The damage reports counted so far.
std::uint64_t reports();

// What the hook does with one entry of SQLite's log: counts it when its code
// is damage (SQLITE_CORRUPT or SQLITE_NOTADB, extended codes included).
void note(int code);

}  // namespace zelk::sqlite_damage
