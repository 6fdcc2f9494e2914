// The turns of plugin SQL statements: a waiter goes when it is the first of
// its plugin's waiters and both counts are below their limits.
#include "commands/plugin_sql_gate.h"

#include <algorithm>

#include <fmt/format.h>

namespace zelk {

// A moved-from turn has a null gate, so the counts are given back once however often the turn was
// moved. The gate must outlive its turns.
PluginSqlGate::Turn::~Turn() {
  if (gate_) gate_->leave(plugin_);
}

Result<PluginSqlGate::Turn> PluginSqlGate::enter(std::string_view plugin_id) {
  std::unique_lock lock(mutex_);
  std::string id(plugin_id);
  // This reference stays good across the wait: the map does not move its elements, and an entry is
  // erased only when no ticket waits in it.
  PerPlugin& mine = plugins_[id];
  if (mine.waiting.size() >= limits_.waiting_per_plugin)
    return fail(fmt::format("Plugin {} có quá nhiều câu lệnh SQL đang chờ ({}): hãy đợi các câu lệnh trước chạy xong",
                            plugin_id, mine.waiting.size()));
  const std::uint64_t ticket = next_ticket_++;
  mine.waiting.push_back(ticket);
  auto my_turn = [&] {
    // With limits of 2 and 3, two statements of one plugin and one of another fill the gate, and a
    // third plugin waits although it runs none.
    return mine.waiting.front() == ticket && mine.running < limits_.per_plugin && running_ < limits_.all_plugins;
  };
  const bool got = changed_.wait_for(lock, limits_.wait, my_turn);
  // After a timeout the ticket may stand anywhere in the line, so it is searched for rather than
  // popped from the front.
  mine.waiting.erase(std::find(mine.waiting.begin(), mine.waiting.end(), ticket));
  if (!got) {
    // The next waiter may be able to go now that this one left the line.
    changed_.notify_all();
    if (mine.running == 0 && mine.waiting.empty()) plugins_.erase(id);
    return fail(fmt::format("Câu lệnh SQL của plugin {} đã chờ quá {} ms đến lượt chạy", plugin_id,
                            limits_.wait.count()));
  }
  // Counted under the same lock that tested the limits, so two waiters cannot take one free place.
  ++mine.running;
  ++running_;
  // The plugin's next waiter may go too when the limits allow.
  changed_.notify_all();
  return Turn(this, std::move(id));
}

Result<PluginSqlGate::WriteTurn> PluginSqlGate::enter_write(std::string_view plugin_id) {
  std::unique_lock lock(mutex_);
  const std::string id(plugin_id);
  auto in_line = [&] { return std::find(write_line_.begin(), write_line_.end(), id) != write_line_.end(); };
  // One deadline covers both waits: 20 s spent behind the plugin's own earlier write leaves 10 s
  // of a 30 s limit.
  const auto until = std::chrono::steady_clock::now() + limits_.wait;
  auto gave_up = [&] {
    return fail(fmt::format("Câu lệnh SQL của plugin {} đã chờ quá {} ms đến lượt ghi", plugin_id, limits_.wait.count()));
  };
  // Keeps each id in the line at most once, which is why comparing the front with the id below is
  // enough to recognize this call.
  if (!changed_.wait_until(lock, until, [&] { return !in_line(); })) return gave_up();
  write_line_.push_back(id);
  // The size is copied into the atomic after every change of the line, so others_wait_to_write can
  // read it without the mutex.
  write_line_size_ = write_line_.size();
  if (!changed_.wait_until(lock, until, [&] { return write_line_.front() == id; })) {
    write_line_.erase(std::find(write_line_.begin(), write_line_.end(), id));
    write_line_size_ = write_line_.size();
    changed_.notify_all();
    return gave_up();
  }
  return WriteTurn(this);
}

PluginSqlGate::WriteTurn::~WriteTurn() {
  if (!gate_) return;
  {
    std::lock_guard lock(gate_->mutex_);
    // The holder is still at the front, since a waiter that gives up removes only its own id
    // further back.
    gate_->write_line_.pop_front();
    gate_->write_line_size_ = gate_->write_line_.size();
  }
  gate_->changed_.notify_all();
}

std::size_t PluginSqlGate::running(std::string_view plugin_id) {
  std::lock_guard lock(mutex_);
  // Uses find, so asking about an unknown plugin adds no entry.
  auto it = plugins_.find(std::string(plugin_id));
  return it == plugins_.end() ? 0 : it->second.running;
}

std::size_t PluginSqlGate::waiting(std::string_view plugin_id) {
  std::lock_guard lock(mutex_);
  auto it = plugins_.find(std::string(plugin_id));
  return it == plugins_.end() ? 0 : it->second.waiting.size();
}

std::size_t PluginSqlGate::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

void PluginSqlGate::leave(const std::string& plugin_id) {
  {
    std::lock_guard lock(mutex_);
    auto it = plugins_.find(plugin_id);
    if (it != plugins_.end()) {
      --it->second.running;
      // Idle plugins are dropped, so the map holds only those with statements running or waiting.
      if (it->second.running == 0 && it->second.waiting.empty()) plugins_.erase(it);
    }
    --running_;
  }
  // Wakes everyone because statement and write waiters share this condition with different tests;
  // a single wake-up could reach one that still cannot go.
  changed_.notify_all();
}

}  // namespace zelk
