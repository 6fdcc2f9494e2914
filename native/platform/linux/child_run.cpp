/*
 * Starts a program with its output and error streams on pipes and waits for it by polling. Two
 * threads read the pipes while the calling thread checks in turn for overflow, exit and the time
 * limit. They share their buffers and the overflow flag through shared pointers, and a buffer may
 * be used here only after its thread is joined. Both pipes are read at once because a child
 * blocked on one full pipe would never finish the other.
 */
#include "platform/linux/child_run.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/fs_open.h"

extern char** environ;

namespace zelk::linux_fs {

namespace {

// Reads `fd` to its end; keeps at most `cap` bytes. With `overflow`, a read
// that would pass the cap sets it and stops; without, the rest is drained.
void read_pipe(int fd, std::size_t cap, std::atomic<bool>* overflow, std::vector<std::uint8_t>& into) {
  std::vector<std::uint8_t> buf(65536);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto got = static_cast<std::size_t>(n);
    // Filling the cap exactly is still allowed. With a cap of 10 and 8 bytes held, a read of 5
    // sets overflow, or without it adds 2 bytes and drops 3.
    if (into.size() + got > cap) {
      if (overflow) {
        overflow->store(true);
        break;
      }
      into.insert(into.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(cap - into.size()));
      continue;
    }
    into.insert(into.end(), buf.begin(), buf.begin() + n);
  }
  ::close(fd);
}

// Also reaps the child, so no zombie is left; the wait is retried when a signal interrupts it.
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args, const ChildRunOptions& options) {
  // Only a missing path ends here. A file that exists but may not be executed goes on to the
  // spawn, which reports its error.
  if (::access(program.c_str(), X_OK) != 0 && (errno == ENOENT || errno == ENOTDIR)) return ChildMissing{};
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe's own descriptors out of the started program; the copies made by
  // dup2 below lack the flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return ChildFailed{os_error_text(errno)};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return ChildFailed{os_error_text(e)};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (options.stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, options.stdin_fd, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // Gives the child an empty signal mask, since it would otherwise inherit the signals blocked in
  // the calling thread.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v = *e;
    bool replaced = false;
    for (const auto& add : options.env)
      if (v.substr(0, v.find('=') + 1) == std::string_view(add).substr(0, add.find('=') + 1)) replaced = true;
    if (!replaced) env_text.emplace_back(v);
  }
  for (const auto& add : options.env) env_text.push_back(add);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc;
  rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The write ends are closed by now in either case: while this process held one, its reader would
  // never see the end of the pipe.
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (rc == ENOENT || rc == ENOTDIR) return ChildMissing{};
    return ChildFailed{os_error_text(rc)};
  }

  auto overflow = std::make_shared<std::atomic<bool>>(false);
  auto out = std::make_shared<std::vector<std::uint8_t>>();
  auto err = std::make_shared<std::vector<std::uint8_t>>();
  std::thread out_reader([fd = out_pipe[0], cap = options.out_cap, overflow, out] { read_pipe(fd, cap, overflow.get(), *out); });
  std::thread err_reader([fd = err_pipe[0], keep = options.err_keep, err] { read_pipe(fd, keep, nullptr, *err); });

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (overflow->load()) {
      kill_group(pid);
      out_reader.join();
      err_reader.join();
      return ChildTooLarge{};
    }
    int status = 0;
    // Asked before the time limit is checked, so a child that has just ended counts as finished
    // even if the limit has passed.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno != EINTR) {
      const std::string text = os_error_text(errno);
      kill_group(pid);
      // Detached, as the pipes may still be open and a join could block; the shared buffers live
      // on until the readers end.
      out_reader.detach();
      err_reader.detach();
      return ChildFailed{text};
    }
    if (done == pid) {
      // The group goes too: a grandchild holding the pipes open would keep the readers waiting.
      ::kill(-pid, SIGKILL);
      out_reader.join();
      err_reader.join();
      // Checked again because the reader may have passed the cap after the check at the top of the
      // loop.
      if (overflow->load()) return ChildTooLarge{};
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return ChildOutput{std::move(*out), std::move(*err), code == 0, code};
    }
    if (std::chrono::steady_clock::now() - start > options.time_limit) {
      kill_group(pid);
      out_reader.join();
      err_reader.join();
      return ChildFailed{"timeout"};
    }
    std::this_thread::sleep_for(options.poll);
  }
}

std::string helper_program_path(const std::string& name) {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return name;
  std::string self(buf, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace zelk::linux_fs
