// The credential-store commands (keychain_set, keychain_get, keychain_delete)
// and the portable layer every user of the credential store goes through:
// the allowed services, the size limits of an entry and the texts of the
// store's failures, so that every store implementation answers alike.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/db_pool.h"
#include "base/result.h"
#include "framework/command.h"
#include "framework/credential_store.h"

namespace zelk {

// Limits of an entry: the account in UTF-8 bytes, the secret in UTF-16 code units.
inline constexpr std::size_t kMaxCredentialAccountBytes = 513;
inline constexpr std::size_t kMaxCredentialSecretUnits = 1280;

inline constexpr std::string_view kCredentialNotText = "Data is not UTF-8 encoded";
// The error of every credential call while the store is locked: the
// interface asks the user to unlock it (keychain_unlock) instead of taking
// the entry for missing.
inline constexpr std::string_view kKeyringLockedText = "keyring_locked";

// "zelk:smtp" and "zelk:oauth"; "zelk:" + a valid plugin id; never the
// native side's own "zelk:auth" and "zelk:crypto". Refused: "Service '{}'
// không được phép".
Status check_keychain_service(std::string_view service);

// The accounts a plugin keeps in the credential store under "zelk:" + its
// id are listed in plugin_secret_accounts (the store cannot list a
// service's entries), so removing the plugin with its data erases them all.
inline constexpr const char* kPluginSecretAccountsTable =
    "CREATE TABLE IF NOT EXISTS plugin_secret_accounts (plugin_id TEXT NOT NULL, account TEXT NOT NULL, "
    "PRIMARY KEY (plugin_id, account))";

// Erases every listed secret of the plugin and its list; answers how many
// entries went. A store failure stops with its text and keeps the list.
Result<std::size_t> erase_plugin_secrets(DbPool& pool, platform::CredentialStore& store, std::string_view plugin_id);

// The entry of (service, account) after the account's length check.
Result<platform::CredentialEntry> open_credential(std::string_view service, std::string_view account);

// The text a store failure is shown with.
std::string describe_credential_error(const platform::CredentialError& error);

// Writes the secret text, creating the entry or replacing its secret.
Status credential_set(platform::CredentialStore& store, const platform::CredentialEntry& entry,
                      std::string_view secret);
// The stored text; nullopt when there is no entry; kCredentialNotText when
// the stored bytes are not valid UTF-8.
Result<std::optional<std::string>> credential_get(platform::CredentialStore& store,
                                                  const platform::CredentialEntry& entry);
// Success also when there was no entry.
Status credential_delete(platform::CredentialStore& store, const platform::CredentialEntry& entry);

// The credential store registered at start-up (the Secret Service in the
// program, an in-memory store in tests).
Result<std::shared_ptr<platform::CredentialStore>> credential_store_of(const CommandCall& c);

}  // namespace zelk
