// OpenSSL 3 and libargon2 behind the small interface of crypto.h.
#include "base/crypto.h"
#include "base/encoding.h"

#include <algorithm>
#include <limits>
#include <memory>

#include <argon2.h>
#include <sys/mman.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace zelk::crypto {
namespace {

EVP_CIPHER_CTX* as_ctx(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

// GCM's limit on one message: 2^36 - 32 bytes.
constexpr std::uint64_t kGcmMaxPlaintext = (std::uint64_t{1} << 36) - 32;
// EVP updates take an int length, so long inputs go in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

// One text for every cipher error, so a caller cannot tell a wrong key from altered data or a bad
// length.
auto cipher_failure() { return fail(std::string(kCipherFailure)); }

}  // namespace

// OPENSSL_cleanse is used because a plain memset of memory about to be freed may be optimised
// away.
void cleanse(void* data, std::size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

Status random_bytes(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length.
  for (std::size_t done = 0; done < out.size();) {
    // With slices of 1 GiB, a request for 2.5 GiB is filled in three calls: 1, 1 and 0.5 GiB.
    int n = static_cast<int>(std::min(out.size() - done, kSlice));
    if (RAND_bytes(out.data() + done, n) != 1) {
      // The whole span is wiped, including slices already filled, so a caller never holds partly
      // random bytes.
      cleanse(out.data(), out.size());
      return fail(std::string("random generator failed"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<Bytes> random_bytes(std::size_t n) {
  Bytes out(n);
  ZELK_CHECK(random_bytes(std::span<std::uint8_t>(out)));
  return out;
}

// The time taken depends on the length, not on where the bytes differ. Different lengths are
// refused at once, so the length is not kept secret. Two empty inputs are equal.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<Aes256Gcm> Aes256Gcm::create(std::span<const std::uint8_t, 32> key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return cipher_failure();
  // Sets the cipher and expands the key once, with no nonce yet; each seal or open supplies its
  // own before touching data.
  if (EVP_EncryptInit_ex2(ctx, EVP_aes_256_gcm(), key.data(), nullptr, nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return cipher_failure();
  }
  return Aes256Gcm(ctx);
}

Aes256Gcm::~Aes256Gcm() {
  if (ctx_) EVP_CIPHER_CTX_free(as_ctx(ctx_));  // frees and wipes the key schedule
}

// Copies the expanded key, so the raw key is not needed again. Sealing and opening both change the
// context, so one object must not be used by two threads at once; each can have its own duplicate.
Result<Aes256Gcm> Aes256Gcm::duplicate() const {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return cipher_failure();
  if (EVP_CIPHER_CTX_copy(ctx, as_ctx(ctx_)) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return cipher_failure();
  }
  return Aes256Gcm(ctx);
}

Result<Bytes> Aes256Gcm::seal(std::span<const std::uint8_t> plaintext) {
  // Checked before the buffer is sized, so an oversized message costs no allocation.
  if (plaintext.size() > kGcmMaxPlaintext) return cipher_failure();
  Bytes out(kGcmNonceBytes + plaintext.size() + kGcmTagBytes);
  ZELK_CHECK(seal_into(out, plaintext));
  return out;
}

// The result is laid out as nonce, ciphertext, tag, and `out` must be exactly that long. A new
// random nonce is drawn for each message, because repeating one under the same key breaks GCM's
// secrecy and its tag.
Status Aes256Gcm::seal_into(std::span<std::uint8_t> out, std::span<const std::uint8_t> plaintext) {
  if (out.size() != kGcmNonceBytes + plaintext.size() + kGcmTagBytes) return cipher_failure();
  if (!random_bytes(out.first<kGcmNonceBytes>())) return cipher_failure();
  return seal_nonce_in_place(out, plaintext);
}

// Here the caller answers for the nonce: it must not have been used with this key for another
// message.
Result<Bytes> Aes256Gcm::seal_with_nonce(std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                                         std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() > kGcmMaxPlaintext) return cipher_failure();
  Bytes out(kGcmNonceBytes + plaintext.size() + kGcmTagBytes);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  ZELK_CHECK(seal_nonce_in_place(out, plaintext));
  return out;
}

// `out` starts with the nonce; the ciphertext and the tag follow it.
Status Aes256Gcm::seal_nonce_in_place(std::span<std::uint8_t> out, std::span<const std::uint8_t> plaintext) {
  // Repeated here because seal_into checks only that the two lengths agree, not the limit.
  if (plaintext.size() > kGcmMaxPlaintext) return cipher_failure();
  EVP_CIPHER_CTX* ctx = as_ctx(ctx_);
  // A null cipher and key keep the key schedule; only the nonce is new.
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, out.data(), nullptr) != 1) return cipher_failure();
  std::uint8_t* dst = out.data() + kGcmNonceBytes;
  for (std::size_t done = 0; done < plaintext.size();) {
    int n = static_cast<int>(std::min(plaintext.size() - done, kSlice));
    int written = 0;
    // GCM works as a stream, so each update gives out as many bytes as it takes in; any other
    // count is an error.
    if (EVP_EncryptUpdate(ctx, dst + done, &written, plaintext.data() + done, n) != 1 || written != n)
      return cipher_failure();
    done += static_cast<std::size_t>(n);
  }
  int tail = 0;
  // For the same reason the final step adds no bytes. It completes the tag, which can be read only
  // after it.
  if (EVP_EncryptFinal_ex(ctx, dst + plaintext.size(), &tail) != 1 || tail != 0) return cipher_failure();
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes), dst + plaintext.size()) != 1)
    return cipher_failure();
  return {};
}

Result<Bytes> Aes256Gcm::open(std::span<const std::uint8_t> sealed) {
  Bytes plain;
  ZELK_CHECK(open_into(sealed, plain));
  return plain;
}

// `plain` is a buffer to reuse from call to call; after a failure it is empty and its old content
// wiped.
Status Aes256Gcm::open_into(std::span<const std::uint8_t> sealed, Bytes& plain) {
  if (sealed.size() < kGcmNonceBytes + kGcmTagBytes) {
    cleanse(plain);
    plain.clear();
    return cipher_failure();
  }
  const std::size_t body = sealed.size() - kGcmNonceBytes - kGcmTagBytes;
  // The last payload's bytes are overwritten where this one's go and wiped
  // beyond them, so a buffer used for a whole batch is not wiped and
  // zero-filled again for each payload.
  if (plain.size() > body) cleanse(plain.data() + body, plain.size() - body);
  if (plain.capacity() < body) {
    // A larger buffer replaces the old one, wiped first, so no plaintext is left in freed memory.
    Bytes bigger(body);
    cleanse(plain);
    plain.swap(bigger);
  }
  plain.resize(body);
  // On failure open_to has already wiped the bytes, so clearing the length is enough.
  if (auto ok = open_to(sealed, plain); !ok) {
    plain.clear();
    return ok;
  }
  return {};
}

// `plain` must be exactly as long as the ciphertext. Decrypted bytes land in it before the tag has
// been checked, so every failing path wipes it, and its content may be used only after success.
Status Aes256Gcm::open_to(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> plain) {
  auto refuse = [&] {
    cleanse(plain.data(), plain.size());
    return cipher_failure();
  };
  // Tested before the subtraction below, which would wrap round to a huge length on a short input.
  if (sealed.size() < kGcmNonceBytes + kGcmTagBytes) return refuse();
  const std::size_t body = sealed.size() - kGcmNonceBytes - kGcmTagBytes;
  if (plain.size() != body) return refuse();
  EVP_CIPHER_CTX* ctx = as_ctx(ctx_);
  // The key from create stays in place. GCM runs the block cipher forwards in both directions, so
  // the same expanded key serves sealing and opening.
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, sealed.data(), nullptr) != 1) return refuse();
  const std::uint8_t* src = sealed.data() + kGcmNonceBytes;
  for (std::size_t done = 0; done < body;) {
    int n = static_cast<int>(std::min(body - done, kSlice));
    int written = 0;
    if (EVP_DecryptUpdate(ctx, plain.data() + done, &written, src + done, n) != 1 || written != n) return refuse();
    done += static_cast<std::size_t>(n);
  }
  // The control call takes a pointer to writable memory, so the tag is copied out of the read-only
  // input.
  std::array<std::uint8_t, kGcmTagBytes> tag{};
  std::copy_n(src + body, kGcmTagBytes, tag.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes), tag.data()) != 1) return refuse();
  int tail = 0;
  // This is where the tag is compared; failure means that the key, nonce, ciphertext or tag does
  // not match.
  if (EVP_DecryptFinal_ex(ctx, plain.data() + body, &tail) != 1) return refuse();
  return {};
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

// Pieces are hashed as if joined, so where the input is split does not affect the digest.
void Sha256Stream::update(std::span<const std::uint8_t> piece) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), piece.data(), piece.size());
}

// Ends the computation: call it once, after the last update. The 32 bytes become 64 hex digits.
std::string Sha256Stream::hex() {
  unsigned char out[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len);
  return encoding::hex_encode(std::span<const std::uint8_t>(out, len));
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  // An empty span may carry a null pointer, so this byte's address is passed instead; the length
  // stays 0 and it is never read.
  static const std::uint8_t kEmpty = 0;
  HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
       message.empty() ? &kEmpty : message.data(), message.size(), out.data(), &len);
  return out;
}

Result<std::uint64_t> siphash13(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t> message) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  if (!mac) return fail(std::string("SipHash is not available"));
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // The context keeps its own reference to the algorithm, so this one can be released straight
  // away.
  EVP_MAC_free(mac);
  if (!ctx) return fail(std::string("SipHash is not available"));
  // OpenSSL would otherwise produce 16 bytes with 2 and 4 rounds. The parameters hold the
  // addresses of these variables, which must therefore live until EVP_MAC_init has read them.
  std::size_t size = 8;
  unsigned int c_rounds = 1, d_rounds = 3;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<std::uint8_t, 8> out{};
  std::size_t out_len = 0;
  bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
            EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
            EVP_MAC_final(ctx, out.data(), &out_len, out.size()) == 1 && out_len == 8;
  EVP_MAC_CTX_free(ctx);
  if (!ok) return fail(std::string("SipHash computation failed"));
  std::uint64_t h = 0;
  // Starts from the last byte so that out[0] ends up lowest: bytes 01 02 followed by zeros give
  // 0x0201.
  for (int i = 7; i >= 0; --i) h = (h << 8) | out[i];  // written little-endian
  return h;
}

namespace {

// Argon2's working memory (19 MiB for a PIN, more for a key) is mapped for
// each hash and unmapped after it. Through malloc, glibc would raise its
// mmap threshold after the first such block is freed and keep every later
// one in the arena of the thread that hashed: tens of megabytes per task
// thread that the process never gave back.
int map_argon2_memory(std::uint8_t** memory, std::size_t bytes) {
  // mmap reports failure as MAP_FAILED, not null, and `*memory` is set only on success.
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memory = static_cast<std::uint8_t*>(p);
  return ARGON2_OK;
}

void unmap_argon2_memory(std::uint8_t* memory, std::size_t bytes) {
  if (memory) ::munmap(memory, bytes);
}

}  // namespace

Status argon2_hash(const Argon2Params& params, std::span<const std::uint8_t> password,
                   std::span<const std::uint8_t> salt, std::span<std::uint8_t> out) {
  // Indexed by the value of `params.type`, so the order here must match that enum's.
  static constexpr argon2_type kTypes[] = {Argon2_d, Argon2_i, Argon2_id};
  // The context holds 32-bit lengths. Without this test a password of 2^32 + 5 bytes would be
  // hashed as its first 5.
  if (password.size() > std::numeric_limits<std::uint32_t>::max() ||
      salt.size() > std::numeric_limits<std::uint32_t>::max())
    return fail(std::string(argon2_error_message(ARGON2_PWD_TOO_LONG)));
  if (out.size() > std::numeric_limits<std::uint32_t>::max())
    return fail(std::string(argon2_error_message(ARGON2_OUTPUT_TOO_LONG)));
  // Zeroed first, so the optional secret and associated data stay absent.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // The library only reads the password and the salt.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params.iterations;
  // Counted in KiB: 19 MiB is 19456.
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  // One thread for each lane. The thread count affects only speed, while the lane count is part of
  // the result.
  ctx.threads = params.lanes;
  ctx.version = params.version;
  ctx.allocate_cbk = &map_argon2_memory;
  ctx.free_cbk = &unmap_argon2_memory;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // The library checks the costs and lengths itself and reports values out of range through `rc`.
  int rc = ::argon2_ctx(&ctx, kTypes[static_cast<int>(params.type)]);
  if (rc != ARGON2_OK) {
    // No partial hash is left for a caller that overlooks the error.
    cleanse(out.data(), out.size());
    return fail(std::string(argon2_error_message(rc)));
  }
  return {};
}

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 64> out{};
  unsigned int len = 0;
  EVP_Digest(message.data(), message.size(), out.data(), &len, EVP_blake2b512(), nullptr);
  return out;
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  // Ed25519 keys are 32 bytes and signatures 64; other lengths are refused before OpenSSL sees
  // them.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 hashes the message itself, which also means that the whole
  // message must be given in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // A mismatch gives 0 and other errors may give a negative number, which would count as true, so
  // only 1 is accepted.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace zelk::crypto
