// The plugin audit log: one row per sensitive action a plugin reports,
// listed newest first and pruned by age (never younger than seven days).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/db_pool.h"
#include "framework/command.h"

namespace zelk {

inline constexpr std::int64_t kMinAuditRetentionDays = 7;
inline constexpr std::int64_t kDefaultAuditQueryLimit = 200;

// The clock the audit commands read, in Unix milliseconds. Registered as
// state only where another clock is wanted; otherwise the system clock.
struct AuditClock {
  std::function<std::int64_t()> now_ms;
};
std::int64_t system_unix_ms();

struct AuditWrite {
  std::string plugin_id;
  std::string action;
  std::optional<std::string> resource;
  std::optional<std::string> payload_hash;
  bool success = true;
  std::optional<std::string> error;
};

struct AuditLogEntry {
  std::int64_t id = 0;
  std::string plugin_id;
  std::string action;
  std::optional<std::string> resource;
  std::int64_t timestamp = 0;
  bool success = true;
  std::optional<std::string> error;
};

Status audit_log_write(DbPool& pool, const AuditWrite& entry, std::int64_t now_ms);
// Newest first; a negative limit means no limit, 0 an empty list.
Result<std::vector<AuditLogEntry>> audit_log_query(DbPool& pool, const std::optional<std::string>& plugin_id,
                                                   std::int64_t limit);
// Deletes rows older than `days` days before `now_ms`; answers the count.
Result<std::int64_t> audit_log_clear(DbPool& pool, std::int64_t days, std::int64_t now_ms);

}  // namespace zelk
