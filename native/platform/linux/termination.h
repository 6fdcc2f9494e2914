// The end a desktop session or `kill` asks for: SIGTERM becomes a call on a
// thread of its own, so the program can quit the way the tray's Quit does.
#pragma once
#include <functional>
#include <memory>
#include <thread>

#include "base/result.h"

namespace zelk::platform::linux_signals {

class TerminationWatch {
 public:
  // Installs the SIGTERM handler; `on_term` runs on the watch's thread once
  // per signal. One watch at a time: a second start fails.
  static Result<std::unique_ptr<TerminationWatch>> start(std::function<void()> on_term);
  // Gives SIGTERM its default action back and stops the thread.
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  TerminationWatch() = default;
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread thread_;
};

}  // namespace zelk::platform::linux_signals
