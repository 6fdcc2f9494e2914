// Payload encryption, the legacy master-key derivation command and crypto salts (see crypto_cmds.h).
#include "commands/crypto_cmds.h"
#include "commands/common/module.h"

#include "commands/e2ee_cmds.h"
#include "commands/legacy_key.h"
#include "base/encoding.h"

#include <algorithm>
#include <thread>

namespace zelk {

using crypto::Aes256Gcm;
using crypto::Key32;

namespace {

constexpr std::size_t kCryptoSaltBytes = 32;

// The cipher of a payload call: the given key text, or the unlocked data key
// when none is given (the state is consulted only then).
Result<Aes256Gcm> batch_cipher(CommandCall& c, const std::optional<std::string>& key_hex) {
  if (key_hex) return parse_payload_key(*key_hex);
  auto state = c.state<E2eeState>();
  if (!state) return fail(std::string(kE2eeLocked));
  ZELK_TRY(key, current_data_key(*state));
  return Aes256Gcm::create(key->span());
}

Reply encrypt_payload(CommandCall& c) {
  ZELK_TRY(key_text, secret_arg(c, "keyHex"));
  ZELK_TRY(plaintext, c.arg<std::string>("plaintext"));
  ZELK_TRY(cipher, parse_payload_key(key_text->get()));
  ZELK_TRY(sealed, seal_payload(*cipher, *plaintext));
  return json(std::move(*sealed));
}

Reply decrypt_payload(CommandCall& c) {
  ZELK_TRY(key_text, secret_arg(c, "keyHex"));
  ZELK_TRY(text, c.arg<std::string>("ciphertextB64"));
  ZELK_TRY(cipher, parse_payload_key(key_text->get()));
  ZELK_TRY(plain, open_payload(*cipher, *text));
  return json(std::move(*plain));
}

Reply encrypt_payloads(CommandCall& c) {
  ZELK_TRY(key_hex, c.opt<std::string>("keyHex"));
  // Read in place: the texts are not copied out of the arguments.
  ZELK_TRY(plaintexts, c.arg<std::vector<std::string_view>>("plaintexts"));
  auto cipher = batch_cipher(c, *key_hex);
  if (key_hex->has_value()) crypto::cleanse(**key_hex);
  if (!cipher) return fail(cipher.error());
  ZELK_TRY(sealed, encrypt_payload_batch(*cipher, *plaintexts));
  return Answer::encoded(std::move(*sealed));
}

Reply decrypt_payloads(CommandCall& c) {
  ZELK_TRY(key_hex, c.opt<std::string>("keyHex"));
  ZELK_TRY(ciphertexts, c.arg<std::vector<std::string>>("ciphertexts"));
  auto cipher = batch_cipher(c, *key_hex);
  if (key_hex->has_value()) crypto::cleanse(**key_hex);
  if (!cipher) return fail(cipher.error());
  ordered_json out = ordered_json::array();
  for (const auto& r : decrypt_payload_batch(*cipher, *ciphertexts)) out.push_back(to_json(r));
  return Answer::ordered(out);
}

Reply generate_crypto_salt(CommandCall&) {
  ZELK_TRY(salt, generate_crypto_salt_text());
  return json(std::move(*salt));
}

Reply derive_master_key(CommandCall& c) {
  ZELK_TRY(pw, secret_arg(c, "password"));
  ZELK_TRY(salt, c.arg<std::string>("salt"));
  ZELK_TRY(key, derive_legacy_master_key(pw->get(), *salt));
  return json(std::move(*key));
}

}  // namespace

Result<Aes256Gcm> parse_payload_key(std::string_view key_hex) {
  auto bytes = encoding::hex_decode(key_hex);
  if (!bytes) return fail("Invalid key hex: " + bytes.error());
  crypto::SecretBytes held(std::move(*bytes));
  if (held.size() != Key32::size()) return fail(std::string("Key must be 32 bytes"));
  Key32 key;
  std::copy(held.get().begin(), held.get().end(), key.bytes.begin());
  return Aes256Gcm::create(key.span());
}

Result<std::string> seal_payload(Aes256Gcm& cipher, std::string_view plaintext) {
  auto sealed = cipher.seal(encoding::as_bytes(plaintext));
  if (!sealed) return fail("Encryption failed: " + sealed.error());
  return encoding::base64_encode(*sealed);
}

Result<std::string> open_payload(Aes256Gcm& cipher, std::string_view text) {
  auto bytes = encoding::base64_decode(text);
  if (!bytes) return fail("Invalid base64: " + bytes.error());
  if (bytes->size() < crypto::kGcmNonceBytes) return fail(std::string("Ciphertext too short"));
  auto plain = cipher.open(*bytes);
  if (!plain) return fail("Decryption failed: " + plain.error());
  crypto::SecretBytes held(std::move(*plain));
  if (auto ok = encoding::validate_utf8(held.get()); !ok) return fail("Invalid UTF-8: " + ok.error());
  return std::string(held.get().begin(), held.get().end());
}

ordered_json to_json(const PayloadDecryptResult& r) {
  return ordered_json{{"ok", r.ok},
                      {"value", r.value ? ordered_json(*r.value) : ordered_json(nullptr)},
                      {"error", r.error ? ordered_json(*r.error) : ordered_json(nullptr)}};
}

namespace {
// Batches of at least this many plaintext bytes per thread are sealed on
// several threads; smaller ones on the caller's alone.
constexpr std::size_t kBytesPerSealingThread = std::size_t{1} << 20;

// Seals plaintexts [lo, hi) into their places in `out`: record i's base64
// text starts at at[i], after its opening quote (and the comma before it).
Status seal_range(Aes256Gcm& cipher, const std::vector<std::string_view>& plaintexts,
                  const std::vector<std::size_t>& at, std::size_t lo, std::size_t hi, char* out) {
  crypto::Bytes sealed;
  for (std::size_t i = lo; i < hi; ++i) {
    const auto plain = encoding::as_bytes(plaintexts[i]);
    sealed.resize(crypto::kGcmNonceBytes + plain.size() + crypto::kGcmTagBytes);
    if (auto ok = cipher.seal_into(sealed, plain); !ok) return fail("Encryption failed: " + ok.error());
    char* dst = out + at[i];
    if (i > 0) dst[-2] = ',';
    // Base64 needs no JSON escaping.
    dst[-1] = '"';
    encoding::base64_write(dst, sealed);
    dst[encoding::base64_length(sealed.size())] = '"';
  }
  return {};
}
}  // namespace

Result<std::string> encrypt_payload_batch(Aes256Gcm& cipher, const std::vector<std::string_view>& plaintexts,
                                          unsigned max_threads) {
  // Every payload's text has a known length (its nonce and tag added, then a
  // third more as base64), so the answer is sized once and each record
  // written straight into its place: `[`, then `"…"` joined by commas, `]`.
  const std::size_t n = plaintexts.size();
  std::vector<std::size_t> at(n);
  std::size_t pos = 1, plain_bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    pos += i > 0 ? 2 : 1;
    at[i] = pos;
    pos += encoding::base64_length(plaintexts[i].size() + crypto::kGcmNonceBytes + crypto::kGcmTagBytes) + 1;
    plain_bytes += plaintexts[i].size();
  }
  const std::size_t total = pos + 1;

  // Large batches (a first sync of thousands of records) are split into runs
  // of about equal bytes, each sealed on its own thread under a duplicate of
  // the cipher; the nonces stay independent draws from the system generator.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const auto threads = static_cast<std::size_t>(
      std::clamp<std::size_t>(plain_bytes / kBytesPerSealingThread, 1, std::max(1u, std::min(hw, max_threads))));
  std::vector<std::size_t> cut{0};
  for (std::size_t i = 0, sum = 0; i < n && cut.size() < threads; ++i) {
    sum += plaintexts[i].size();
    if (sum * threads >= plain_bytes * cut.size()) cut.push_back(i + 1);
  }
  cut.push_back(n);
  std::vector<Aes256Gcm> others;
  for (std::size_t k = 2; k < cut.size(); ++k) {
    ZELK_TRY(copy, cipher.duplicate());
    others.push_back(std::move(*copy));
  }

  std::string out;
  // A few bytes more let the bridge's envelope go around the text in place.
  out.reserve(total + 16);
  Status failed;
  out.resize_and_overwrite(total, [&](char* p, std::size_t size) {
    p[0] = '[';
    p[size - 1] = ']';
    std::vector<Status> results(others.size());
    {
      std::vector<std::jthread> workers;
      for (std::size_t k = 0; k < others.size(); ++k)
        workers.emplace_back([&, k] {
          // Nothing may escape a thread of its own: a failure to allocate is an error like any other.
          try {
            results[k] = seal_range(others[k], plaintexts, at, cut[k + 1], cut[k + 2], p);
          } catch (const std::exception& e) {
            results[k] = fail(std::string("Encryption failed: ") + e.what());
          }
        });
      failed = seal_range(cipher, plaintexts, at, cut[0], cut[1], p);
    }
    for (auto& r : results)
      if (failed && !r) failed = std::move(r);
    return size;
  });
  if (!failed) return fail(failed.error());
  return out;
}

std::vector<PayloadDecryptResult> decrypt_payload_batch(Aes256Gcm& cipher, const std::vector<std::string>& ciphertexts) {
  std::vector<PayloadDecryptResult> out;
  out.reserve(ciphertexts.size());
  for (const auto& text : ciphertexts) {
    auto plain = open_payload(cipher, text);
    if (plain)
      out.push_back({true, std::move(*plain), std::nullopt});
    else
      out.push_back({false, std::nullopt, std::move(plain.error())});
  }
  return out;
}

Result<std::string> generate_crypto_salt_text() {
  ZELK_TRY(salt, crypto::random_bytes(kCryptoSaltBytes));
  return encoding::base64_encode(*salt);
}

const Module& crypto_module() {
  static const Module module{
      "crypto",
      {
        {"encrypt_payload", RunMode::Task, &encrypt_payload},
        {"decrypt_payload", RunMode::Task, &decrypt_payload},
        // One key parse per call, the whole list sealed or opened on the blocking pool.
        {"encrypt_payloads", RunMode::Blocking, &encrypt_payloads},
        {"decrypt_payloads", RunMode::Blocking, &decrypt_payloads},
        {"generate_crypto_salt", RunMode::Task, &generate_crypto_salt},
        // Argon2 occupies its thread for the whole derivation: blocking pool, not a task worker.
        {"derive_master_key", RunMode::Blocking, &derive_master_key},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
