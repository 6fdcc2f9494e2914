// The connection pool over zelk.db. Connections are opened outside the pool's
// lock (opening touches the file), handed out after a cheap validation, and
// cleaned on return. A maintenance thread closes connections that sat idle
// too long or grew too old and opens replacements, so the pool keeps its full
// count of configured connections.
#include "base/db_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/sqlite.h"
#include "base/sqlite_heap.h"

namespace zelk {

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr std::string_view kTimeoutText = "timed out waiting for connection";
constexpr std::string_view kClosedText = "the database is closed";
constexpr auto kRetryPause = std::chrono::milliseconds(100);

struct IdleConn {
  sqlite3* db;
  ConnectionExtras* extras;
  Clock::time_point opened;
  Clock::time_point returned;
};

Status set_db_flag(sqlite3* db, int op, int value, std::string_view what) {
  int out = -1;
  if (sqlite3_db_config(db, op, value, &out) != SQLITE_OK || out != value)
    return fail(fmt::format("could not set {} on the connection", what));
  return {};
}

}  // namespace

struct ConnectionExtras {
  AuthorizerCell cell;
  std::unique_ptr<ConnectionAttachment> attachment;
  bool asked = false;  // the connection's authorizer was called since the mark was last taken
  // A statement prepared under the connection's own authorizer and never
  // run: setting any authorizer expires it, so it shows cheaply whether a
  // user replaced the own one.
  sqlite3_stmt* sentinel = nullptr;
};

namespace {

// The authorizer every pooled connection keeps for its whole life.
int cell_authorizer(void* user, int action, const char* a1, const char* a2, const char* db, const char* trigger) {
  auto* x = static_cast<ConnectionExtras*>(user);
  x->asked = true;
  return x->cell.fn ? x->cell.fn(x->cell.arg, action, a1, a2, db, trigger) : SQLITE_OK;
}

// Whether the connection's own authorizer is still the one SQLite calls: a
// user that called sqlite3_set_authorizer itself replaced it. Preparing a
// statement asks the authorizer in place.
bool own_authorizer_in_place(sqlite3* db, ConnectionExtras* x) {
  x->asked = false;
  sqlite3_stmt* probe = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1", -1, &probe, nullptr);
  sqlite3_finalize(probe);
  return x->asked;
}

// Puts the connection's own authorizer in place (expiring its statements)
// and prepares a new sentinel under it.
void install_own_authorizer(sqlite3* db, ConnectionExtras* x) {
  sqlite3_set_authorizer(db, cell_authorizer, x);
  sqlite3_finalize(x->sentinel);
  x->sentinel = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1", -1, &x->sentinel, nullptr);
}

// A user that set an authorizer of its own expired the sentinel; one that
// only cleared the authorizer did not (SQLite expires nothing then), and
// that leaves the connection allowing everything, as its own authorizer
// does with an empty cell: users of the cell prove the authorizer before
// they rely on it (DbConnection::prove_own_authorizer).
void restore_replaced_authorizer(sqlite3* db, ConnectionExtras* x) {
  if (!x->sentinel || sqlite3_expired(x->sentinel)) install_own_authorizer(db, x);
}

// The attachment goes first: it finalizes the statements it keeps.
void close_connection(sqlite3* db, ConnectionExtras* x) {
  if (x) {
    x->attachment.reset();
    sqlite3_finalize(x->sentinel);
  }
  sqlite3_set_authorizer(db, nullptr, nullptr);
  sqlite3_close_v2(db);
  delete x;
}

}  // namespace

Status configure_connection(sqlite3* db) {
  if (auto ok = sql::exec(db, kConnectionPragmas); !ok) return ok;
  // Hardening: no schema corruption through writable_schema and friends, no
  // tokenizer pointers from SQL, and extension loading stays off.
  if (auto ok = set_db_flag(db, SQLITE_DBCONFIG_DEFENSIVE, 1, "defensive mode"); !ok) return ok;
  if (auto ok = set_db_flag(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, "fts3_tokenizer off"); !ok) return ok;
  if (auto ok = set_db_flag(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, "extension loading off"); !ok) return ok;
  // Bound values never steer how a statement is compiled. Without this a
  // LIKE or GLOB whose pattern is a parameter expires its statement when the
  // pattern is bound, and SQLite compiles it again at its first step: the
  // plugin SQL commands check a statement's program before it runs, and the
  // program they checked must be the one that steps.
  if (auto ok = set_db_flag(db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, "query planner stability"); !ok) return ok;
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxSqlValueBytes);
  return {};
}

struct DbPool::Impl {
  std::filesystem::path path;
  DbPoolOptions options;

  mutable std::mutex mutex;
  std::condition_variable available;  // an idle connection or a free slot appeared
  std::condition_variable wake;       // the maintenance thread's sleep
  std::deque<IdleConn> idle;
  std::size_t total = 0;  // idle + checked out + being opened
  std::string last_error;
  bool stopping = false;
  bool closed = false;    // close() began: no connection is handed out
  bool finished = false;  // close() ended: a connection that comes back is closed
  std::thread maintenance;

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (maintenance.joinable()) maintenance.join();
    for (auto& c : idle) close_connection(c.db, c.extras);
  }

  struct Opened {
    sqlite3* db;
    ConnectionExtras* extras;
  };
  // Opens and configures one connection (no lock held).
  Result<Opened> open_one() const {
    ZELK_TRY(db, sql::open(path.string(), kOpenFlags));
    if (auto ok = configure_connection(*db); !ok) {
      sqlite3_close_v2(*db);
      return fail(ok.error());
    }
    auto* extras = new ConnectionExtras;
    install_own_authorizer(*db, extras);
    return Opened{*db, extras};
  }

  // Fills free slots with new connections; called with `lock` held, drops it
  // while opening. Answers false when an opening failed.
  bool fill(std::unique_lock<std::mutex>& lock) {
    bool all_ok = true;
    while (!stopping && total < options.max_connections) {
      ++total;
      lock.unlock();
      auto db = open_one();
      lock.lock();
      if (db) {
        auto now = Clock::now();
        idle.push_back({db->db, db->extras, now, now});
        available.notify_one();
      } else {
        --total;
        last_error = db.error();
        all_ok = false;
        logging::error("desktop_lib::db_pool", "could not open a connection to {}: {}", path.string(), db.error());
        break;
      }
    }
    return all_ok;
  }

  bool expired(const IdleConn& c, Clock::time_point now) const {
    return now - c.returned >= options.idle_timeout || now - c.opened >= options.max_lifetime;
  }

  void maintain() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      wake.wait_for(lock, options.maintenance_interval, [this] { return stopping; });
      if (stopping) break;
      auto now = Clock::now();
      std::vector<IdleConn> to_close;
      for (auto it = idle.begin(); it != idle.end();) {
        if (expired(*it, now)) {
          to_close.push_back(*it);
          it = idle.erase(it);
          --total;
        } else {
          ++it;
        }
      }
      lock.unlock();
      for (const auto& c : to_close) close_connection(c.db, c.extras);
      lock.lock();
      fill(lock);
    }
  }
};

DbPool::DbPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DbPool::~DbPool() = default;

Result<std::shared_ptr<DbPool>> DbPool::open(const std::filesystem::path& db_path, DbPoolOptions options) {
  if (options.max_connections == 0) options.max_connections = 1;
  // Process-wide and idempotent; set with the pool because every command's
  // SQL reaches SQLite through it (the counting allocator's limit where the
  // program installed it, SQLite's own otherwise).
  sqlite_heap::set_limit(kSqliteHeapLimitBytes);
  auto impl = std::make_unique<Impl>();
  impl->path = db_path;
  impl->options = options;
  auto deadline = Clock::now() + options.wait;
  {
    std::unique_lock lock(impl->mutex);
    // Keep trying until every connection is open or the wait is over.
    while (!impl->fill(lock)) {
      if (Clock::now() + kRetryPause >= deadline) {
        std::string err = impl->last_error.empty() ? std::string(kTimeoutText) : impl->last_error;
        return fail(err);
      }
      lock.unlock();
      std::this_thread::sleep_for(kRetryPause);
      lock.lock();
    }
  }
  Impl* raw = impl.get();
  raw->maintenance = std::thread([raw] { raw->maintain(); });
  return std::shared_ptr<DbPool>(new DbPool(std::move(impl)));
}

Result<DbConnection> DbPool::get() {
  Impl& p = *impl_;
  auto deadline = Clock::now() + p.options.wait;
  std::unique_lock lock(p.mutex);
  for (;;) {
    if (p.closed) return fail(std::string(kClosedText));
    while (!p.idle.empty()) {
      IdleConn c = p.idle.front();
      p.idle.pop_front();
      lock.unlock();
      // Validation: a connection that cannot run an empty batch is discarded.
      bool valid = sql::exec(c.db, "").has_value();
      if (valid) return DbConnection(shared_from_this(), c.db, c.extras, c.opened);
      close_connection(c.db, c.extras);
      lock.lock();
      --p.total;
    }
    // A slot freed by a discarded connection is refilled by whoever waits.
    if (p.total < p.options.max_connections) {
      p.fill(lock);
      if (!p.idle.empty()) continue;
    }
    if (p.available.wait_until(lock, deadline) == std::cv_status::timeout && p.idle.empty()) {
      if (p.last_error.empty()) return fail(std::string(kTimeoutText));
      return fail(fmt::format("{}: {}", kTimeoutText, p.last_error));
    }
  }
}

void DbPool::give_back(sqlite3* db, ConnectionExtras* extras, Clock::time_point opened, bool broken) {
  Impl& p = *impl_;
  auto now = Clock::now();
  if (!broken) {
    // The next user gets a clean connection: no open transaction, no
    // statement left running, no authorizer or progress handler of the last
    // user. The connection's own authorizer stays, so the statements kept
    // on it stay valid; one set past it is replaced.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
      if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
    extras->cell = {};
    restore_replaced_authorizer(db, extras);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    if (!sqlite3_get_autocommit(db)) {
      if (!sql::exec(db, "ROLLBACK")) broken = true;
    }
  }
  bool finished;
  {
    std::lock_guard lock(p.mutex);
    finished = p.finished;
  }
  if (broken || finished || now - opened >= p.options.max_lifetime) {
    close_connection(db, extras);
    std::unique_lock lock(p.mutex);
    --p.total;
    // A waiter (or the maintenance thread) opens the replacement; a closing
    // pool waits for the count.
    p.available.notify_all();
    return;
  }
  {
    std::lock_guard lock(p.mutex);
    p.idle.push_back({db, extras, opened, now});
  }
  p.available.notify_all();
}

Status DbPool::close() {
  Impl& p = *impl_;
  {
    std::lock_guard lock(p.mutex);
    if (p.closed) return {};
    p.closed = true;
    p.stopping = true;
  }
  p.wake.notify_all();
  p.available.notify_all();  // waiting callers give up
  if (p.maintenance.joinable()) p.maintenance.join();
  std::deque<IdleConn> idle;
  {
    std::unique_lock lock(p.mutex);
    p.available.wait_for(lock, p.options.wait, [&] { return p.idle.size() == p.total; });
    p.finished = true;
    idle.swap(p.idle);
    p.total -= idle.size();
  }
  p.available.notify_all();
  Status checkpoint;
  if (!idle.empty()) checkpoint = sql::exec(idle.front().db, "PRAGMA wal_checkpoint(TRUNCATE)");
  for (auto& c : idle) close_connection(c.db, c.extras);
  return checkpoint;
}

const std::filesystem::path& DbPool::path() const { return impl_->path; }

std::size_t DbPool::idle_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->idle.size();
}

DbConnection::DbConnection(DbConnection&& o) noexcept
    : pool_(std::move(o.pool_)), db_(o.db_), extras_(o.extras_), opened_(o.opened_) {
  o.db_ = nullptr;
  o.extras_ = nullptr;
}

DbConnection& DbConnection::operator=(DbConnection&& o) noexcept {
  if (this != &o) {
    if (db_ && pool_) pool_->give_back(db_, extras_, opened_, false);
    pool_ = std::move(o.pool_);
    db_ = o.db_;
    extras_ = o.extras_;
    opened_ = o.opened_;
    o.db_ = nullptr;
    o.extras_ = nullptr;
  }
  return *this;
}

DbConnection::~DbConnection() {
  if (db_ && pool_) pool_->give_back(db_, extras_, opened_, false);
}

void DbConnection::discard() {
  if (db_ && pool_) pool_->give_back(db_, extras_, opened_, true);
  db_ = nullptr;
  extras_ = nullptr;
  pool_.reset();
}

AuthorizerCell* DbConnection::authorizer() const { return extras_ ? &extras_->cell : nullptr; }

bool DbConnection::take_authorizer_asked() {
  if (!extras_) return false;
  return std::exchange(extras_->asked, false);
}

bool DbConnection::prove_own_authorizer() {
  if (!extras_) return false;
  if (own_authorizer_in_place(db_, extras_)) return true;
  install_own_authorizer(db_, extras_);
  return false;
}

std::unique_ptr<ConnectionAttachment>& DbConnection::attachment() { return extras_->attachment; }

}  // namespace zelk
