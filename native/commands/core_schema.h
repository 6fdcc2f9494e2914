// The core schema of zelk.db and its one migration, plus the creation
// statements of the two tables the setup sequence creates for the plugin
// platform (plugin_trust) and the reminders (reminder_log).
#pragma once
#include <sqlite3.h>

#include "base/db_pool.h"
#include "base/result.h"

namespace zelk {

// Every statement is guarded by IF NOT EXISTS: running it again changes nothing.
inline constexpr const char* kCoreSchema = R"sql(
CREATE TABLE IF NOT EXISTS plugin_registry (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  icon TEXT NOT NULL DEFAULT '🧩',
  description TEXT NOT NULL DEFAULT '',
  version TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  installed_at TEXT NOT NULL DEFAULT (datetime('now')),
  manifest_json TEXT NOT NULL DEFAULT '{}',
  source TEXT NOT NULL DEFAULT 'builtin'
);
CREATE TABLE IF NOT EXISTS plugin_settings (
  plugin_id TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (plugin_id, key)
);
CREATE TABLE IF NOT EXISTS app_meta (
  scope TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (scope, key)
);
CREATE TABLE IF NOT EXISTS oauth_accounts (
  id TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  email TEXT,
  name TEXT,
  avatar TEXT,
  scopes TEXT NOT NULL DEFAULT '[]',
  is_default INTEGER DEFAULT 0,
  status TEXT DEFAULT 'idle',
  error_msg TEXT,
  created_at TEXT NOT NULL,
  expires_at TEXT
);
CREATE TABLE IF NOT EXISTS oauth_usage_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  plugin_id TEXT NOT NULL,
  scopes_used TEXT NOT NULL DEFAULT '[]',
  used_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS plugin_audit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  plugin_id TEXT NOT NULL,
  action TEXT NOT NULL,
  resource TEXT,
  payload_hash TEXT,
  timestamp INTEGER NOT NULL,
  success INTEGER NOT NULL DEFAULT 1,
  error TEXT
);
CREATE INDEX IF NOT EXISTS idx_audit_plugin_id ON plugin_audit_log(plugin_id);
CREATE INDEX IF NOT EXISTS idx_audit_timestamp ON plugin_audit_log(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_oauth_usage_account ON oauth_usage_log(account_id);
CREATE INDEX IF NOT EXISTS idx_oauth_usage_plugin ON oauth_usage_log(plugin_id);
CREATE INDEX IF NOT EXISTS idx_oauth_accounts_provider ON oauth_accounts(provider);
)sql";

inline constexpr const char* kPluginTrustTable = R"sql(
CREATE TABLE IF NOT EXISTS plugin_trust (
  plugin_id TEXT PRIMARY KEY,
  level TEXT NOT NULL,
  publisher_key TEXT,
  version TEXT NOT NULL,
  zip_sha256 TEXT NOT NULL,
  bundle_sha256 TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))sql";

inline constexpr const char* kReminderLogTable =
    "CREATE TABLE IF NOT EXISTS reminder_log (key TEXT PRIMARY KEY, sent_at TEXT NOT NULL)";

// The built-in plugins whose rows the migration marks as 'builtin'.
inline constexpr const char* kBuiltinPluginIds[] = {
    "com.zelk.notes", "com.zelk.tasks", "com.zelk.calendar", "com.zelk.contacts",
    "com.zelk.files", "com.zelk.journal", "com.zelk.kanban",  "com.zelk.ai",
};

inline constexpr const char* kSourceMigrationLine = "[DB Migration] Added 'source' column to plugin_registry";

// Runs the core schema batch, then adds plugin_registry.source to a database
// made before the column existed (printing the migration line on stdout).
Status create_core_schema(sqlite3* db);

// Runs `sql` on a connection of its own, for the tables the setup creates
// for other modules; answers the pool's or the statement's error.
Status create_table(DbPool& pool, std::string_view sql);

}  // namespace zelk
