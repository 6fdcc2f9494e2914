#include "framework/executors.h"

#include <pthread.h>

namespace zelk {

namespace {
void name_thread(const std::string& name) {
  std::string n = name.substr(0, 15);
  pthread_setname_np(pthread_self(), n.c_str());
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// With `lock` released, watches `queued` for at most kSpinBeforePark; the
// caller counts itself in `spinning` meanwhile, so a producer knows it need
// not wake a sleeper for one job.
void spin_for_work(std::unique_lock<std::mutex>& lock, const std::atomic<std::size_t>& queued, std::size_t& spinning) {
  ++spinning;
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kSpinBeforePark;
  while (queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) cpu_relax();
  lock.lock();
  --spinning;
}
}  // namespace

TaskPool::TaskPool(std::size_t threads, std::string name) : name_(std::move(name)) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::spawn(Job job) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_release);
    wake = queue_.size() > spinning_;
  }
  if (wake) cv_.notify_one();
}

void TaskPool::worker() {
  name_thread(name_);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty() && !stopping_) spin_for_work(lock, queued_, spinning_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_release);
      ++running_;
    }
    job();
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (running_ == 0 && queue_.empty()) idle_cv_.notify_all();
    }
  }
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [this] { return running_ == 0 && queue_.empty(); });
}

void TaskPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive, std::string name)
    : name_(std::move(name)), max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::spawn(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(job));
  queued_.store(queue_.size(), std::memory_order_release);
  // A new thread when the queue holds more jobs than there are idle workers
  // to take them: an idle worker that was woken but has not yet taken its
  // job still counts as idle, and a second job spawned meanwhile would wait
  // for a worker to finish (behind a long statement, for as long as it runs).
  if (queue_.size() > idle_ && threads_ < max_threads_) {
    ++threads_;
    // Detached: the pool counts its threads and shutdown() waits for the count.
    std::thread([this] { worker(); }).detach();
  }
  if (idle_ > 0 && queue_.size() > spinning_) cv_.notify_one();
}

void BlockingPool::worker() {
  name_thread(name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      if (!stopping_) spin_for_work(lock, queued_, spinning_);
      bool woke = cv_.wait_for(lock, keep_alive_, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke || queue_.empty()) break;  // idle too long, or stopping with nothing queued
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    lock.unlock();
    job();
    lock.lock();
  }
  --threads_;
  done_cv_.notify_all();
}

std::size_t BlockingPool::thread_count() {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::drop_queued() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    queued_.store(0, std::memory_order_release);
  }
  // Destroyed outside the lock: a job's captures may answer a caller.
}

void BlockingPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
  done_cv_.wait(lock, [this] { return threads_ == 0; });
}

}  // namespace zelk
