// Keeps the full-text indexes of a plugin's tables in step with its writes.
//
// An index is "in step" when a row of app_meta (scope kFtsInStepScope, the
// index's name as key) says so: it was refilled whole in the transaction that
// wrote the row, and every write since went through a capture. A capture is
// opened on the connection of a plugin's write transaction before its
// statements run: SQLite's pre-update hook hands it each row those
// statements change in a table whose index is in step, with the indexed
// values the row had. Before the transaction commits, `apply` removes those
// values from the index and adds the rows as they are now, so a search never
// has to refill an index after a write, nor after a restart.
//
// A statement that changed the definition of an indexed table (a column
// added or dropped, the table dropped and made again) has the index refilled
// whole in the same transaction while the table still has every indexed
// field. Only one that took a field away (or the table) ends the index's
// standing: its app_meta row is deleted in the same transaction, and the next
// search refills it.
#pragma once
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelk {

inline constexpr const char* kFtsInStepScope = "fts-in-step";

// Non-empty and only [a-zA-Z0-9_]: a table, field or index name that may
// stand in SQL text (the full-text commands check theirs with it too).
Status validate_sql_identifier(std::string_view name);

// Writes or deletes the row saying `index` is in step (inside the caller's transaction).
Status fts_set_in_step(sqlite3* db, std::string_view index, bool in_step);
Result<bool> fts_is_in_step(sqlite3* db, std::string_view index);

class FtsCapture {
 public:
  // Opens a capture for the plugin's indexes that are in step (none: the
  // capture does nothing). The connection must be inside the write
  // transaction that `apply` finishes.
  static Result<FtsCapture> open(sqlite3* db, std::string_view plugin_id);
  FtsCapture(FtsCapture&&) noexcept;
  FtsCapture& operator=(FtsCapture&&) noexcept;
  ~FtsCapture();

  // Brings the indexes up to date with what was captured and closes the
  // capture. A failure leaves the caller to roll the transaction back.
  Status apply();

  struct State;

 private:
  explicit FtsCapture(std::unique_ptr<State> s);
  void close();
  std::unique_ptr<State> state_;
};

}  // namespace zelk
