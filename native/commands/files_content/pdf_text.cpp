// The parent side of PDF text: the child started with fork and exec (its
// limits set in between), a request byte per page, framed answers read with
// a time limit, and the child killed when it dies, floods or hangs.
#include "commands/files_content/pdf_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "commands/files_content/pdf_frames.h"
#include "base/log.h"
#include "base/posix.h"

namespace zelk::files_content {

namespace {

using Clock = std::chrono::steady_clock;
namespace frames = pdf_frames;

constexpr std::string_view kLogTarget = "desktop_lib::commands::files_content::extract";

using posix::UniqueFd;

// A descriptor of at least 10, so the child's moves to 0, 1, 2 and 3
// never overwrite one another.
int high_fd(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

struct Child {
  pid_t pid = -1;
  UniqueFd socket;
};

Result<Child> start_child(const PdfEngine& engine, int file_fd) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(posix::os_error_text(errno));
  UniqueFd ours(high_fd(pair[0]));
  UniqueFd theirs(high_fd(pair[1]));
  UniqueFd null_fd(high_fd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  UniqueFd file(::fcntl(file_fd, F_DUPFD_CLOEXEC, 10));
  if (ours.get() < 0 || theirs.get() < 0 || null_fd.get() < 0 || file.get() < 0) return fail(posix::os_error_text(errno));

  std::vector<std::string> args_text{engine.program.string()};
  args_text.insert(args_text.end(), engine.args.begin(), engine.args.end());
  std::vector<char*> argv;
  for (auto& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string program = engine.program.string();

  const pid_t pid = ::fork();
  if (pid < 0) return fail(posix::os_error_text(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::dup2(theirs.get(), 0) < 0 || ::dup2(theirs.get(), 1) < 0 || ::dup2(null_fd.get(), 2) < 0 ||
        ::dup2(file.get(), 3) < 0)
      ::_exit(127);
    ::close_range(4, ~0u, 0);
    const rlimit no_files{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &no_files);
    ::setrlimit(RLIMIT_CORE, &no_files);
    const rlimit cpu{120, 120};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const rlimit descriptors{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit memory{3ull << 30, 3ull << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return Child{pid, std::move(ours)};
}

// How the child ended, for the warning.
std::string ending(int status) {
  if (WIFSIGNALED(status)) return fmt::format("the PDF reader ended by signal {}", WTERMSIG(status));
  if (WIFEXITED(status)) return fmt::format("the PDF reader exited with {}", WEXITSTATUS(status));
  return "the PDF reader ended";
}

// Waits for the child until `until`, then kills it; answers how it ended.
std::string reap(pid_t pid, Clock::time_point until) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return ending(status);
    if (r < 0 && errno != EINTR) return "the PDF reader ended";
    if (Clock::now() >= until) break;
    ::usleep(2000);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ending(status);
}

enum class ReadOutcome { Frame, Closed, TimedOut, TooLarge };

// Reads exactly `size` bytes before `until`.
ReadOutcome read_exact(int fd, char* out, std::size_t size, Clock::time_point until) {
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return ReadOutcome::TimedOut;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return ReadOutcome::TimedOut;
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return ReadOutcome::Closed;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return ReadOutcome::Frame;
}

struct Frame {
  frames::Kind kind;
  std::string payload;
};

ReadOutcome read_frame(int fd, Clock::time_point until, Frame& frame) {
  std::array<char, frames::kHeadSize> head;
  if (auto r = read_exact(fd, head.data(), head.size(), until); r != ReadOutcome::Frame) return r;
  const std::uint32_t size = frames::frame_size(head.data());
  if (size > frames::kMaxPayload) return ReadOutcome::TooLarge;
  frame.kind = static_cast<frames::Kind>(head[0]);
  frame.payload.assign(size, '\0');
  return read_exact(fd, frame.payload.data(), size, until);
}

std::string outcome_text(ReadOutcome r) {
  switch (r) {
    case ReadOutcome::TimedOut: return "the PDF reader did not answer in time";
    case ReadOutcome::TooLarge: return "the PDF reader sent an answer out of form";
    default: return "the PDF reader ended";
  }
}

}  // namespace

PdfEngine default_pdf_engine() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return PdfEngine{(ec ? std::filesystem::path() : self.parent_path()) / "zelk-pdf-text", {}, std::chrono::seconds(10)};
}

Status pdf_text(const std::string& path, TextSink& sink, Clock::time_point deadline, const PdfEngine& engine) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // open; only a regular file goes to the child.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return fail(posix::os_error_text(errno));
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return fail(posix::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(posix::os_error_text(EINVAL));
  ZELK_TRY(child, start_child(engine, file.get()));
  file = UniqueFd();
  const int fd = child->socket.get();
  const Clock::time_point hard_cap = deadline + engine.grace;

  // The child's death or silence: a failure inside the PDF library. It
  // costs this document only; no crash is recorded.
  auto broken = [&](ReadOutcome r) -> Status {
    ::kill(child->pid, SIGKILL);
    std::string why = reap(child->pid, Clock::now());
    if (r != ReadOutcome::Closed) why = outcome_text(r);
    logging::warn(kLogTarget, "[files_content] bỏ qua tệp PDF lỗi: {}", why);
    return fail(why);
  };

  Frame frame;
  if (auto r = read_frame(fd, hard_cap, frame); r != ReadOutcome::Frame) return broken(r);
  Status result;
  if (frame.kind == frames::Kind::Failed) {
    result = fail(frame.payload);
  } else if (frame.kind != frames::Kind::Opened && frame.kind != frames::Kind::Locked) {
    return broken(ReadOutcome::TooLarge);
  } else if (frame.kind == frames::Kind::Opened) {
    while (!sink.is_truncated() && Clock::now() <= deadline) {
      static constexpr char kNext = 'n';
      if (::send(fd, &kNext, 1, MSG_NOSIGNAL) != 1) return broken(ReadOutcome::Closed);
      if (auto r = read_frame(fd, hard_cap, frame); r != ReadOutcome::Frame) return broken(r);
      if (frame.kind == frames::Kind::NoMorePages) break;
      if (frame.kind != frames::Kind::Page) continue;  // a page that failed to render
      sink.push_str(frame.payload);
      sink.request_line_break();
    }
  }
  // Locked documents end here too, with neither text nor error.
  child->socket = UniqueFd();
  reap(child->pid, Clock::now() + std::chrono::seconds(1));
  return result;
}

}  // namespace zelk::files_content
