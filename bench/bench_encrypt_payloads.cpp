// The sync's payload batches, 10,000 records of 2 KiB, on the program's road
// against raw AES-256-GCM.
//
// The program's road is the call the sync makes: encrypt_payloads
// {plaintexts} when it pushes and decrypt_payloads {ciphertexts} when it
// pulls, under the unlocked data key (no key argument), invoked on the event
// loop and run on the blocking pool (argument reading, the data key taken
// from the state, the batch split between up to four threads, the answer's
// JSON text, the bridge's {"ok": …} answer, the hop back to the event loop).
// The floor is raw OpenSSL AES-256-GCM over the same records on one thread:
// one context with the key set once, a fresh IV per record, no encoding
// (sealing draws each nonce from the system generator as the program does;
// opening takes the sealed bytes decoded beforehand).
//
// Each side's road and its floor run interleaved (A B, then B A, …) after
// warm-up runs, so both see the same load; the verdict is the median of the
// per-pair ratios, printed with their spread. The same work on one thread,
// the steps of the opening and the reading of the request's JSON body are
// printed beside, apart.
//
// build/bin/bench_encrypt_payloads [--pairs N] [--opening]
//   N pairs per side (default 31); --opening: the opening's pairs alone (for a profiler).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "bench_common.h"
#include "base/encoding.h"
#include "base/json_text.h"
#include "commands/crypto_cmds.h"
#include "commands/e2ee_cmds.h"
#include "tests/support/test_app.h"

using namespace zelk;

namespace {

constexpr int kRecords = 10000;
constexpr std::size_t kRecordBytes = 2048;
constexpr int kWarmups = 3;
constexpr int kBreakdownRuns = 7;

// JSON-like payload text of exactly kRecordBytes bytes.
std::string make_record(std::mt19937& rng, int i) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789 ";
  std::string s = "{\"id\":\"" + std::to_string(i) + "\",\"body\":\"";
  while (s.size() < kRecordBytes - 2) s += kChars[rng() % (sizeof(kChars) - 1)];
  return s + "\"}";
}

std::size_t raw_openssl(const unsigned char* key, const std::vector<std::string>& records) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(ctx, EVP_aes_256_gcm(), key, nullptr, nullptr);
  std::vector<unsigned char> out(kRecordBytes + 16);
  unsigned char nonce[12];
  unsigned char tag[16];
  std::size_t total = 0;
  for (const auto& r : records) {
    RAND_bytes(nonce, sizeof nonce);
    EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce, nullptr);
    int n = 0, tail = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(r.data()), static_cast<int>(r.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    total += static_cast<std::size_t>(n + tail) + sizeof nonce + sizeof tag;
  }
  EVP_CIPHER_CTX_free(ctx);
  return total;
}

std::size_t raw_openssl_open(const unsigned char* key, const std::vector<encoding::Bytes>& sealed) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex2(ctx, EVP_aes_256_gcm(), key, nullptr, nullptr);
  std::vector<unsigned char> out(kRecordBytes + 16);
  std::size_t total = 0;
  for (const auto& r : sealed) {
    const int body = static_cast<int>(r.size() - 28);
    EVP_DecryptInit_ex2(ctx, nullptr, nullptr, r.data(), nullptr);
    int n = 0, tail = 0;
    EVP_DecryptUpdate(ctx, out.data(), &n, r.data() + 12, body);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(r.data() + 12 + body));
    if (EVP_DecryptFinal_ex(ctx, out.data() + n, &tail) != 1) std::abort();
    total += static_cast<std::size_t>(n + tail);
  }
  EVP_CIPHER_CTX_free(ctx);
  return total;
}

double ms(const std::vector<double>& sorted_us, double p) { return bench::percentile(sorted_us, p) / 1000; }

// One side's paired figures: each road's median with its range, the ratio
// of the medians, and the per-pair ratios' median, quartiles and range.
// Answers the median per-pair ratio, which the target is judged on.
double print_pairs(const char* what, const bench::PairedTimes& t, double target) {
  std::printf("%s, %zu pairs\n", what, t.ratios.size());
  std::printf("  %-10s median %7.1f ms  (min %.1f, max %.1f)\n", "program", ms(t.a, 0.5), ms(t.a, 0), ms(t.a, 1));
  std::printf("  %-10s median %7.1f ms  (min %.1f, max %.1f)\n", "floor", ms(t.b, 0.5), ms(t.b, 0), ms(t.b, 1));
  const double r = bench::percentile(t.ratios, 0.5);
  std::printf("  ratio of medians %.2fx; per-pair ratio median %.2fx (quartiles %.2f-%.2f, min %.2f, max %.2f)\n",
              ms(t.a, 0.5) / ms(t.b, 0.5), r, bench::percentile(t.ratios, 0.25), bench::percentile(t.ratios, 0.75),
              bench::percentile(t.ratios, 0), bench::percentile(t.ratios, 1));
  std::printf("  target <= %.1fx (median per-pair ratio): %s\n", target, r <= target ? "met" : "NOT met");
  return r;
}

struct Options {
  int pairs = 31;
  bool opening_only = false;
};

Options options_from_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) o.pairs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--opening") == 0) o.opening_only = true;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opts = options_from_args(argc, argv);
  const int pairs = opts.pairs;
  testing::TestApp app;
  std::mt19937 rng(42);
  std::vector<std::string> records;
  records.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) records.push_back(make_record(rng, i));
  unsigned char key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
  // The data key unlocked, as after signing in: the sync's calls name no key.
  app.app().state<E2eeState>()->with_key([&](std::optional<crypto::Key32>& held) {
    held.emplace();
    std::copy(key, key + 32, held->bytes.begin());
  });

  const double mib = static_cast<double>(kRecords) * kRecordBytes / (1024.0 * 1024.0);
  std::printf("%d records of %zu bytes (%.1f MiB); %d warm-up runs of each road, then pairs run interleaved\n",
              kRecords, kRecordBytes, mib, kWarmups);
  std::printf("floor: raw OpenSSL AES-256-GCM on one thread; the program splits a batch this size between up to %u "
              "threads (%u processors here)\n",
              kMaxCryptoThreads, std::thread::hardware_concurrency());

  // The program moves the arguments it read into the call: each run's copy
  // is made before its clock starts.
  const json seal_args = {{"plaintexts", records}};
  json call_args;
  std::size_t answer_bytes = 0;
  volatile std::size_t sink = 0;
  const auto seal_pairs = bench::time_pair_on_loop(
      app, opts.opening_only ? 1 : pairs,
      [&] {
        answer_bytes = bench::ok_body(bench::bridge_call(app.app(), "encrypt_payloads", std::move(call_args))).size();
      },
      [&] { sink = raw_openssl(key, records); }, [&] { call_args = seal_args; }, kWarmups);
  const double seal_ratio = print_pairs("sealing: encrypt_payloads {plaintexts}, through the bridge's text", seal_pairs, 1.5);
  std::printf("  answer %.1f MiB\n", static_cast<double>(answer_bytes) / (1024.0 * 1024.0));

  // The way back (a sync pull): the sealed records opened through the bridge
  // against raw AES-GCM opening of the same bytes (decoded beforehand).
  std::vector<std::string> sealed_texts;
  app.on_loop([&] {
    sealed_texts = json::parse(bench::ok_body(bench::bridge_call(app.app(), "encrypt_payloads", seal_args)))
                       .at("ok")
                       .get<std::vector<std::string>>();
  });
  std::vector<encoding::Bytes> sealed_bytes;
  for (const auto& t : sealed_texts) sealed_bytes.push_back(*encoding::base64_decode(t));
  const json open_args = {{"ciphertexts", sealed_texts}};
  std::size_t opened_bytes = 0;
  const auto open_pairs = bench::time_pair_on_loop(
      app, pairs,
      [&] {
        opened_bytes = bench::ok_body(bench::bridge_call(app.app(), "decrypt_payloads", std::move(call_args))).size();
      },
      [&] { sink = raw_openssl_open(key, sealed_bytes); }, [&] { call_args = open_args; }, kWarmups);
  const double open_ratio = print_pairs("opening: decrypt_payloads {ciphertexts}, through the bridge's text", open_pairs, 2.0);
  std::printf("  answer %.1f MiB\n", static_cast<double>(opened_bytes) / (1024.0 * 1024.0));
  if (opts.opening_only) return 0;

  // Where the time goes, on this thread (each step timed on its own, not paired).
  auto cipher = crypto::Aes256Gcm::create(std::span<const std::uint8_t, 32>(key, 32));
  if (!cipher) return 1;
  std::vector<std::string_view> views(records.begin(), records.end());
  std::vector<std::string_view> sealed_views(sealed_texts.begin(), sealed_texts.end());
  const auto one_thread = bench::time_interleaved(
      kBreakdownRuns, [&] { sink = encrypt_payload_batch(*cipher, views, 1)->size(); },
      [&] { sink = raw_openssl(key, records); });
  const auto open_one = bench::time_interleaved(
      kBreakdownRuns, [&] { sink = decrypt_payload_batch(*cipher, sealed_views, 1).size(); },
      [&] { sink = raw_openssl_open(key, sealed_bytes); });
  auto seal_body = bench::time_runs(kBreakdownRuns, [&] { sink = encrypt_payload_batch(*cipher, views)->size(); });
  auto open_body = bench::time_runs(kBreakdownRuns, [&] { sink = decrypt_payload_batch(*cipher, sealed_views).size(); });
  encoding::Bytes scratch;
  auto decode_only = bench::time_runs(kBreakdownRuns, [&] {
    for (auto t : sealed_views)
      if (!encoding::base64_decode_into(t, scratch)) std::abort();
  });
  auto utf8_only = bench::time_runs(kBreakdownRuns, [&] {
    for (const auto& r : records)
      if (!encoding::validate_utf8(encoding::as_bytes(r))) std::abort();
  });
  std::string written;
  auto write_only = bench::time_runs(kBreakdownRuns, [&] {
    written.clear();
    for (const auto& r : records) json_text::append_string(written, r);
  });
  const std::string body = json{{"cmd", "decrypt_payloads"}, {"args", open_args}}.dump();
  auto parse = bench::time_runs(3, [&] {
    if (!bridge::parse_call(body)) std::abort();
  });
  std::printf("breakdown, median of %d runs each\n", kBreakdownRuns);
  std::printf("  %-44s %7.1f ms (up to %u threads, no hand-off)\n", "sealing: the command's work", ms(seal_body, 0.5),
              kMaxCryptoThreads);
  std::printf("  %-44s %7.1f ms (%.2fx the floor, paired)\n", "sealing: the same work on one thread", ms(one_thread.a, 0.5),
              bench::percentile(one_thread.ratios, 0.5));
  std::printf("  %-44s %7.1f ms (up to %u threads, no hand-off)\n", "opening: the command's work", ms(open_body, 0.5),
              kMaxCryptoThreads);
  std::printf("  %-44s %7.1f ms (%.2fx the floor, paired)\n", "opening: the same work on one thread", ms(open_one.a, 0.5),
              bench::percentile(open_one.ratios, 0.5));
  std::printf("  %-44s %.1f / %.1f / %.1f ms\n", "opening's steps: base64 / UTF-8 check / JSON text", ms(decode_only, 0.5),
              ms(utf8_only, 0.5), ms(write_only, 0.5));
  std::printf("  %-44s %7.1f ms (on the event loop, before the call; not in the ratios)\n",
              "reading the pull's request body", ms(parse, 0.5));
  (void)sink;
  std::printf("sealing %.2fx (<= 1.5x: %s), opening %.2fx (<= 2x: %s)\n", seal_ratio, seal_ratio <= 1.5 ? "met" : "NOT met",
              open_ratio, open_ratio <= 2.0 ? "met" : "NOT met");
  return 0;
}
