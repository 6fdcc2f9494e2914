// Credential-store commands and the portable layer over the store (see keychain.h).
#include "commands/keychain.h"
#include "commands/common/module.h"

#include <fmt/format.h>

#include "commands/crypto_cmds.h"
#include "commands/common/plugin_id.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/log.h"
#include "base/sqlite.h"

namespace zelk {

using platform::CredentialEntry;
using platform::CredentialError;
using platform::CredentialFailure;
using platform::CredentialStore;

namespace {

// Matched byte for byte, and whatever follows it is the plugin id: "zelk:notes" gives "notes".
// erase_plugin_secrets builds the service name back from this same constant, so cutting and
// joining must stay in step or listed entries would not be found.
constexpr std::string_view kServicePrefix = "zelk:";

// Compared as a whole name, not as a prefix: "zelk:smtp2" matches no rule here and goes on to the
// plugin-id rule.
struct ServiceRule {
  std::string_view service;
  bool allowed;
};
// Exact services decided before the plugin-id rule.
constexpr ServiceRule kExactServices[] = {
    {"zelk:smtp", true},
    {"zelk:oauth", true},
    {"zelk:auth", false},
    {"zelk:crypto", false},
};

// The plugin id of a plugin's own service ("zelk:" + id), else nothing.
std::optional<std::string_view> plugin_of_service(std::string_view service) {
  // These names carry the prefix too, so they must be ruled out before the cut below; otherwise
  // "zelk:smtp" would count as a plugin called "smtp" and get its accounts listed.
  for (const auto& rule : kExactServices)
    if (service == rule.service) return std::nullopt;
  if (!service.starts_with(kServicePrefix)) return std::nullopt;
  return service.substr(kServicePrefix.size());
}

// Lists (or unlists) one account of a plugin's service.
Status note_plugin_account(DbPool& pool, std::string_view plugin_id, std::string_view account, bool present) {
  ZELK_TRY(conn, pool.get());
  // Both statements may be repeated: inserting a listed account is ignored and deleting an absent
  // row changes nothing. Both number the plugin id ?1 and the account ?2, so the binds below serve
  // either one.
  ZELK_TRY(st, sql::Statement::prepare(conn->get(), present ? "INSERT OR IGNORE INTO plugin_secret_accounts (plugin_id, account) VALUES (?1, ?2)"
                                                            : "DELETE FROM plugin_secret_accounts WHERE plugin_id = ?1 AND account = ?2"));
  ZELK_CHECK(st->bind_text(1, plugin_id));
  ZELK_CHECK(st->bind_text(2, account));
  return st->run();
}

// After a plugin's entry was written or erased: its list follows. A list
// that cannot be written is logged (the secret itself is in place).
void follow_plugin_account(const CommandCall& c, std::string_view service, std::string_view account, bool present) {
  auto id = plugin_of_service(service);
  if (!id) return;
  auto pool = c.state<DbPool>();
  if (!pool) return;
  if (auto ok = note_plugin_account(*pool, *id, account, present); !ok)
    logging::warn("desktop_lib", "plugin_secret_accounts of '{}' not updated: {}", *id, ok.error());
}

std::string too_long(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

}  // namespace

Status check_keychain_service(std::string_view service) {
  auto refused = [&] { return fail(fmt::format("Service '{}' không được phép", service)); };
  // A match settles the question either way, so "zelk:auth" is refused here even though "auth"
  // might pass as a plugin id.
  for (const auto& rule : kExactServices)
    if (service == rule.service) return rule.allowed ? Status{} : refused();
  if (!service.starts_with(kServicePrefix)) return refused();
  if (!validate_plugin_id(service.substr(kServicePrefix.size()))) return refused();
  return {};
}

Result<CredentialEntry> open_credential(std::string_view service, std::string_view account) {
  // size() counts bytes, so 513 pass and 514 fail, and a letter of several UTF-8 bytes uses up
  // several. The store is not touched here; the entry only takes its own copies of both names.
  if (account.size() > kMaxCredentialAccountBytes) return fail(too_long("user", kMaxCredentialAccountBytes));
  return CredentialEntry{std::string(service), std::string(account)};
}

std::string describe_credential_error(const CredentialError& error) {
  switch (error.kind) {
    case CredentialFailure::NoEntry:
      return "No matching entry found in secure storage";
    case CredentialFailure::Locked:
      return std::string(kKeyringLockedText);
    case CredentialFailure::NoStorageAccess:
      return fmt::format("Couldn't access platform secure storage: {}", error.detail);
    case CredentialFailure::PlatformFailure:
      // Shares the return after the switch, which also answers for a value outside the listed
      // kinds.
      break;
  }
  return fmt::format("Platform secure storage failure: {}", error.detail);
}

Status credential_set(CredentialStore& store, const CredentialEntry& entry, std::string_view secret) {
  // credential_get refuses bytes that are not UTF-8, so they are turned away before they could be
  // stored and never read back.
  if (!encoding::validate_utf8(secret)) return fail(std::string(kCredentialNotText));
  // Counted in UTF-16 code units: 1280 ASCII letters fit, but only 640 characters from outside the
  // basic plane, which take two units each. The message gives the limit in bytes, 1280 * 2 = 2560.
  if (encoding::utf16_length(secret) > kMaxCredentialSecretUnits)
    return fail(too_long("password encoded as UTF-16", kMaxCredentialSecretUnits * 2));
  auto r = store.write(entry, encoding::as_bytes(secret));
  if (!r) return fail(describe_credential_error(r.error()));
  return {};
}

Result<std::optional<std::string>> credential_get(CredentialStore& store, const CredentialEntry& entry) {
  auto r = store.read(entry);
  if (!r) {
    // Only a missing entry becomes an empty optional. A locked store stays an error, so callers
    // can tell the two apart.
    if (r.error().kind == CredentialFailure::NoEntry) return std::optional<std::string>{};
    return fail(describe_credential_error(r.error()));
  }
  // The buffer moves into this holder, while the returned string is a separate copy made from it.
  crypto::SecretBytes bytes(std::move(*r));
  if (!encoding::validate_utf8(bytes.get())) return fail(std::string(kCredentialNotText));
  return std::optional<std::string>(std::string(bytes.get().begin(), bytes.get().end()));
}

Status credential_delete(CredentialStore& store, const CredentialEntry& entry) {
  auto r = store.erase(entry);
  // A missing entry counts as deleted, which lets erase_plugin_secrets be run again after it
  // stopped halfway.
  if (!r && r.error().kind != CredentialFailure::NoEntry) return fail(describe_credential_error(r.error()));
  return {};
}

Result<std::size_t> erase_plugin_secrets(DbPool& pool, CredentialStore& store, std::string_view plugin_id) {
  std::vector<std::string> accounts;
  {
    // The inner block ends the statement and gives up the connection before the erase loop, where
    // note_plugin_account asks the pool for one per account. Collecting the names first also means
    // no rows are deleted under an open query.
    ZELK_TRY(conn, pool.get());
    ZELK_TRY(st, sql::Statement::prepare(conn->get(), "SELECT account FROM plugin_secret_accounts WHERE plugin_id = ?1"));
    ZELK_CHECK(st->bind_text(1, plugin_id));
    while (true) {
      ZELK_TRY(row, st->step());
      if (!*row) break;
      accounts.push_back(st->column_text(0));
    }
  }
  const std::string service = fmt::format("{}{}", kServicePrefix, plugin_id);
  for (const auto& account : accounts) {
    ZELK_TRY(entry, open_credential(service, account));
    // The secret goes first and its row second. If the erase fails, the row remains for another
    // attempt; if the row's removal fails, the next attempt finds no entry and carries on. With
    // three accounts and a failure at the second, the first is gone and unlisted, the other two
    // are still listed.
    ZELK_CHECK(credential_delete(store, *entry));
    ZELK_CHECK(note_plugin_account(pool, plugin_id, account, false));
  }
  // Counts the listed accounts, including one whose entry was already missing from the store.
  return accounts.size();
}

Result<std::shared_ptr<CredentialStore>> credential_store_of(const CommandCall& c) {
  auto store = c.state<CredentialStore>();
  if (!store) return fail(std::string("Couldn't access platform secure storage: no credential store"));
  return store;
}

namespace {

// The entry named by the command's "service" and "account", after the
// service rule and the account limit.
Result<CredentialEntry> entry_of(CommandCall& c) {
  ZELK_TRY(service, c.arg<std::string>("service"));
  ZELK_TRY(account, c.arg<std::string>("account"));
  ZELK_CHECK(check_keychain_service(*service));
  return open_credential(*service, *account);
}

Reply keychain_set(CommandCall& c) {
  ZELK_TRY(service, c.arg<std::string>("service"));
  ZELK_TRY(account, c.arg<std::string>("account"));
  // Taken before the service check, so a call with both a bad secret and a refused service reports
  // the secret.
  ZELK_TRY(held, secret_arg(c, "secret"));
  ZELK_CHECK(check_keychain_service(*service));
  ZELK_TRY(entry, open_credential(*service, *account));
  ZELK_TRY(store, credential_store_of(c));
  ZELK_CHECK(credential_set(**store, *entry, held->get()));
  // Reached only once the store has accepted the secret, so a failed write lists no account.
  follow_plugin_account(c, *service, *account, true);
  return json(nullptr);
}

Reply keychain_get(CommandCall& c) {
  ZELK_TRY(entry, entry_of(c));
  ZELK_TRY(store, credential_store_of(c));
  ZELK_TRY(secret, credential_get(**store, *entry));
  // Null stands for no entry; an entry that holds an empty text answers "" instead.
  if (!*secret) return json(nullptr);
  return json(std::move(**secret));
}

Reply keychain_delete(CommandCall& c) {
  ZELK_TRY(entry, entry_of(c));
  ZELK_TRY(store, credential_store_of(c));
  ZELK_CHECK(credential_delete(**store, *entry));
  // Runs also when the store had no such entry, which clears a row left behind without its secret.
  follow_plugin_account(c, entry->service, entry->account, false);
  return json(nullptr);
}

// Shows the desktop's unlock prompt for the keyring; answers whether it is
// unlocked now (false: the user dismissed it).
Reply keychain_unlock(CommandCall& c) {
  ZELK_TRY(store, credential_store_of(c));
  auto r = (*store)->unlock();
  if (!r) return fail(describe_credential_error(r.error()));
  return json(*r);
}

}  // namespace

const Module& keychain_module() {
  static const Module module{
      "keychain",
      {
        {"keychain_set", RunMode::Task, &keychain_set},
        {"keychain_get", RunMode::Task, &keychain_get},
        {"keychain_delete", RunMode::Task, &keychain_delete},
        // The prompt waits for the user, as a dialog does.
        {"keychain_unlock", RunMode::Blocking, &keychain_unlock},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
