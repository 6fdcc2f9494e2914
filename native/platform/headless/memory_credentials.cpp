// In-memory credential store (see memory_credentials.h).
#include "platform/headless/memory_credentials.h"

#include "base/crypto.h"

namespace zelk::platform {

// Logs the call before any check, so a refused write also shows in calls(). An armed failure is
// tested before the lock and wins when both apply. An existing entry for the same service and
// account is replaced.
CredentialResult<void> MemoryCredentialStore::write(const CredentialEntry& entry,
                                                    std::span<const std::uint8_t> secret) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Op::Write, entry.service, entry.account});
  if (auto f = failures_.find(Op::Write); f != failures_.end()) return std::unexpected(f->second);
  if (locked_) return std::unexpected(CredentialError{CredentialFailure::Locked, "the keyring is locked"});
  auto& slot = entries_[{entry.service, entry.account}];
  // Cleansed while the slot still holds the old bytes: assigning a longer secret can reallocate
  // the vector and free them. For a new entry the slot is empty here.
  crypto::cleanse(slot);
  slot.assign(secret.begin(), secret.end());
  return {};
}

// Follows the same order as write. A locked store answers Locked even for an entry that does not
// exist; NoEntry comes only once it is open. The caller gets a copy.
CredentialResult<std::vector<std::uint8_t>> MemoryCredentialStore::read(const CredentialEntry& entry) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Op::Read, entry.service, entry.account});
  if (auto f = failures_.find(Op::Read); f != failures_.end()) return std::unexpected(f->second);
  if (locked_) return std::unexpected(CredentialError{CredentialFailure::Locked, "the keyring is locked"});
  auto it = entries_.find({entry.service, entry.account});
  if (it == entries_.end()) return std::unexpected(CredentialError{CredentialFailure::NoEntry, "No matching entry found in secure storage"});
  return it->second;
}

CredentialResult<void> MemoryCredentialStore::erase(const CredentialEntry& entry) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Op::Erase, entry.service, entry.account});
  if (auto f = failures_.find(Op::Erase); f != failures_.end()) return std::unexpected(f->second);
  if (locked_) return std::unexpected(CredentialError{CredentialFailure::Locked, "the keyring is locked"});
  auto it = entries_.find({entry.service, entry.account});
  if (it == entries_.end()) return std::unexpected(CredentialError{CredentialFailure::NoEntry, "No matching entry found in secure storage"});
  // Must precede the erase, which frees the bytes.
  crypto::cleanse(it->second);
  entries_.erase(it);
  return {};
}

// A store that stays locked is a false result, not an error. Armed failures do not apply and the
// call is not logged.
CredentialResult<bool> MemoryCredentialStore::unlock() {
  std::lock_guard lock(mutex_);
  if (locked_ && prompt_unlocks_) locked_ = false;
  return !locked_;
}

// Sets both flags, so set_locked(true) after set_locked(true, true) disarms the prompt again.
void MemoryCredentialStore::set_locked(bool locked, bool prompt_unlocks) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
  prompt_unlocks_ = prompt_unlocks;
}

// Holds one error per operation: arming the same one twice keeps the later error.
void MemoryCredentialStore::fail_next(Op op, CredentialError error) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(op, std::move(error));
}

void MemoryCredentialStore::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// Works on a locked store too, and replaces an entry that is already there.
void MemoryCredentialStore::plant(const CredentialEntry& entry, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  entries_[{entry.service, entry.account}] = std::move(bytes);
}

// nullopt means no entry; an empty vector is an entry whose secret is empty.
std::optional<std::vector<std::uint8_t>> MemoryCredentialStore::peek(const CredentialEntry& entry) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({entry.service, entry.account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Takes no lock itself: peek locks mutex_, which is not recursive.
std::optional<std::string> MemoryCredentialStore::peek_text(const CredentialEntry& entry) const {
  auto b = peek(entry);
  if (!b) return std::nullopt;
  return std::string(b->begin(), b->end());
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<MemoryCredentialStore::Call> MemoryCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void MemoryCredentialStore::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace zelk::platform
