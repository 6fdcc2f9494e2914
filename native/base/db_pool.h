// DbPool: the pool of SQLite connections to zelk.db. At most 4 connections,
// 30 s check-out wait, connections closed after 10 min idle or 30 min of
// age and replaced, each configured with the same eight PRAGMAs. A command
// holds a connection only while it runs its SQL.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <sqlite3.h>

#include "base/result.h"

namespace zelk {

struct DbPoolOptions {
  std::size_t max_connections = 4;
  std::chrono::milliseconds wait = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  std::chrono::milliseconds maintenance_interval = std::chrono::seconds(30);
};

class DbPool;

// The authorizer of a pooled connection. The pool installs one authorizer
// per connection for its whole life, which asks the cell's function (none:
// everything is allowed); users set and clear the cell instead of calling
// sqlite3_set_authorizer, which would expire every statement the connection
// keeps prepared.
struct AuthorizerCell {
  int (*fn)(void*, int, const char*, const char*, const char*, const char*) = nullptr;
  void* arg = nullptr;
};

// What a user keeps with a pooled connection between check-outs (prepared
// statements); destroyed before the connection is closed.
struct ConnectionAttachment {
  virtual ~ConnectionAttachment() = default;
};

// The pool's record of one connection: its authorizer cell and attachment.
struct ConnectionExtras;

// A checked-out connection; it goes back to the pool when destroyed. A
// connection left inside a transaction, with a cell authorizer or with an
// authorizer set past the cell is rolled back and cleared first, so the
// next user gets a clean one.
class DbConnection {
 public:
  DbConnection() = default;
  DbConnection(DbConnection&& o) noexcept;
  DbConnection& operator=(DbConnection&& o) noexcept;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;
  ~DbConnection();

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  // The connection's authorizer cell (cleared when the connection goes back).
  AuthorizerCell* authorizer() const;
  // Whether the connection's own authorizer was called since the last call
  // (preparing a statement calls it); clears the mark.
  bool take_authorizer_asked();
  // Puts the connection's own authorizer back when a user replaced it (this
  // expires the connection's statements); answers whether it was in place.
  // Costs a prepare.
  bool prove_own_authorizer();
  // The connection's attachment, kept while the connection lives.
  std::unique_ptr<ConnectionAttachment>& attachment();
  // Closes this connection instead of returning it (it is broken).
  void discard();

 private:
  friend class DbPool;
  DbConnection(std::shared_ptr<DbPool> pool, sqlite3* db, ConnectionExtras* extras,
               std::chrono::steady_clock::time_point opened)
      : pool_(std::move(pool)), db_(db), extras_(extras), opened_(opened) {}
  std::shared_ptr<DbPool> pool_;
  sqlite3* db_ = nullptr;
  ConnectionExtras* extras_ = nullptr;
  std::chrono::steady_clock::time_point opened_{};
};

// The statements every new connection runs before the pool hands it out.
inline constexpr const char* kConnectionPragmas =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA busy_timeout=5000;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA cache_size=-16000;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA mmap_size=268435456;"
    "PRAGMA wal_autocheckpoint=1000;";

// The largest string or blob a pooled connection builds or stores: far above
// any value the features keep, low enough that a query cannot make SQLite
// allocate gigabytes for one value.
inline constexpr int kMaxSqlValueBytes = 64 << 20;
// The most heap SQLite may take in the whole process; past it an allocation
// fails (the statement ends with "out of memory") instead of the process
// growing without bound on a row of many large values.
inline constexpr std::int64_t kSqliteHeapLimitBytes = std::int64_t{1} << 30;

// Runs the PRAGMAs and the hardening settings on a new connection.
Status configure_connection(sqlite3* db);

class DbPool : public std::enable_shared_from_this<DbPool> {
 public:
  // Opens the pool and waits (at most `options.wait`) until all its
  // connections are open; answers the last opening error on time-out.
  static Result<std::shared_ptr<DbPool>> open(const std::filesystem::path& db_path, DbPoolOptions options = {});
  ~DbPool();

  // Waits at most `wait` for a free connection.
  Result<DbConnection> get();

  // Ends the pool for the program's exit: no connection is handed out any
  // more ("the database is closed"), the connections in use are waited for
  // (at most the check-out wait; one still out then is closed when it comes
  // back), the write-ahead log is checkpointed into the database and every
  // connection is closed. Answers the checkpoint's error; a second call
  // does nothing.
  Status close();

  const std::filesystem::path& path() const;
  std::size_t idle_count() const;

  struct Impl;

 private:
  friend class DbConnection;
  explicit DbPool(std::unique_ptr<Impl> impl);
  void give_back(sqlite3* db, ConnectionExtras* extras, std::chrono::steady_clock::time_point opened, bool broken);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk
