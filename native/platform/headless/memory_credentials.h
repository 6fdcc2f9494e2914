// An in-memory credential store for tests and the headless runner's tests:
// raw bytes per entry (so a stored value that is not text can be planted),
// failures armed per operation, and a log of every call (service, account and
// operation; never the secret).
#pragma once
#include <map>
#include <mutex>
#include <optional>

#include "framework/credential_store.h"

namespace zelk::platform {

class MemoryCredentialStore : public CredentialStore {
 public:
  enum class Op { Write, Read, Erase };
  struct Call {
    Op op;
    std::string service;
    std::string account;
    bool operator==(const Call&) const = default;
  };

  CredentialResult<void> write(const CredentialEntry& entry, std::span<const std::uint8_t> secret) override;
  CredentialResult<std::vector<std::uint8_t>> read(const CredentialEntry& entry) override;
  CredentialResult<void> erase(const CredentialEntry& entry) override;
  // Unlocks when the prompt is armed to be answered (set_locked's second argument).
  CredentialResult<bool> unlock() override;

  // A locked store fails every read, write and erase with Locked, as a
  // locked keyring does; its entries stay.
  void set_locked(bool locked, bool prompt_unlocks = false);

  // Makes every later call of `op` fail with `error` until cleared.
  void fail_next(Op op, CredentialError error);
  void clear_failures();

  // Direct access that bypasses the failures and the log.
  void plant(const CredentialEntry& entry, std::vector<std::uint8_t> bytes);
  std::optional<std::vector<std::uint8_t>> peek(const CredentialEntry& entry) const;
  std::optional<std::string> peek_text(const CredentialEntry& entry) const;
  std::size_t size() const;

  std::vector<Call> calls() const;
  void clear_calls();

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::vector<std::uint8_t>> entries_;
  std::map<Op, CredentialError> failures_;
  std::vector<Call> calls_;
  bool locked_ = false;
  bool prompt_unlocks_ = false;
};

}  // namespace zelk::platform
