// Payload encryption, the legacy master-key derivation command and crypto salts (see crypto_cmds.h).
#include "commands/crypto_cmds.h"
#include "commands/common/module.h"

#include "commands/e2ee_cmds.h"
#include "commands/legacy_key.h"
#include "base/encoding.h"
#include "base/json_text.h"

#include <algorithm>
#include <cstring>
#include <functional>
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
  // Read in place: the texts are not copied out of the arguments.
  ZELK_TRY(ciphertexts, c.arg<std::vector<std::string_view>>("ciphertexts"));
  auto cipher = batch_cipher(c, *key_hex);
  if (key_hex->has_value()) crypto::cleanse(**key_hex);
  if (!cipher) return fail(cipher.error());
  // Written after room for the envelope's head, so the bridge does not move the answer up to put it in front.
  return Answer::encoded(decrypt_payload_batch(*cipher, *ciphertexts, kMaxCryptoThreads, kAnswerHeadRoom));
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

namespace {
// Opens one payload text into `plain`, through `sealed` (both kept by the
// caller between payloads); the error texts are open_payload's.
Status open_payload_into(Aes256Gcm& cipher, std::string_view text, crypto::Bytes& sealed, crypto::Bytes& plain) {
  if (auto ok = encoding::base64_decode_into(text, sealed); !ok) return fail("Invalid base64: " + ok.error());
  if (sealed.size() < crypto::kGcmNonceBytes) return fail(std::string("Ciphertext too short"));
  if (auto ok = cipher.open_into(sealed, plain); !ok) return fail("Decryption failed: " + ok.error());
  if (auto ok = encoding::validate_utf8(plain); !ok) {
    crypto::cleanse(plain);
    return fail("Invalid UTF-8: " + ok.error());
  }
  return {};
}

// Batches of at least this many bytes per thread are split between several
// threads; smaller ones run on the caller's alone.
constexpr std::size_t kBytesPerThread = std::size_t{1} << 20;

// Runs `work(cipher, lo, hi, run)` over the items [0, sizes.size()) split
// into runs of about equal bytes: one run for a small batch, up to
// `max_threads` for a large one (a first sync of thousands of records), each
// further run on a thread of its own under a duplicate of the cipher (all on
// the caller's when no duplicate can be made). Answers the first run's
// failure, if any.
using RunWork = std::function<Status(Aes256Gcm&, std::size_t lo, std::size_t hi, std::size_t run)>;

// Runs `work(k)` for k in [0, runs): 0 on the caller's thread, each other on
// a thread of its own; answers the first failure, if any.
Status run_on_threads(std::size_t runs, const std::function<Status(std::size_t)>& work) {
  std::vector<Status> results(runs);
  {
    std::vector<std::jthread> workers;
    for (std::size_t k = 1; k < runs; ++k)
      workers.emplace_back([&, k] {
        // Nothing may escape a thread of its own: a failure to allocate is an error like any other.
        try {
          results[k] = work(k);
        } catch (const std::exception& e) {
          results[k] = fail(std::string(e.what()));
        }
      });
    if (runs > 0) results[0] = work(0);
  }
  for (auto& r : results)
    if (!r) return r;
  return {};
}

Status split_between_threads(Aes256Gcm& cipher, const std::vector<std::size_t>& sizes, unsigned max_threads,
                             const RunWork& work) {
  const std::size_t n = sizes.size();
  std::size_t bytes = 0;
  for (auto b : sizes) bytes += b;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const auto threads = std::clamp<std::size_t>(bytes / kBytesPerThread, 1, std::max(1u, std::min(hw, max_threads)));
  std::vector<std::size_t> cut{0};
  for (std::size_t i = 0, sum = 0; i < n && cut.size() < threads; ++i) {
    sum += sizes[i];
    if (sum * threads >= bytes * cut.size()) cut.push_back(i + 1);
  }
  cut.push_back(n);
  std::vector<Aes256Gcm> others;
  for (std::size_t k = 2; k < cut.size(); ++k) {
    auto copy = cipher.duplicate();
    if (!copy) {
      // No second cipher: the whole batch runs on the caller's thread.
      others.clear();
      cut = {0, n};
      break;
    }
    others.push_back(std::move(*copy));
  }
  return run_on_threads(cut.size() - 1, [&](std::size_t k) {
    return work(k == 0 ? cipher : others[k - 1], cut[k], cut[k + 1], k);
  });
}
}  // namespace

Result<std::string> open_payload(Aes256Gcm& cipher, std::string_view text) {
  crypto::Bytes sealed;
  crypto::SecretBytes held;
  ZELK_CHECK(open_payload_into(cipher, text, sealed, held.buffer()));
  return std::string(held.get().begin(), held.get().end());
}

namespace {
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

// Opens ciphertexts [lo, hi) and appends their records, each led by a comma
// but the very first, to `out`.
void open_range(Aes256Gcm& cipher, const std::vector<std::string_view>& ciphertexts, std::size_t lo, std::size_t hi,
                std::string& out) {
  crypto::Bytes sealed;
  crypto::SecretBytes plain;
  for (std::size_t i = lo; i < hi; ++i) {
    if (i > 0) out.push_back(',');
    if (auto ok = open_payload_into(cipher, ciphertexts[i], sealed, plain.buffer()); ok) {
      out += R"({"ok":true,"value":)";
      const auto& bytes = plain.get();
      json_text::append_string(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      out += R"(,"error":null})";
    } else {
      out += R"({"ok":false,"value":null,"error":)";
      json_text::append_string(out, ok.error());
      out.push_back('}');
    }
  }
}
}  // namespace

Result<std::string> encrypt_payload_batch(Aes256Gcm& cipher, const std::vector<std::string_view>& plaintexts,
                                          unsigned max_threads) {
  // Every payload's text has a known length (its nonce and tag added, then a
  // third more as base64), so the answer is sized once and each record
  // written straight into its place: `[`, then `"…"` joined by commas, `]`.
  const std::size_t n = plaintexts.size();
  std::vector<std::size_t> at(n), sizes(n);
  std::size_t pos = 1;
  for (std::size_t i = 0; i < n; ++i) {
    pos += i > 0 ? 2 : 1;
    at[i] = pos;
    pos += encoding::base64_length(plaintexts[i].size() + crypto::kGcmNonceBytes + crypto::kGcmTagBytes) + 1;
    sizes[i] = plaintexts[i].size();
  }
  const std::size_t total = pos + 1;

  std::string out;
  // A few bytes more let the bridge's envelope go around the text in place.
  out.reserve(total + 16);
  Status done;
  out.resize_and_overwrite(total, [&](char* p, std::size_t size) {
    p[0] = '[';
    p[size - 1] = ']';
    // The nonces stay independent draws from the system generator on every thread.
    done = split_between_threads(cipher, sizes, max_threads, [&](Aes256Gcm& c, std::size_t lo, std::size_t hi, std::size_t) {
      return seal_range(c, plaintexts, at, lo, hi, p);
    });
    return size;
  });
  if (!done) return fail(done.error());
  return out;
}

std::string decrypt_payload_batch(Aes256Gcm& cipher, const std::vector<std::string_view>& ciphertexts,
                                  unsigned max_threads, std::size_t lead) {
  // The first run writes its records straight into the answer, which is
  // reserved for the whole batch beforehand; each other run writes a text of
  // its own, copied into its place afterwards by a thread each (the copies
  // and the first touch of the answer's pages were a quarter of the call on
  // one thread), which wipes its text after. The answer is byte for byte the
  // dump of the same records.
  std::vector<std::size_t> sizes;
  sizes.reserve(ciphertexts.size());
  for (auto t : ciphertexts) sizes.push_back(t.size());
  // About three quarters of the base64 as plaintext, plus each record's frame.
  const auto estimate = [&](std::size_t lo, std::size_t hi) {
    std::size_t bytes = 0;
    for (std::size_t i = lo; i < hi; ++i) bytes += sizes[i];
    return bytes / 4 * 3 + (hi - lo) * 48;
  };
  std::string out;
  // A few bytes more let the bridge's envelope go around the text in place.
  out.reserve(lead + estimate(0, sizes.size()) + 16);
  out.assign(lead, ' ');
  out.push_back('[');
  // One text per possible run; the first run's is the answer, the runs that do not happen leave theirs empty.
  std::vector<std::string> parts(std::max(1u, max_threads));
  auto done = split_between_threads(cipher, sizes, max_threads,
                                    [&](Aes256Gcm& c, std::size_t lo, std::size_t hi, std::size_t run) {
                                      std::string& text = run == 0 ? out : parts[run];
                                      if (run > 0) text.reserve(estimate(lo, hi));
                                      open_range(c, ciphertexts, lo, hi, text);
                                      return Status{};
                                    });
  if (!done) {
    // A run ran out of memory: the batch is opened again on this thread alone.
    for (auto& part : parts) crypto::cleanse(part);
    crypto::cleanse(out);
    out.assign(lead, ' ');
    out.push_back('[');
    open_range(cipher, ciphertexts, 0, ciphertexts.size(), out);
    out.push_back(']');
    return out;
  }
  std::vector<std::size_t> at(parts.size(), out.size());
  std::size_t total = out.size(), others = 0;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    at[k] = total;
    total += parts[k].size();
    others += parts[k].empty() ? 0 : 1;
  }
  total += 1;
  // More escapes than the estimate allowed for: the answer grows once here.
  if (out.capacity() < total + 16) out.reserve(total + 16);
  out.resize_and_overwrite(total, [&](char* p, std::size_t size) {
    const std::size_t threads = std::max<std::size_t>(others, 1);
    (void)run_on_threads(threads, [&](std::size_t k) {
      for (std::size_t j = 1 + k; j < parts.size(); j += threads) {
        std::memcpy(p + at[j], parts[j].data(), parts[j].size());
        crypto::cleanse(parts[j]);
      }
      return Status{};
    });
    p[size - 1] = ']';
    return size;
  });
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
