// Payload encryption for sync (AES-256-GCM ciphertext texts under a given key
// or the unlocked data key), the legacy master-key derivation of first-version
// accounts, crypto salts, and their commands.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/crypto.h"
#include "framework/command.h"

namespace zelk {

// A 64-digit hexadecimal key made into a ready cipher (key schedule computed
// once). Errors: "Invalid key hex: {}" with the decoder's description, "Key
// must be 32 bytes".
Result<crypto::Aes256Gcm> parse_payload_key(std::string_view key_hex);

// Base64 of nonce || ciphertext || tag of the plaintext's UTF-8 bytes.
Result<std::string> seal_payload(crypto::Aes256Gcm& cipher, std::string_view plaintext);
// The plaintext of a ciphertext text; the error texts name the failing step
// ("Invalid base64: {}", "Ciphertext too short", "Decryption failed: {}",
// "Invalid UTF-8: {}").
Result<std::string> open_payload(crypto::Aes256Gcm& cipher, std::string_view text);

// The batch jobs: one key parse for the whole list; a batch of several MiB
// is split between up to `max_threads` threads. Encryption stops at the first
// failure and answers the JSON text of the array of sealed payloads (each
// sealed straight into the text). Decryption answers the JSON text of one
// record per item, {"ok", "value", "error"} in that order, with
// open_payload's error texts, after `lead` blanks (room for the bridge's
// envelope, kAnswerHeadRoom).
inline constexpr unsigned kMaxCryptoThreads = 4;
Result<std::string> encrypt_payload_batch(crypto::Aes256Gcm& cipher, const std::vector<std::string_view>& plaintexts,
                                          unsigned max_threads = kMaxCryptoThreads);
std::string decrypt_payload_batch(crypto::Aes256Gcm& cipher, const std::vector<std::string_view>& ciphertexts,
                                  unsigned max_threads = kMaxCryptoThreads, std::size_t lead = 0);

// 32 random bytes in padded standard base64 (44 characters).
Result<std::string> generate_crypto_salt_text();

}  // namespace zelk
