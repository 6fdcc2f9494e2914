// Payload encryption, the legacy master-key derivation command and crypto salts (see crypto_cmds.h).
#include "commands/crypto_cmds.h"
#include "commands/common/module.h"

#include "commands/e2ee_cmds.h"
#include "commands/legacy_key.h"
#include "base/encoding.h"
#include "base/json_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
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
// Grows `buf` to at least `need` bytes, keeping its first `keep`: a larger
// buffer takes them and the old one is wiped before it goes, so no plaintext
// is left in freed memory.
void grow_secret(crypto::Bytes& buf, std::size_t need, std::size_t keep) {
  if (buf.size() >= need) return;
  crypto::Bytes bigger(std::max(need, buf.size() * 2));
  std::copy_n(buf.begin(), keep, bigger.begin());
  crypto::cleanse(buf);
  buf.swap(bigger);
}

// Opens one payload text into `plain` from `at` on (grown as needed), through
// `sealed` (both kept by the caller between payloads); answers the
// plaintext's size. The error texts are open_payload's; a plaintext that is
// no UTF-8 is wiped.
Result<std::size_t> open_payload_at(Aes256Gcm& cipher, std::string_view text, crypto::Bytes& sealed,
                                    crypto::Bytes& plain, std::size_t at) {
  if (auto ok = encoding::base64_decode_into(text, sealed); !ok) return fail("Invalid base64: " + ok.error());
  if (sealed.size() < crypto::kGcmNonceBytes) return fail(std::string("Ciphertext too short"));
  const std::size_t tail = crypto::kGcmNonceBytes + crypto::kGcmTagBytes;
  const std::size_t size = sealed.size() >= tail ? sealed.size() - tail : 0;
  grow_secret(plain, at + size, at);
  const std::span<std::uint8_t> into(plain.data() + at, size);
  if (auto ok = cipher.open_to(sealed, into); !ok) return fail("Decryption failed: " + ok.error());
  if (auto ok = encoding::validate_utf8(into); !ok) {
    crypto::cleanse(into.data(), into.size());
    return fail("Invalid UTF-8: " + ok.error());
  }
  return size;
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

// The threads a batch of `bytes` is worth: one per kBytesPerThread, at
// least one, at most `max_threads` and the processors.
std::size_t batch_threads(std::size_t bytes, unsigned max_threads) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(bytes / kBytesPerThread, 1, std::max(1u, std::min(hw, max_threads)));
}

// `count` duplicates of the cipher for the threads beside the caller's, or
// none when one cannot be made (the batch then runs on the caller's alone).
std::vector<Aes256Gcm> other_ciphers(const Aes256Gcm& cipher, std::size_t count) {
  std::vector<Aes256Gcm> others;
  for (std::size_t k = 0; k < count; ++k) {
    auto copy = cipher.duplicate();
    if (!copy) return {};
    others.push_back(std::move(*copy));
  }
  return others;
}

Status split_between_threads(Aes256Gcm& cipher, const std::vector<std::size_t>& sizes, unsigned max_threads,
                             const RunWork& work) {
  const std::size_t n = sizes.size();
  std::size_t bytes = 0;
  for (auto b : sizes) bytes += b;
  const std::size_t threads = batch_threads(bytes, max_threads);
  std::vector<std::size_t> cut{0};
  for (std::size_t i = 0, sum = 0; i < n && cut.size() < threads; ++i) {
    sum += sizes[i];
    if (sum * threads >= bytes * cut.size()) cut.push_back(i + 1);
  }
  cut.push_back(n);
  std::vector<Aes256Gcm> others = other_ciphers(cipher, cut.size() - 2);
  if (others.size() + 2 < cut.size()) cut = {0, n};
  return run_on_threads(cut.size() - 1, [&](std::size_t k) {
    return work(k == 0 ? cipher : others[k - 1], cut[k], cut[k + 1], k);
  });
}
}  // namespace

Result<std::string> open_payload(Aes256Gcm& cipher, std::string_view text) {
  crypto::Bytes sealed;
  crypto::SecretBytes held;
  ZELK_TRY(size, open_payload_at(cipher, text, sealed, held.buffer(), 0));
  return std::string(held.get().begin(), held.get().begin() + static_cast<std::ptrdiff_t>(*size));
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

// The opening's answer, one record per payload: {"ok":true,"value":…,"error":null}
// or {"ok":false,"value":null,"error":…}, joined by commas.
constexpr std::string_view kOpenedHead = R"({"ok":true,"value":)";
constexpr std::string_view kOpenedTail = R"(,"error":null})";
constexpr std::string_view kRefusedHead = R"({"ok":false,"value":null,"error":)";

// A batch is opened in chunks of about this many bytes of base64, whose
// plaintexts stay in the processor's cache between opening and writing.
constexpr std::size_t kChunkBytes = std::size_t{128} << 10;

// A worker's buffers, kept for all the chunks it opens: the chunk's
// plaintexts one after the other (wiped when the worker ends) and, per
// payload, where its plaintext lies or why it was refused.
struct OpenWorker {
  explicit OpenWorker(Aes256Gcm& c) : cipher(c) { plain.buffer().resize(kChunkBytes); }
  struct Item {
    std::size_t at = 0, size = 0;
    std::string error;  // empty: opened
  };
  Aes256Gcm& cipher;
  crypto::Bytes sealed;
  crypto::SecretBytes plain;
  std::vector<Item> items;
};

// Opens payloads [lo, hi) into the worker's buffers and answers the length
// of their records in the answer, each led by a comma but the very first.
std::size_t open_chunk(OpenWorker& w, const std::vector<std::string_view>& texts, std::size_t lo, std::size_t hi) {
  w.items.resize(hi - lo);
  std::size_t used = 0, length = 0;
  for (std::size_t i = lo; i < hi; ++i) {
    auto& item = w.items[i - lo];
    item.error.clear();
    length += i > 0 ? 1 : 0;
    if (auto size = open_payload_at(w.cipher, texts[i], w.sealed, w.plain.buffer(), used); size) {
      item.at = used;
      item.size = *size;
      used += *size;
      const auto* bytes = reinterpret_cast<const char*>(w.plain.get().data()) + item.at;
      length += kOpenedHead.size() + json_text::string_length({bytes, item.size}) + kOpenedTail.size();
    } else {
      item.error = std::move(size.error());
      length += kRefusedHead.size() + json_text::string_length(item.error) + 1;
    }
  }
  return length;
}

char* put(char* dst, std::string_view s) {
  std::memcpy(dst, s.data(), s.size());
  return dst + s.size();
}

// Writes the records open_chunk measured at `dst`.
void write_chunk(const OpenWorker& w, std::size_t lo, char* dst) {
  const auto* plain = reinterpret_cast<const char*>(w.plain.get().data());
  for (std::size_t k = 0; k < w.items.size(); ++k) {
    const auto& item = w.items[k];
    if (lo + k > 0) *dst++ = ',';
    if (item.error.empty()) {
      dst = put(dst, kOpenedHead);
      dst = json_text::write_string(dst, {plain + item.at, item.size});
      dst = put(dst, kOpenedTail);
    } else {
      dst = put(dst, kRefusedHead);
      dst = json_text::write_string(dst, item.error);
      *dst++ = '}';
    }
  }
}

// Where the chunks' records go in the answer: a chunk is placed once it and
// every chunk before it are measured. A worker measures a chunk, then opens
// the next before it writes the first, so the chunks before are measured by
// then as a rule; when one is not, the worker waits a little, then writes
// its chunk apart (copied into its place at the end): no worker ever waits
// long for another that the system has put aside.
constexpr std::size_t kUnplaced = SIZE_MAX;
constexpr auto kPlaceWait = std::chrono::microseconds(40);

struct Placement {
  Placement(std::size_t chunks, std::size_t first)
      : lengths(chunks, kUnplaced), starts(std::make_unique<std::atomic<std::size_t>[]>(std::max<std::size_t>(chunks, 1))),
        next_start(first) {
    for (std::size_t k = 0; k < chunks; ++k) starts[k].store(kUnplaced, std::memory_order_relaxed);
  }
  std::mutex mutex;
  std::vector<std::size_t> lengths;  // under the mutex
  std::unique_ptr<std::atomic<std::size_t>[]> starts;
  std::size_t frontier = 0, next_start;  // under the mutex
};

// Records chunk k's length and places every chunk now placeable.
void measured(Placement& place, std::size_t k, std::size_t length) {
  std::lock_guard lock(place.mutex);
  place.lengths[k] = length;
  while (place.frontier < place.lengths.size() && place.lengths[place.frontier] != kUnplaced) {
    place.starts[place.frontier].store(place.next_start, std::memory_order_release);
    place.next_start += place.lengths[place.frontier++];
  }
}

// Chunk k's start, waiting kPlaceWait at most for the worker of a chunk
// before it to measure that chunk; kUnplaced if still unknown.
std::size_t start_of(const Placement& place, std::size_t k) {
  auto at = place.starts[k].load(std::memory_order_acquire);
  if (at != kUnplaced) return at;
  const auto until = std::chrono::steady_clock::now() + kPlaceWait;
  for (unsigned spin = 1;; ++spin) {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_ia32_pause();
#endif
    if (at = place.starts[k].load(std::memory_order_acquire); at != kUnplaced) return at;
    if (spin % 64 == 0 && std::chrono::steady_clock::now() >= until) return kUnplaced;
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
  // The batch is cut into chunks taken in order by up to `max_threads`
  // workers (a small batch: the caller's thread alone). A worker opens a
  // chunk into its own buffer and measures its records, which places it (and
  // any chunk after it already measured) where the chunk before it ends;
  // then, with the next chunk opened and measured, it writes the first
  // straight into its place from the cached plaintexts. A chunk whose place
  // is still unknown by then, or would pass the answer reserved from an
  // estimate beforehand, is written apart and copied in at the end. The
  // answer is byte for byte the dump of the same records.
  const std::size_t n = ciphertexts.size();
  std::vector<std::size_t> cut{0};
  std::size_t bytes = 0;
  for (std::size_t i = 0, chunk = 0; i < n; ++i) {
    bytes += ciphertexts[i].size();
    chunk += ciphertexts[i].size();
    if (chunk >= kChunkBytes || i + 1 == n) {
      cut.push_back(i + 1);
      chunk = 0;
    }
  }
  const std::size_t chunks = cut.size() - 1;
  const std::size_t threads = std::min(batch_threads(bytes, max_threads), std::max<std::size_t>(chunks, 1));
  std::vector<Aes256Gcm> others = other_ciphers(cipher, threads - 1);

  // About three quarters of the base64 as plaintext, a 40th more for
  // escapes, plus each record's frame; ']' after.
  const std::size_t estimate = lead + 1 + bytes / 4 * 3 + bytes / 40 + n * 48 + 1;
  std::string out;
  // A few bytes more let the bridge's envelope go around the text in place.
  out.reserve(estimate + 16);
  Placement place(chunks, lead + 1);
  std::vector<std::string> apart(chunks);
  std::vector<char> in_place(chunks, 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  bool fits = true;
  out.resize_and_overwrite(estimate, [&](char* p, std::size_t size) {
    std::memset(p, ' ', lead);
    p[lead] = '[';
    const std::size_t limit = size - 1;  // room for ']'
    // Writes chunk k, measured into `w`, in its place or apart.
    const auto write = [&](const OpenWorker& w, std::size_t k, std::size_t length) {
      if (const auto begin = start_of(place, k); begin != kUnplaced && begin + length <= limit) {
        write_chunk(w, cut[k], p + begin);
        in_place[k] = 1;
      } else {
        apart[k].resize_and_overwrite(length, [&](char* q, std::size_t m) {
          write_chunk(w, cut[k], q);
          return m;
        });
      }
    };
    const auto work = [&](Aes256Gcm& c) {
      // Two sets of buffers: the chunk being opened and the one measured before it, still to be written.
      OpenWorker first(c), second(c);
      OpenWorker *opening = &first, *held = &second;
      std::size_t held_chunk = kUnplaced, held_length = 0;
      // A chunk that fails is never measured: those after it are written
      // apart, and the batch is opened again below.
      for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
        try {
          const std::size_t length = open_chunk(*opening, ciphertexts, cut[k], cut[k + 1]);
          measured(place, k, length);
          if (held_chunk != kUnplaced) write(*held, held_chunk, held_length);
          held_chunk = k;
          held_length = length;
          std::swap(opening, held);
        } catch (const std::exception&) {
          failed.store(true);
          held_chunk = kUnplaced;
        }
      }
      try {
        if (held_chunk != kUnplaced) write(*held, held_chunk, held_length);
      } catch (const std::exception&) {
        failed.store(true);
      }
      return Status{};
    };
    try {
      (void)run_on_threads(chunks == 0 ? 0 : others.size() + 1,
                           [&](std::size_t t) { return work(t == 0 ? cipher : others[t - 1]); });
    } catch (const std::exception&) {
      // A worker could not be started; those that were took every chunk.
      if (next.load() < chunks) failed.store(true);
    }
    if (failed.load()) return size;
    const std::size_t end = place.next_start;
    if (end > limit) {
      fits = false;
      return size;
    }
    // The chunks written apart go to their places, by the workers' threads
    // when there are many bytes of them.
    std::vector<std::size_t> moved;
    std::size_t moved_bytes = 0;
    for (std::size_t k = 0; k < chunks; ++k)
      if (!in_place[k]) {
        moved.push_back(k);
        moved_bytes += apart[k].size();
      }
    const auto move = [&](std::size_t movers, std::size_t t) {
      for (std::size_t j = t; j < moved.size(); j += movers) {
        auto& text = apart[moved[j]];
        if (text.empty()) continue;  // moved already
        std::memcpy(p + place.starts[moved[j]].load(), text.data(), text.size());
        crypto::cleanse(text);
        text.clear();
      }
      return Status{};
    };
    const std::size_t movers = std::min(moved.size(), moved_bytes >= kBytesPerThread ? others.size() + 1 : 1);
    try {
      (void)run_on_threads(movers, [&](std::size_t t) { return move(movers, t); });
    } catch (const std::exception&) {
      // A thread could not be started: what is left moves on this one.
      move(1, 0);
    }
    p[end] = ']';
    return end + 1;
  });
  if (failed.load()) {
    // Out of memory on a worker: what was written is wiped and the batch
    // opened again on this thread alone.
    crypto::cleanse(out);
    for (auto& text : apart) crypto::cleanse(text);
    if (max_threads <= 1) throw std::bad_alloc();
    return decrypt_payload_batch(cipher, ciphertexts, 1, lead);
  }
  if (!fits) {
    // More escapes than the estimate allowed for: the answer is put together
    // once more, at its full size, from the chunks in place and apart.
    std::string whole;
    whole.reserve(place.next_start + 1 + 16);
    whole.append(out, 0, lead + 1);
    for (std::size_t k = 0; k < chunks; ++k) {
      if (in_place[k]) whole.append(out, place.starts[k].load(), place.lengths[k]);
      else whole += apart[k];
      crypto::cleanse(apart[k]);
    }
    whole.push_back(']');
    crypto::cleanse(out);
    return whole;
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
