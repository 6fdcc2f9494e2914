// The app_meta key-value store (scope, key, value) of zelk.db: the native
// side's reader and writer, the web interface's write policy, the start-up
// rows, and the app_meta_get / app_meta_set commands.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/db_pool.h"
#include "commands/common/module.h"
#include "framework/command.h"

namespace zelk {

// Writes one value, replacing an earlier one; waits for a pooled connection
// as the pool allows. Answers the pool's or the statement's error.
Status app_meta_write(DbPool& pool, std::string_view scope, std::string_view key, std::string_view value);

// The stored value, or nothing when there is no row.
Result<std::optional<std::string>> app_meta_read(DbPool& pool, std::string_view scope, std::string_view key);

enum class AppMetaWriteClass { Writable = 0, WriteOnce = 1, Refused = 2 };

// Which entries the web interface may write; scope and key compared byte for
// byte.
AppMetaWriteClass app_meta_write_policy(std::string_view scope, std::string_view key);

// Writes a write-once entry: the first writer wins in one statement, a later
// write of the same bytes succeeds without writing, another value is refused.
Status app_meta_write_once(DbPool& pool, std::string_view scope, std::string_view key, std::string_view value);

// The value of backup/last_restore: compact JSON, keys in alphabetical order.
std::string last_restore_json(RestoreOutcome outcome, std::string_view text, std::int64_t unix_seconds);

// The start-up rows of app_meta (failed writes are ignored).
void write_startup_rows(DbPool& pool, std::string_view version, RestoreOutcome outcome, std::string_view text,
                        std::int64_t unix_seconds);

}  // namespace zelk
