// One running instance per user: a lock file and a Unix socket in the user's
// runtime folder ($XDG_RUNTIME_DIR, owner-only). The first process holds the
// lock and listens; a later one connects, hands over its arguments and
// working folder in one length-limited message and ends. The listener only
// accepts peers of the same user (checked through the socket's credentials).
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/result.h"

namespace zelk::platform::linux_instance {

inline constexpr std::size_t kMaxMessage = 64 * 1024;

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

// Encoding of one handover message (length-prefixed JSON); decoding refuses
// anything malformed or larger than kMaxMessage.
std::string encode(const Handover& h);
Result<Handover> decode(std::string_view message);

class Instance {
 public:
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Starts accepting later processes; `on_handover` runs on the listener's
  // own thread for each valid message.
  void listen(std::function<void(Handover)> on_handover);
  // Stops listening, removes the socket and the lock file and frees the lock
  // (at the end, and before a restart).
  void release();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend Result<std::variant<std::unique_ptr<Instance>, bool>> acquire(const std::string&, const Handover&,
                                                                       const std::filesystem::path&);
  Instance() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::filesystem::path lock_path_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// The folder for the lock and socket: $XDG_RUNTIME_DIR when it is ours and
// owner-only, else a private folder /tmp/<identifier>-<uid> made owner-only.
Result<std::filesystem::path> runtime_dir(const std::string& identifier);

// Becomes the instance (answers it), or hands `self` to the running instance
// and answers true. An error means neither was possible.
Result<std::variant<std::unique_ptr<Instance>, bool>> acquire(const std::string& identifier, const Handover& self,
                                                              const std::filesystem::path& dir);

}  // namespace zelk::platform::linux_instance
