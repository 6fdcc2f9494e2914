// What the helper programs share: the limits a helper puts on itself before
// it reads anything of the user's, and the whole-buffer write of its answer
// to stdout.
#pragma once
#include <cstddef>
#include <sys/resource.h>
#include <unistd.h>

#include "base/process_start.h"

namespace zelk::tools {

// The program's process defaults (set_process_defaults), then no file
// written, at most `memory_bytes` of address space (not in a sanitizer
// build) and `cpu_seconds` of processor time.
inline void limit_self(rlim_t memory_bytes, rlim_t cpu_seconds) {
  set_process_defaults();
  struct rlimit no_files {0, 0};
  ::setrlimit(RLIMIT_FSIZE, &no_files);
  // The address sanitizer reserves terabytes of shadow memory before main,
  // so a sanitizer build leaves the address space unlimited.
#if !defined(__SANITIZE_ADDRESS__)
  struct rlimit memory {memory_bytes, memory_bytes};
  ::setrlimit(RLIMIT_AS, &memory);
#else
  (void)memory_bytes;
#endif
  struct rlimit cpu {cpu_seconds, cpu_seconds};
  ::setrlimit(RLIMIT_CPU, &cpu);
}

inline bool write_all(const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, c, n);
    if (w <= 0) return false;
    c += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace zelk::tools
