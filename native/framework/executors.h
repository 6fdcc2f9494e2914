// The executors of the framework: a fixed pool of task threads for task
// commands and an elastic pool for blocking work (SQL, key derivation, file
// scans, dialogs waiting for the user). Both run plain closures; neither
// knows about commands.
//
// A worker that runs out of work first watches the queue for a short time
// (kSpinBeforePark) before it sleeps: the page sends its calls in bursts, and
// waking a sleeping thread costs far more than a short query takes.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.h"

namespace zelk {

using Job = std::function<void()>;

inline constexpr std::chrono::microseconds kSpinBeforePark{100};

// A fixed number of worker threads over one queue.
class TaskPool {
 public:
  explicit TaskPool(std::size_t threads, std::string name = "task");
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(Job job);
  // Stops accepting work, runs what is queued and joins the threads.
  void shutdown();
  // Blocks until no job is queued or running.
  void wait_idle();

 private:
  void worker();
  std::string name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<Job> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), read without the lock while spinning
  std::size_t spinning_ = 0;            // workers watching the queue before they sleep
  std::vector<std::thread> threads_;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

// Threads are created on demand up to `max_threads` and end after
// `keep_alive` without work, so a burst of blocking work does not keep
// threads alive for the rest of the process.
//
// With a small `max_threads` it is also a bounded queue of its own for one
// kind of work (thumbnail renders): jobs start in the order they were given,
// at most `max_threads` at a time, and waiting for a turn occupies no thread.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 64, std::chrono::milliseconds keep_alive = std::chrono::seconds(10),
                        std::string name = "blocking");
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void spawn(Job job);

  // Runs `fn` on the pool and waits for its value (the caller is a task
  // thread or a test, never the main thread). An exception of `fn` is
  // rethrown to the caller; called from a command body, `fn` counts as part
  // of that command (a fatal error there ends only the command).
  template <class F>
  auto run(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    bool in_command = CommandScope::active();
    std::packaged_task<R()> task([&fn, in_command]() -> R {
      std::optional<CommandScope> scope;
      if (in_command) scope.emplace();
      return fn();
    });
    auto fut = task.get_future();
    spawn([&task] { task(); });
    return fut.get();
  }

  void shutdown();
  // Drops the jobs that have not started (each destroyed unrun); running
  // ones go on.
  void drop_queued();
  std::size_t thread_count();
  // Jobs given and not yet started.
  std::size_t queued() const { return queued_.load(std::memory_order_acquire); }

 private:
  void worker();
  std::string name_;
  std::size_t max_threads_;
  std::chrono::milliseconds keep_alive_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<Job> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), read without the lock while spinning
  std::size_t spinning_ = 0;            // idle workers watching the queue before they sleep
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace zelk
