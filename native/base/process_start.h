// What every program of this project sets first in main, before any thread
// starts: the desktop program, the headless runner and the helper programs
// it starts all share it.
#pragma once
#include <csignal>

#include <malloc.h>

namespace zelk {

inline void set_process_defaults() {
  // Each thread that allocates (the task and blocking pools, watchers,
  // readers) would otherwise get a malloc arena of its own, and every arena
  // keeps the pages it once held: under a long mixed load the runner grew to
  // hundreds of megabytes that one or two arenas serve in tens. Two serve
  // these programs' small, short-lived allocations.
  mallopt(M_ARENA_MAX, 2);
  // A write past the file-size limit (ulimit -f) fails with "File too
  // large" and is answered as an error, instead of the signal ending the
  // process with whatever it was doing half done.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace zelk
