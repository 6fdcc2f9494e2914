// A preloaded library for crash tests: it counts the calls by which a
// process changes files (opening for writing, writing to a file, flushing,
// renaming, removing, creating folders and temporary files, truncating,
// linking), across all threads, and kills the process with SIGKILL just
// before the N-th one, so a test can stop a run at every such point in turn.
//
//   ZELK_KILL_AT=N           kill before the N-th counted call (0: never)
//   ZELK_KILL_ARM=stdin      count only once a line arrived on standard input
//                            (the default counts from the start)
//   ZELK_KILL_COUNT_FILE=F   keep the number of calls counted so far in F
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace {

// Shared by all threads; the atomic increment gives each counted call its own number, so just one
// call can be the N-th.
std::atomic<long> g_count{0};
std::atomic<bool> g_armed{false};
// Counting starts at 1, so the default 0 matches no call.
long g_kill_at = 0;
int g_count_fd = -1;

// Runs when the library is loaded, before main. atol turns text that is no number into 0, which
// means no kill.
__attribute__((constructor)) void init() {
  if (const char* n = getenv("ZELK_KILL_AT")) g_kill_at = atol(n);
  const char* arm = getenv("ZELK_KILL_ARM");
  // Any value other than exactly "stdin", or none, counts from the start.
  g_armed = !(arm && strcmp(arm, "stdin") == 0);
  // Counting may already be armed here, so the file is opened by a raw system call: the wrapped
  // open would count it as a call of the program.
  if (const char* f = getenv("ZELK_KILL_COUNT_FILE"))
    g_count_fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, f, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// One file-changing call is about to happen.
void point() {
  if (!g_armed.load(std::memory_order_relaxed)) return;
  // The number is taken from the increment itself; reading g_count again could return another
  // thread's later value.
  long n = ++g_count;
  // The number is stored before the kill, so a run stopped at N=3 leaves 3 in the file. It is
  // written at offset 0 without truncating, as a longer number covers a shorter one: 10 and its
  // newline replace 9 and its newline. The raw call matters, because the wrapped pwrite64 would
  // enter point() again and never end.
  if (g_count_fd >= 0) {
    char buf[24];
    int len = snprintf(buf, sizeof buf, "%ld\n", n);
    syscall(SYS_pwrite64, g_count_fd, buf, len, 0);
  }
  // SIGKILL cannot be caught, so no handler, destructor or exit-time flush runs, and the call that
  // led here never reaches the real function.
  if (g_kill_at > 0 && n == g_kill_at) syscall(SYS_kill, getpid(), SIGKILL);
}

// O_RDONLY has no bit of its own, so the test looks for bits that write or create. O_RDONLY |
// O_CREAT counts, since it can make a new file.
bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0; }

// Keeps pipes, sockets and terminals out of the count, so output sent there does not shift N.
// Standard output redirected to a regular file does count. A descriptor that fstat refuses is not
// counted.
bool file_fd(int fd) {
  struct stat st;
  if (syscall(SYS_fstat, fd, &st) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

// "r+" counts because of its plus sign; "r" and "rb" do not.
bool write_mode(const char* mode) { return mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+')); }

template <class F>
F next(const char* name) {
  // RTLD_NEXT looks for the symbol in the libraries loaded after this one; a plain lookup could
  // find the wrapper itself and recurse.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The static is local to each wrapper, so the lookup happens on its first call only, and C++ makes
// that first initialization safe between threads.
#define REAL(name, type) static auto real = next<type>(name)

extern "C" {

// --- arming on the first line of input ------------------------------------------

static void saw_input(ssize_t n, int fd) {
  // Any byte read from descriptor 0 arms the count; the data is not searched for a newline. End of
  // input and errors leave it as it was, and nothing disarms it later.
  if (n > 0 && fd == 0) g_armed = true;
}

// The real read comes first, since only its result tells whether input arrived. Calls made before
// that return stay uncounted.
ssize_t read(int fd, void* buf, size_t n) {
  REAL("read", ssize_t (*)(int, void*, size_t));
  ssize_t r = real(fd, buf, n);
  saw_input(r, fd);
  return r;
}

// stdio can refill its buffer inside libc without passing the wrapped read, so the stdin functions
// arm the count themselves. #name turns the macro's argument into the symbol to look up.
#define GETC_LIKE(name)                  \
  int name(FILE* f) {                    \
    REAL(#name, int (*)(FILE*));         \
    int c = real(f);                     \
    if (f == stdin && c != EOF) g_armed = true; \
    return c;                            \
  }
GETC_LIKE(getc)
GETC_LIKE(_IO_getc)
GETC_LIKE(fgetc)

size_t fread(void* p, size_t s, size_t n, FILE* f) {
  REAL("fread", size_t (*)(void*, size_t, size_t, FILE*));
  size_t r = real(p, s, n, f);
  // fread answers whole items, so 3 bytes read with an item size of 4 give 0 and do not arm.
  if (f == stdin && r > 0) g_armed = true;
  return r;
}

// --- opening -------------------------------------------------------------------------

#define OPEN_LIKE(name)                                          \
  int name(const char* path, int flags, ...) {                   \
    mode_t mode = 0;                                             \
    if (flags & (O_CREAT | O_TMPFILE)) {                         \
      va_list ap;                                                \
      va_start(ap, flags);                                       \
      mode = va_arg(ap, mode_t);                                 \
      va_end(ap);                                                \
    }                                                            \
    if (writes(flags)) point();                                  \
    REAL(#name, int (*)(const char*, int, ...));                 \
    return real(path, flags, mode);                              \
  }
// The point comes before the real open, so a kill leaves the file neither created nor truncated.
// The variable argument is fetched only when the flags call for a mode; otherwise 0 is passed on.
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                        \
  int name(int dir, const char* path, int flags, ...) {          \
    mode_t mode = 0;                                             \
    if (flags & (O_CREAT | O_TMPFILE)) {                         \
      va_list ap;                                                \
      va_start(ap, flags);                                       \
      mode = va_arg(ap, mode_t);                                 \
      va_end(ap);                                                \
    }                                                            \
    if (writes(flags)) point();                                  \
    REAL(#name, int (*)(int, const char*, int, ...));            \
    return real(dir, path, flags, mode);                         \
  }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

int __open_2(const char* path, int flags) {
  // Programs built with glibc's fortify checks can call this entry instead of open when no mode is
  // given, so it needs its own point.
  if (writes(flags)) point();
  REAL("__open_2", int (*)(const char*, int));
  return real(path, flags);
}
int __open64_2(const char* path, int flags) {
  if (writes(flags)) point();
  REAL("__open64_2", int (*)(const char*, int));
  return real(path, flags);
}
int __openat_2(int dir, const char* path, int flags) {
  if (writes(flags)) point();
  REAL("__openat_2", int (*)(int, const char*, int));
  return real(dir, path, flags);
}
int __openat64_2(int dir, const char* path, int flags) {
  if (writes(flags)) point();
  REAL("__openat64_2", int (*)(int, const char*, int));
  return real(dir, path, flags);
}
// creat means writing, creating and truncating by definition, so there are no flags to test.
int creat(const char* path, mode_t mode) {
  point();
  REAL("creat", int (*)(const char*, mode_t));
  return real(path, mode);
}
int creat64(const char* path, mode_t mode) {
  point();
  REAL("creat64", int (*)(const char*, mode_t));
  return real(path, mode);
}
FILE* fopen(const char* path, const char* mode) {
  // libc opens the file internally, so the point is taken here from the mode text rather than left
  // to the open wrapper.
  if (write_mode(mode)) point();
  REAL("fopen", FILE* (*)(const char*, const char*));
  return real(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  if (write_mode(mode)) point();
  REAL("fopen64", FILE* (*)(const char*, const char*));
  return real(path, mode);
}
FILE* freopen(const char* path, const char* mode, FILE* f) {
  if (write_mode(mode)) point();
  REAL("freopen", FILE* (*)(const char*, const char*, FILE*));
  return real(path, mode, f);
}

// --- writing and flushing ----------------------------------------------------------

ssize_t write(int fd, const void* buf, size_t n) {
  // The check runs on each call because a descriptor number can be closed and reused for something
  // else.
  if (file_fd(fd)) point();
  REAL("write", ssize_t (*)(int, const void*, size_t));
  return real(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  if (file_fd(fd)) point();
  REAL("pwrite", ssize_t (*)(int, const void*, size_t, off_t));
  return real(fd, buf, n, off);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
  if (file_fd(fd)) point();
  REAL("pwrite64", ssize_t (*)(int, const void*, size_t, off64_t));
  return real(fd, buf, n, off);
}
ssize_t writev(int fd, const struct iovec* v, int n) {
  // The whole vector is one point, however many buffers it holds; a kill cannot fall between two
  // of them.
  if (file_fd(fd)) point();
  REAL("writev", ssize_t (*)(int, const struct iovec*, int));
  return real(fd, v, n);
}
ssize_t pwritev(int fd, const struct iovec* v, int n, off_t off) {
  if (file_fd(fd)) point();
  REAL("pwritev", ssize_t (*)(int, const struct iovec*, int, off_t));
  return real(fd, v, n, off);
}
ssize_t copy_file_range(int in, off64_t* a, int out, off64_t* b, size_t n, unsigned flags) {
  point();
  REAL("copy_file_range", ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned));
  return real(in, a, out, b, n, flags);
}
ssize_t sendfile(int out, int in, off_t* off, size_t n) {
  // Only the target decides: sending a file to a socket changes no file.
  if (file_fd(out)) point();
  REAL("sendfile", ssize_t (*)(int, int, off_t*, size_t));
  return real(out, in, off, n);
}
ssize_t sendfile64(int out, int in, off64_t* off, size_t n) {
  if (file_fd(out)) point();
  REAL("sendfile64", ssize_t (*)(int, int, off64_t*, size_t));
  return real(out, in, off, n);
}
int fsync(int fd) {
  // The earlier writes were points of their own, so a kill here leaves their data with the kernel
  // but the flush not asked for.
  point();
  REAL("fsync", int (*)(int));
  return real(fd);
}
int fdatasync(int fd) {
  point();
  REAL("fdatasync", int (*)(int));
  return real(fd);
}
int ftruncate(int fd, off_t n) {
  // Counted before the outcome is known, so a call that then fails still uses up a number.
  point();
  REAL("ftruncate", int (*)(int, off_t));
  return real(fd, n);
}
int ftruncate64(int fd, off64_t n) {
  point();
  REAL("ftruncate64", int (*)(int, off64_t));
  return real(fd, n);
}
int truncate(const char* p, off_t n) {
  point();
  REAL("truncate", int (*)(const char*, off_t));
  return real(p, n);
}
int fallocate(int fd, int mode, off_t a, off_t n) {
  point();
  REAL("fallocate", int (*)(int, int, off_t, off_t));
  return real(fd, mode, a, n);
}
int posix_fallocate(int fd, off_t a, off_t n) {
  point();
  REAL("posix_fallocate", int (*)(int, off_t, off_t));
  return real(fd, a, n);
}
int posix_fallocate64(int fd, off64_t a, off64_t n) {
  point();
  REAL("posix_fallocate64", int (*)(int, off64_t, off64_t));
  return real(fd, a, n);
}

// --- names -------------------------------------------------------------------------------

int rename(const char* a, const char* b) {
  // In a save made of open, write, fsync and rename, this is point 4: N=4 leaves the finished
  // temporary file beside the untouched old target.
  point();
  REAL("rename", int (*)(const char*, const char*));
  return real(a, b);
}
int renameat(int da, const char* a, int db, const char* b) {
  point();
  REAL("renameat", int (*)(int, const char*, int, const char*));
  return real(da, a, db, b);
}
int renameat2(int da, const char* a, int db, const char* b, unsigned flags) {
  point();
  REAL("renameat2", int (*)(int, const char*, int, const char*, unsigned));
  return real(da, a, db, b, flags);
}
int unlink(const char* p) {
  point();
  REAL("unlink", int (*)(const char*));
  return real(p);
}
int unlinkat(int d, const char* p, int flags) {
  // With AT_REMOVEDIR this removes a folder; either way it is one point.
  point();
  REAL("unlinkat", int (*)(int, const char*, int));
  return real(d, p, flags);
}
int remove(const char* p) {
  // remove takes files and empty folders alike, so the point is counted before libc picks the way.
  point();
  REAL("remove", int (*)(const char*));
  return real(p);
}
int rmdir(const char* p) {
  point();
  REAL("rmdir", int (*)(const char*));
  return real(p);
}
int mkdir(const char* p, mode_t m) {
  point();
  REAL("mkdir", int (*)(const char*, mode_t));
  return real(p, m);
}
int mkdirat(int d, const char* p, mode_t m) {
  point();
  REAL("mkdirat", int (*)(int, const char*, mode_t));
  return real(d, p, m);
}
char* mkdtemp(char* t) {
  // The kill comes before the template is filled in, so no folder exists yet.
  point();
  REAL("mkdtemp", char* (*)(char*));
  return real(t);
}
int mkstemp(char* t) {
  // Creates and opens in one step inside libc; counting here covers both as a single point.
  point();
  REAL("mkstemp", int (*)(char*));
  return real(t);
}
int mkstemp64(char* t) {
  point();
  REAL("mkstemp64", int (*)(char*));
  return real(t);
}
int mkostemp(char* t, int flags) {
  // The flags are only passed on: a file is created whatever they say.
  point();
  REAL("mkostemp", int (*)(char*, int));
  return real(t, flags);
}
int link(const char* a, const char* b) {
  point();
  REAL("link", int (*)(const char*, const char*));
  return real(a, b);
}
int linkat(int da, const char* a, int db, const char* b, int flags) {
  point();
  REAL("linkat", int (*)(int, const char*, int, const char*, int));
  return real(da, a, db, b, flags);
}
int symlink(const char* a, const char* b) {
  point();
  REAL("symlink", int (*)(const char*, const char*));
  return real(a, b);
}

}  // extern "C"
