// The operating system's credential store, as the key and keychain commands
// need it: one secret per (service, account) entry, written, read back as raw
// bytes, and deleted. "No entry" and "locked" are told apart from every
// other failure: a locked store must never read as an empty one.
// Implementations: the Secret Service (platform/linux/secret_service.h) for
// the program, an in-memory store (platform/headless/memory_credentials.h)
// for tests. The limits and texts every command shows are applied above this
// interface (commands/keychain.h), so both stores answer alike.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::platform {

struct CredentialEntry {
  std::string service;
  std::string account;
};

enum class CredentialFailure {
  NoEntry,          // nothing stored for the entry
  Locked,           // the store holds the entry (or may) but is locked: the user must unlock it
  NoStorageAccess,  // the store cannot be reached at all (no session, no service)
  PlatformFailure,  // the store refused this call
};

struct CredentialError {
  CredentialFailure kind;
  std::string detail;  // the store's own description; never holds the secret
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Creates the entry or replaces its secret.
  virtual CredentialResult<void> write(const CredentialEntry& entry, std::span<const std::uint8_t> secret) = 0;
  // The stored bytes exactly; NoEntry when there is none.
  virtual CredentialResult<std::vector<std::uint8_t>> read(const CredentialEntry& entry) = 0;
  // NoEntry when there was none.
  virtual CredentialResult<void> erase(const CredentialEntry& entry) = 0;
  // Asks the user to unlock the store (the desktop's own prompt); answers
  // whether it is unlocked now. A store that never locks answers true.
  virtual CredentialResult<bool> unlock() { return true; }
};

}  // namespace zelk::platform
