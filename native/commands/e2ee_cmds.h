// The end-to-end data key: the process-wide E2eeState that holds the unlocked
// key, key-encryption keys derived with Argon2id, wrapping and unwrapping,
// the key check and key proof, the recovery key, the copy of each user's key
// in the credential store, and the e2ee_* commands built on them.
//
// The state's mutex is held only to copy, store or clear the key: never
// across a key derivation, a credential-store call or a pool wait.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/crypto.h"
#include "framework/command.h"
#include "base/poison_mutex.h"
#include "framework/credential_store.h"

namespace zelk {

inline constexpr std::string_view kE2eeLocked = "E2EE chưa mở khoá";
inline constexpr std::string_view kE2eePoisoned = "poisoned lock: another task failed inside";

// The labels of the key check and the key proof: protocol constants shared
// with the cloud service (which compares the values), not secrets.
inline constexpr std::string_view kKeyCheckLabel = "zelk-e2ee-key-check-v1";
inline constexpr std::string_view kKeyProofLabel = "zelk-e2ee-key-proof-v1";
static_assert(kKeyCheckLabel.size() == 22 && kKeyProofLabel.size() == 22);

// The credential-store service of the data keys; one entry per user id.
inline constexpr std::string_view kCryptoService = "zelk:crypto";
inline constexpr std::string_view kMasterKeyAccountPrefix = "master_key:";

// The unlocked data key (none: locked). An operation that leaves the critical
// section by an exception poisons the mutex; every later use then fails with
// kE2eePoisoned.
class E2eeState {
 public:
  // Runs fn(std::optional<crypto::Key32>&) under the mutex and answers its value.
  template <class F>
  auto with_key(F&& fn) {
    return guard_.run([&] { return fn(key_); });
  }

#ifdef ZELK_TEST_HOOKS
  void poison_for_test() { guard_.poison_for_test(); }
#endif

 private:
  PoisonMutex guard_{kE2eePoisoned};
  std::optional<crypto::Key32> key_;
};

// A copy of the unlocked key; kE2eeLocked when none is held.
Result<crypto::Key32> current_data_key(E2eeState& state);

struct KeyCheck {
  std::string key_check;
  std::string key_proof;
};
struct PasswordWrappedKey {
  std::string kdf_salt;
  std::string wrapped_dek;
  KeyCheck check;
};
struct RecoveryKit {
  std::string recovery_key;
  std::string rk_salt;
  std::string wrapped_dek_rk;
  KeyCheck check;
};

json to_json(const KeyCheck& k);
ordered_json to_json(const PasswordWrappedKey& w);
ordered_json to_json(const RecoveryKit& r);

// Argon2id (64 MiB, 3 passes, 1 lane) of the secret's UTF-8 bytes with the
// strict-base64 salt of at least 16 bytes.
Result<crypto::Key32> derive_key_encryption_key(std::string_view secret, std::string_view salt_b64);

// HMAC-SHA256 keyed with the data key over the label, in lower-case hex.
std::string key_check_hmac(const crypto::Key32& data_key, std::string_view label);
KeyCheck key_check_of(const crypto::Key32& data_key);

// The data key sealed under the key-encryption key: 80 base64 characters.
Result<std::string> wrap_data_key(const crypto::Key32& kek, const crypto::Key32& data_key);
Result<crypto::Key32> unwrap_data_key(const crypto::Key32& kek, std::string_view wrapped);

// The store entry of a user's data key: service "zelk:crypto", account
// "master_key:" + the user id exactly as given.
Result<platform::CredentialEntry> open_crypto_credential(std::string_view user_id);

// Stores the key in the user's entry (a store failure is logged, without key
// material, and the key is then held in memory only), then makes it current.
Result<KeyCheck> install_data_key(E2eeState& state, platform::CredentialStore& store, std::string_view user_id,
                                  const crypto::Key32& data_key);

// The password jobs (run on the blocking pool).
Result<crypto::Key32> unlock_with_password(std::string_view password, std::string_view kdf_salt,
                                           std::string_view wrapped);
Result<PasswordWrappedKey> wrap_with_password(std::string_view password, const crypto::Key32& data_key);

// The recovery key: 13 groups of 4 base32 characters joined by "-".
std::string encode_recovery_key(std::span<const std::uint8_t, 32> bytes);
// ASCII letters (upper-cased) and digits of the text; everything else dropped.
std::string normalize_recovery_key(std::string_view text);
Result<RecoveryKit> create_recovery_kit(const crypto::Key32& data_key);
Result<crypto::Key32> unlock_with_recovery_key(std::string_view recovery_key, std::string_view rk_salt,
                                               std::string_view wrapped);

}  // namespace zelk
