// How many plugin SQL statements run at once: each plugin's statements run
// at most a few at a time, the rest wait their turn in order of arrival, and
// all plugins together leave connections of the pool to the program's own
// commands. One plugin's endless statements then hold only its own turns:
// another plugin's statement still finds a connection. Writes also share the
// database's one write lock: they take it in turns, one write of each plugin
// in the line, and a write that holds it past its share while another
// plugin waits is stopped and undone.
#pragma once
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"

namespace zelk {

// The turns, and how long one statement of each command may run once it
// has its turn: a plugin's read far less than a schema migration, which may
// rebuild a large table.
struct PluginSqlGateLimits {
  std::size_t per_plugin = 2;           // statements of one plugin running at once
  std::size_t all_plugins = 3;          // of all plugins together (the pool holds 4)
  std::size_t waiting_per_plugin = 32;  // past this a statement is refused at once
  std::chrono::milliseconds wait = std::chrono::seconds(30);
  std::chrono::milliseconds query_deadline = std::chrono::seconds(10);
  std::chrono::milliseconds execute_deadline = std::chrono::seconds(30);
  std::chrono::milliseconds migration_deadline = std::chrono::seconds(60);
  // A plugin's write holds the database's one write lock: past this share,
  // while another plugin waits to write, it is stopped and undone, so one
  // plugin's long writes never hold up another's.
  std::chrono::milliseconds write_share = std::chrono::milliseconds(1000);
};

class PluginSqlGate {
 public:
  explicit PluginSqlGate(PluginSqlGateLimits limits = {}) : limits_(limits) {}
  PluginSqlGate(const PluginSqlGate&) = delete;
  PluginSqlGate& operator=(const PluginSqlGate&) = delete;

  // One statement's turn; given back when destroyed.
  class Turn {
   public:
    Turn(Turn&& o) noexcept : gate_(o.gate_), plugin_(std::move(o.plugin_)) { o.gate_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn();

   private:
    friend class PluginSqlGate;
    Turn(PluginSqlGate* gate, std::string plugin) : gate_(gate), plugin_(std::move(plugin)) {}
    PluginSqlGate* gate_;
    std::string plugin_;
  };

  // Waits for the plugin's turn (at most the limits' wait); refuses at once
  // when too many of the plugin's statements wait already.
  Result<Turn> enter(std::string_view plugin_id);

  const PluginSqlGateLimits& limits() const { return limits_; }

  // The plugins' writes take the database's write lock one after another, in
  // order of arrival, each plugin with one write in the line at a time: a
  // plugin's further writes wait behind its own, not in front of others'.
  // Held for the write's whole transaction.
  class WriteTurn {
   public:
    WriteTurn(WriteTurn&& o) noexcept : gate_(o.gate_) { o.gate_ = nullptr; }
    WriteTurn& operator=(WriteTurn&&) = delete;
    WriteTurn(const WriteTurn&) = delete;
    ~WriteTurn();

   private:
    friend class PluginSqlGate;
    explicit WriteTurn(PluginSqlGate* gate) : gate_(gate) {}
    PluginSqlGate* gate_;
  };
  // Waits (at most the limits' wait) for the plugin's write turn.
  Result<WriteTurn> enter_write(std::string_view plugin_id);
  // Whether another plugin waits for the write turn the caller holds (cheap
  // when nobody waits: it is asked while statements run).
  bool others_wait_to_write() const { return write_line_size_.load(std::memory_order_relaxed) > 1; }
  // Statements running now (of one plugin, and of all) and waiting.
  std::size_t running(std::string_view plugin_id);
  std::size_t running();
  std::size_t waiting(std::string_view plugin_id);

 private:
  struct PerPlugin {
    std::size_t running = 0;
    std::deque<std::uint64_t> waiting;  // tickets in order of arrival
  };
  void leave(const std::string& plugin_id);

  PluginSqlGateLimits limits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, PerPlugin> plugins_;
  std::size_t running_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::string> write_line_;  // plugin ids; the first holds the turn
  std::atomic<std::size_t> write_line_size_ = 0;
};

}  // namespace zelk
