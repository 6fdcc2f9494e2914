/*
 * Keeps one running process per identifier and folder by means of a file lock, and passes the
 * arguments of later starts to it over a Unix socket. acquire either takes the lock and returns a
 * listening Instance, or sends its own Handover to the lock's holder. A message is a 4-byte
 * length, high byte first, followed by JSON, and the receiver answers "k" once it has decoded it.
 * Instance::listen serves connections on a thread that also polls a wake pipe; release stops that
 * thread first and gives up the lock last.
 */
#include "platform/linux/single_instance.h"
#include "base/posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace zelk::platform::linux_instance {

namespace {

constexpr std::string_view kLog = "desktop_lib::single_instance";

// Reads errno itself, so nothing that may change it can come between the failed call and this one.
std::string errno_text(std::string_view what) { return std::string(what) + ": " + posix::errno_text(errno); }

// A folder we own, not a symlink, with no access for others.
bool private_dir(const std::filesystem::path& dir) {
  // lstat, so a link is judged as a link and not by its target. Mode 0700 passes; 0755 leaves 055
  // under the mask and is refused.
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// MSG_NOSIGNAL turns a peer that has gone away into an EPIPE failure; otherwise SIGPIPE would end
// the process by default. A partial send continues with the rest.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads exactly `n` bytes, waiting at most `timeout_ms` in all.
bool read_exact(int fd, char* buf, std::size_t n, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (n > 0) {
    // Worked out anew each round against one deadline, so a peer sending byte by byte cannot
    // stretch the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    ssize_t r = ::recv(fd, buf, n, 0);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

sockaddr_un address(const std::filesystem::path& p, bool& ok) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Strictly smaller, to leave room for the terminating zero: Linux has 108 bytes here, so a path
  // of 107 fits. When `ok` is false the address holds no path and must not be used.
  ok = p.string().size() < sizeof(a.sun_path);
  if (ok) std::memcpy(a.sun_path, p.c_str(), p.string().size() + 1);
  return a;
}

Status hand_over(const std::filesystem::path& sock, const Handover& self) {
  bool ok = false;
  sockaddr_un a = address(sock, ok);
  if (!ok) return fail("socket path too long");
  std::string msg = encode(self);
  // The running instance may be between taking the lock and listening.
  for (int attempt = 0; attempt < 40; ++attempt) {
    // Forty tries 50 ms apart give about two seconds. Only a failed connect is retried; once
    // connected, a failure is final, so the arguments are never sent twice.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      char ack = 0;
      // The "k" comes before the other side's handler runs, so it confirms that the message was
      // decoded, not that it was acted on.
      bool sent = write_all(fd, msg) && read_exact(fd, &ack, 1, 5000) && ack == 'k';
      ::close(fd);
      if (sent) return {};
      return fail("the running instance did not take the arguments");
    }
    ::close(fd);
    ::usleep(50 * 1000);
  }
  return fail("the running instance does not answer");
}

}  // namespace

std::string encode(const Handover& h) {
  // Arguments and folder names on Linux need not be UTF-8. The replace handler puts U+FFFD for bad
  // bytes, where dump would otherwise throw.
  std::string body = nlohmann::json{{"args", h.args}, {"cwd", h.cwd}}.dump(-1, ' ', false,
                                                                            nlohmann::json::error_handler_t::replace);
  std::uint32_t n = static_cast<std::uint32_t>(body.size());
  std::string out(4, '\0');
  // High byte first: a body of 300 bytes (0x012c) gives 0, 0, 1, 44.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * (3 - i))) & 0xff);
  return out + body;
}

Result<Handover> decode(std::string_view message) {
  if (message.size() < 4) return fail("message too short");
  std::uint32_t n = 0;
  // Without the unsigned cast a byte such as 0xac would be sign-extended where char is signed, and
  // would overwrite the higher bytes of the length.
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(message[i]);
  if (n > kMaxMessage) return fail("message too long");
  // Refuses both a cut message and trailing bytes. The listening thread relies on this: it passes
  // whatever a broken connection left behind to decode and lets it fail.
  if (message.size() != 4 + static_cast<std::size_t>(n)) return fail("message length does not match");
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
  // catches.
  auto j = nlohmann::json::parse(message.substr(4), nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") ||
      !j["cwd"].is_string())
    return fail("malformed message");
  Handover h;
  for (const auto& a : j["args"]) {
    if (!a.is_string()) return fail("malformed message");
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = j["cwd"].get<std::string>();
  return h;
}

Result<std::filesystem::path> runtime_dir(const std::string& identifier) {
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/') {
    if (private_dir(r)) return std::filesystem::path(r);
    logging::warn(kLog, "XDG_RUNTIME_DIR {} is not a private folder of this user; using a folder of our own", r);
  }
  std::filesystem::path dir = std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::getuid()));
  // An existing folder is accepted for now, since an earlier start may have made it. As any user
  // can create names in /tmp, private_dir then decides whether it is used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("mkdir " + dir.string()));
  if (!private_dir(dir)) return fail(dir.string() + " is not a private folder of this user");
  return dir;
}

// The variant holds the Instance when this process is the first, and true when a running one took
// the arguments; false is not returned.
Result<std::variant<std::unique_ptr<Instance>, bool>> acquire(const std::string& identifier, const Handover& self,
                                                              const std::filesystem::path& dir) {
  auto lock_path = dir / (identifier + ".lock");
  auto sock_path = dir / (identifier + ".sock");
  int lock = -1;
  // The instance that ends removes the lock file while it still holds the
  // lock: a lock taken on a file that is no longer at the path is dropped
  // and taken again on the new one.
  for (int attempt = 0;; ++attempt) {
    lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return fail(errno_text("open " + lock_path.string()));
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      // close may change errno, and both the test and the error text below need flock's value.
      int err = errno;
      ::close(lock);
      errno = err;
      if (errno != EWOULDBLOCK) return fail(errno_text("lock"));
      ZELK_CHECK(hand_over(sock_path, self));
      return std::variant<std::unique_ptr<Instance>, bool>(true);
    }
    struct stat held {}, at_path {};
    // Say B opens the file, then A unlinks it and exits: B's lock succeeds on a file without a
    // name, while C can create and lock a new one, and both would run. Comparing device and inode
    // with what is at the path now catches this.
    if (::fstat(lock, &held) == 0 && ::lstat(lock_path.c_str(), &at_path) == 0 && held.st_dev == at_path.st_dev &&
        held.st_ino == at_path.st_ino)
      break;
    ::close(lock);
    if (attempt == 10) return fail("the lock file " + lock_path.string() + " keeps being replaced");
  }
  // From here the Instance owns the lock, so each early return below frees it through the
  // destructor. The socket is still closed by hand until listen_fd_ takes it.
  std::unique_ptr<Instance> inst(new Instance());
  inst->lock_fd_ = lock;
  inst->lock_path_ = lock_path;
  inst->socket_path_ = sock_path;
  ::unlink(sock_path.c_str());  // left by a process that ended without cleaning up; we hold the lock
  bool ok = false;
  sockaddr_un a = address(sock_path, ok);
  if (!ok) return fail("socket path too long");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("socket"));
  // bind creates the socket file under the umask, so it is closed to others from its first moment,
  // before chmod runs. The umask belongs to the whole process, so it is put back at once.
  mode_t old = ::umask(077);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::umask(old);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    // The text is built before close can change errno.
    std::string e = errno_text("listen on " + sock_path.string());
    ::close(fd);
    return fail(e);
  }
  ::chmod(sock_path.c_str(), 0600);
  inst->listen_fd_ = fd;
  return std::variant<std::unique_ptr<Instance>, bool>(std::move(inst));
}

namespace {

// One connection of a later process, read without blocking the others.
struct Pending {
  // Has no destructor: whatever takes an entry out of the list must close this descriptor.
  int fd;
  std::chrono::steady_clock::time_point deadline;
  std::string data;
};

constexpr auto kConnectionTime = std::chrono::seconds(2);
constexpr std::size_t kMaxPending = 16;

// Reads what is there; answers true when the connection is finished (a whole
// message arrived, or it failed: `p.data` then does not decode).
bool read_some(Pending& p) {
  char buf[4096];
  for (;;) {
    // Asks for the 4 length bytes first, then for no more than the message still lacks. With a
    // length of 300 the total is 304; once 104 bytes are in, 200 are wanted.
    std::size_t want = sizeof buf;
    if (p.data.size() >= 4) {
      std::uint32_t n = 0;
      for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(p.data[i]);
      // Finished at once, without taking in the body; decode refuses the same length.
      if (n > kMaxMessage) return true;
      std::size_t total = 4 + static_cast<std::size_t>(n);
      if (p.data.size() >= total) return true;
      want = std::min(want, total - p.data.size());
    } else {
      want = 4 - p.data.size();
    }
    ssize_t r = ::recv(p.fd, buf, want, MSG_DONTWAIT);
    if (r > 0) {
      p.data.append(buf, static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // Nothing more for now: the bytes so far stay in `p.data` until poll reports the connection
    // again.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    return true;  // closed or failed
  }
}

}  // namespace

// A second call while the thread exists does nothing. `on_handover` runs on that thread, so it
// holds up other connections while it works and must not release or destroy this Instance, which
// would make the thread join itself.
void Instance::listen(std::function<void(Handover)> on_handover) {
  if (listen_fd_ < 0 || thread_.joinable()) return;
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  // Connections are served side by side, each within its own short time, so
  // idle connections cannot hold back the message of a real second start.
  thread_ = std::thread([this, on_handover = std::move(on_handover)] {
    std::vector<Pending> pending;
    auto finish = [&](Pending& p) {
      auto h = decode(p.data);
      if (h) {
        // Answers and closes before the handler runs, so the later process can exit without
        // waiting for it.
        write_all(p.fd, "k");
        ::close(p.fd);
        on_handover(std::move(*h));
      } else {
        logging::warn(kLog, "refused a second-instance message: {}", h.error());
        ::close(p.fd);
      }
    };
    while (!stopping_) {
      // Rebuilt each round: entry 0 is the listening socket, 1 the wake pipe, and 2 + i belongs to
      // pending[i]. `pending` must therefore stay unchanged until the loop over it is done.
      std::vector<pollfd> polls = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (const auto& p : pending) polls.push_back({p.fd, POLLIN, 0});
      auto now = std::chrono::steady_clock::now();
      int timeout = -1;
      for (const auto& p : pending) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count();
        // The cast rounds down, so 0.4 ms left would become a timeout of 0 and the loop would
        // spin. One more millisecond makes poll wake after the deadline. With nothing pending the
        // timeout stays -1, which waits without limit.
        left = std::max<long long>(0, left) + 1;
        if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
      }
      if (::poll(polls.data(), polls.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (polls[1].revents) break;
      // Connections first (their indexes follow the two fixed entries).
      std::vector<Pending> still;
      now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < pending.size(); ++i) {
        Pending& p = pending[i];
        // Reading comes before the deadline test, so a message that completes just as its time
        // runs out is still served.
        bool done = (polls[2 + i].revents != 0) && read_some(p);
        if (done) {
          finish(p);
        } else if (now >= p.deadline) {
          logging::warn(kLog, "closed a second-instance connection that sent no message in time");
          ::close(p.fd);
        } else {
          still.push_back(std::move(p));
        }
      }
      pending = std::move(still);
      if (polls[0].revents & POLLIN) {
        // One connection is accepted per round; poll reports the others again. SOCK_NONBLOCK keeps
        // the later answer from blocking this thread.
        int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        // The kernel records the peer's user id at connect time, so the sender cannot choose it.
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
          logging::warn(kLog, "refused a connection from another user");
          ::close(c);
          continue;
        }
        // Past the limit the oldest connection gives way.
        if (pending.size() >= kMaxPending) {
          ::close(pending.front().fd);
          pending.erase(pending.begin());
        }
        pending.push_back({c, std::chrono::steady_clock::now() + kConnectionTime, {}});
      }
    }
    for (auto& p : pending) ::close(p.fd);
  });
}

// The thread is joined before the descriptors it polls are closed, and the byte in the pipe wakes
// a poll that has no timeout. The socket file goes while the lock is still held, so it cannot be a
// successor's. Closed descriptors become -1, which lets the destructor run this again without
// harm.
void Instance::release() {
  stopping_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  for (int& fd : wake_)
    if (fd >= 0) ::close(fd), fd = -1;
  if (lock_fd_ >= 0) {
    ::unlink(lock_path_.c_str());  // still ours: nobody else holds a lock on it
    ::close(lock_fd_);             // closing frees the lock
    lock_fd_ = -1;
  }
}

Instance::~Instance() { release(); }

}  // namespace zelk::platform::linux_instance
