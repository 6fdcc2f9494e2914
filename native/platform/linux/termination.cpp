#include "platform/linux/termination.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "base/posix.h"

namespace zelk::platform::linux_signals {

namespace {

// The pipe the handler writes to; -1 while no watch runs. A signal handler
// can reach nothing else.
std::atomic<int> g_signal_pipe{-1};

constexpr char kTerm = 't';
constexpr char kStop = 'q';

extern "C" void on_sigterm(int) {
  int saved = errno;
  int fd = g_signal_pipe.load();
  if (fd >= 0) (void)!::write(fd, &kTerm, 1);
  errno = saved;
}

}  // namespace

Result<std::unique_ptr<TerminationWatch>> TerminationWatch::start(std::function<void()> on_term) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + posix::errno_text(errno));
  // The handler never blocks: a full pipe already holds a request.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  int expected = -1;
  if (!g_signal_pipe.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail("a termination watch is running already");
  }
  std::unique_ptr<TerminationWatch> watch(new TerminationWatch());
  watch->read_fd_ = fds[0];
  watch->write_fd_ = fds[1];
  watch->thread_ = std::thread([fd = fds[0], on_term = std::move(on_term)] {
    for (;;) {
      char c = 0;
      ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == kStop) return;
      if (on_term) on_term();
    }
  });
  struct sigaction sa {};
  sa.sa_handler = &on_sigterm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &sa, nullptr) != 0) return fail("sigaction: " + posix::errno_text(errno));
  return watch;
}

TerminationWatch::~TerminationWatch() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  g_signal_pipe.store(-1);
  // The stop byte goes after any request already written.
  while (::write(write_fd_, &kStop, 1) < 0 && errno == EAGAIN) std::this_thread::yield();
  if (thread_.joinable()) thread_.join();
  ::close(read_fd_);
  ::close(write_fd_);
}

}  // namespace zelk::platform::linux_signals
