// Child process for the crash-marker tests: arms the marker in the folder
// given as the first argument, then fails in the way the second names.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/fatal.h"
#include "commands/crash_marker.h"

// A real invalid memory access (kept out of the sanitizers' checks, which
// would otherwise stop the process before the fault).
__attribute__((no_sanitize("undefined", "address"))) void write_through_null() {
  volatile int* volatile p = nullptr;
  *p = 42;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: crash_helper DIR throw|thread-throw|segv|abort|fatal|fpe\n", stderr);
    return 2;
  }
  zelk::install_crash_marker(argv[1]);
  std::string mode = argv[2];
  if (mode == "throw") throw std::runtime_error("helper threw: boom");
  if (mode == "thread-throw") {
    std::thread t([] { throw std::logic_error("thread threw"); });
    t.join();
  }
  if (mode == "segv") write_through_null();
  if (mode == "abort") std::abort();
  if (mode == "fatal") zelk::fatal_error("fatal from helper");
  if (mode == "fpe") std::raise(SIGFPE);
  return 0;
}
