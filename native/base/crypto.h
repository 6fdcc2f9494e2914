// Cryptographic primitives over OpenSSL 3 and libargon2: secure random bytes,
// key buffers that wipe themselves, AES-256-GCM with the nonce-ciphertext-tag
// layout of our ciphertexts, HMAC-SHA256, SipHash-1-3, Argon2 and a
// constant-time comparison. The key and payload commands are built on these;
// nothing here knows a command or writes a log.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelk::crypto {

using Bytes = std::vector<std::uint8_t>;

// Overwrites memory so that the compiler cannot drop the store.
void cleanse(void* data, std::size_t size);
inline void cleanse(std::string& s) { cleanse(s.data(), s.size()); }
inline void cleanse(Bytes& b) { cleanse(b.data(), b.size()); }

// A fixed-size secret (a data key, a key-encryption key) wiped when it ends.
template <std::size_t N>
struct SecretArray {
  std::array<std::uint8_t, N> bytes{};

  SecretArray() = default;
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { cleanse(bytes.data(), N); }

  std::span<const std::uint8_t, N> span() const { return bytes; }
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  static constexpr std::size_t size() { return N; }
};
using Key32 = SecretArray<32>;

// A byte buffer holding secret material, wiped when it ends.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(Bytes b) : b_(std::move(b)) {}
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      cleanse(b_);
      b_ = std::move(o.b_);
    }
    return *this;
  }
  ~SecretBytes() { cleanse(b_); }
  const Bytes& get() const { return b_; }
  // For a caller that fills it in place, again and again (still wiped when it ends).
  Bytes& buffer() { return b_; }
  std::size_t size() const { return b_.size(); }

 private:
  Bytes b_;
};

// A text holding secret material (a key in hexadecimal, a PIN), wiped when it ends.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string s) : s_(std::move(s)) {}
  SecretString(SecretString&&) noexcept = default;
  SecretString& operator=(SecretString&&) noexcept = delete;
  ~SecretString() { cleanse(s_); }
  const std::string& get() const { return s_; }

 private:
  std::string s_;
};

// Fills `out` from the operating-system-seeded generator. Fails only when the
// generator itself reports a failure (never with a partly random result).
Status random_bytes(std::span<std::uint8_t> out);
Result<Bytes> random_bytes(std::size_t n);

// Equal length and equal content, in time independent of the content.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// --- AES-256-GCM --------------------------------------------------------------
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;
// The one description every AES-GCM failure carries, whatever its cause.
inline constexpr std::string_view kCipherFailure = "aead error";

// AES-256-GCM under one key whose schedule is computed once: sealing draws a
// fresh 96-bit nonce and answers nonce || ciphertext || tag; opening takes the
// same layout. No associated data. One object serves the items of one call
// in turn; it is not shared between threads (a thread of its own takes a
// duplicate).
class Aes256Gcm {
 public:
  static Result<Aes256Gcm> create(std::span<const std::uint8_t, 32> key);
  // Another object under the same key schedule, for another thread.
  Result<Aes256Gcm> duplicate() const;
  Aes256Gcm(Aes256Gcm&& o) noexcept : ctx_(o.ctx_) { o.ctx_ = nullptr; }
  Aes256Gcm& operator=(Aes256Gcm&&) = delete;
  Aes256Gcm(const Aes256Gcm&) = delete;
  ~Aes256Gcm();

  // Errors are kCipherFailure.
  Result<Bytes> seal(std::span<const std::uint8_t> plaintext);
  Result<Bytes> seal_with_nonce(std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                                std::span<const std::uint8_t> plaintext);
  // Seals into `out`, which holds exactly kGcmNonceBytes + plaintext + kGcmTagBytes bytes.
  Status seal_into(std::span<std::uint8_t> out, std::span<const std::uint8_t> plaintext);
  // Verifies the tag before anything is released; any failure (short input,
  // altered bytes, wrong key) is kCipherFailure.
  Result<Bytes> open(std::span<const std::uint8_t> sealed);
  // The same into `plain` (wiped and emptied first; wiped again on failure),
  // so a caller opening many payloads keeps one buffer.
  Status open_into(std::span<const std::uint8_t> sealed, Bytes& plain);
  // The same into `plain`, which holds exactly sealed.size() - kGcmNonceBytes
  // - kGcmTagBytes bytes (wiped on failure).
  Status open_to(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> plain);

 private:
  explicit Aes256Gcm(void* ctx) : ctx_(ctx) {}
  Status seal_nonce_in_place(std::span<std::uint8_t> out, std::span<const std::uint8_t> plaintext);
  void* ctx_;  // EVP_CIPHER_CTX holding the key schedule
};

// --- MACs and hashes ------------------------------------------------------------
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// SHA-256 fed piece by piece; hex() answers the 64 lower-case digits once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::span<const std::uint8_t> piece);
  std::string hex();

 private:
  void* ctx_;  // EVP_MD_CTX
};

// BLAKE2b with a 64-byte result, unkeyed.
std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> message);

// Verifies a 64-byte Ed25519 signature with a 32-byte public key; any other
// size, or a key OpenSSL refuses, answers false.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

// SipHash-1-3 (one compression round, three finalisation rounds) with a
// 128-bit key; answers the 64-bit result.
Result<std::uint64_t> siphash13(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t> message);

// --- Argon2 -------------------------------------------------------------------
enum class Argon2Type { D, I, Id };

struct Argon2Params {
  Argon2Type type = Argon2Type::Id;
  std::uint32_t version = 0x13;
  std::uint32_t memory_kib = 19456;
  std::uint32_t iterations = 2;
  std::uint32_t lanes = 1;
};

// Raw Argon2 hash of `password` with `salt` into `out` (its size is the
// output length). The error is libargon2's description of the failure.
Status argon2_hash(const Argon2Params& params, std::span<const std::uint8_t> password,
                   std::span<const std::uint8_t> salt, std::span<std::uint8_t> out);

}  // namespace zelk::crypto
