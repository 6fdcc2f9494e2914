// encrypt_payloads of 10,000 records of 2 KiB on the program's road (invoked
// on the event loop, run on the blocking pool: argument reading, one key
// parse, sealing (a batch this size on several threads), base64 written into
// the answer's JSON text, the bridge's {"ok": …} answer, the hop back to the
// event loop) against raw OpenSSL AES-256-GCM over the same records on one
// thread (a fresh nonce each, no encoding). The same work on one thread and
// the reading of the request's 20 MiB JSON body are printed beside, apart.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "bench_common.h"
#include "base/encoding.h"
#include "base/json_text.h"
#include "commands/crypto_cmds.h"
#include "tests/support/test_app.h"

using namespace zelk;

namespace {

constexpr int kRecords = 10000;
constexpr std::size_t kRecordBytes = 2048;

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

}  // namespace

int main() {
  testing::TestApp app;
  std::mt19937 rng(42);
  std::vector<std::string> records;
  records.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) records.push_back(make_record(rng, i));
  const std::string key_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  unsigned char key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
  const json args = {{"keyHex", key_hex}, {"plaintexts", records}};

  constexpr int kRuns = 7;
  std::size_t answer_bytes = 0;
  // The program moves the arguments it read into the call; each run gets a
  // copy made before the clock starts.
  std::vector<json> copies(kRuns + 1, args);
  std::size_t next = 0;
  auto via = bench::time_on_loop(app, kRuns, [&] {
    answer_bytes = bench::ok_body(bench::bridge_call(app.app(), "encrypt_payloads", std::move(copies[next++]))).size();
  });
  volatile std::size_t sink = 0;
  auto raw = bench::time_runs(kRuns, [&] { sink = raw_openssl(key, records); });

  // The way back (a sync pull): the sealed records opened through the bridge
  // against raw AES-GCM opening of the same bytes (decoded beforehand).
  std::vector<std::string> sealed_texts;
  app.on_loop([&] {
    json one = args;
    sealed_texts = json::parse(bench::ok_body(bench::bridge_call(app.app(), "encrypt_payloads", std::move(one))))
                       .at("ok")
                       .get<std::vector<std::string>>();
  });
  std::vector<json> opens(kRuns + 1, json{{"keyHex", key_hex}, {"ciphertexts", sealed_texts}});
  next = 0;
  std::size_t opened_bytes = 0;
  auto via_open = bench::time_on_loop(app, kRuns, [&] {
    opened_bytes = bench::ok_body(bench::bridge_call(app.app(), "decrypt_payloads", std::move(opens[next++]))).size();
  });
  std::vector<encoding::Bytes> sealed_bytes;
  for (const auto& t : sealed_texts) sealed_bytes.push_back(*encoding::base64_decode(t));
  auto raw_open = bench::time_runs(kRuns, [&] { sink = raw_openssl_open(key, sealed_bytes); });
  (void)sink;
  // The sealing and writing alone, on this thread, for the breakdown.
  std::vector<std::string_view> views(records.begin(), records.end());
  auto cipher = crypto::Aes256Gcm::create(std::span<const std::uint8_t, 32>(key, 32));
  if (!cipher) return 1;
  auto body_only = bench::time_runs(kRuns, [&] {
    if (!encrypt_payload_batch(*cipher, views)) std::abort();
  });
  auto one_thread = bench::time_runs(kRuns, [&] {
    if (!encrypt_payload_batch(*cipher, views, 1)) std::abort();
  });
  const std::string body = json{{"cmd", "encrypt_payloads"}, {"args", args}}.dump();
  auto parse = bench::time_runs(kRuns, [&] {
    if (!bridge::parse_call(body)) std::abort();
  });

  const double a = bench::percentile(via, 0.5) / 1000, b = bench::percentile(raw, 0.5) / 1000;
  const double p = bench::percentile(parse, 0.5) / 1000;
  const double mib = static_cast<double>(kRecords) * kRecordBytes / (1024.0 * 1024.0);
  std::printf("%d records of %zu bytes (%.1f MiB), median of %d runs\n", kRecords, kRecordBytes, mib, kRuns);
  std::printf("%-40s %10.1f ms %8.0f MiB/s (answer %.1f MiB)\n", "encrypt_payloads (through the bridge's text)", a,
              mib / (a / 1000), static_cast<double>(answer_bytes) / (1024.0 * 1024.0));
  std::printf("%-40s %10.1f ms %8.0f MiB/s\n", "raw OpenSSL AES-256-GCM", b, mib / (b / 1000));
  std::printf("%-40s %10.1f ms (sealing and writing the text, no hand-off; up to %u threads)\n",
              "of which the command's work", bench::percentile(body_only, 0.5) / 1000, kMaxCryptoThreads);
  std::printf("%-40s %10.1f ms (%.2fx raw)\n", "the same work on one thread", bench::percentile(one_thread, 0.5) / 1000,
              bench::percentile(one_thread, 0.5) / 1000 / b);
  std::printf("%-40s %10.1f ms (on the event loop, before the call)\n", "reading the request body", p);
  std::printf("ratio bridge / raw: %.2fx (target <= 1.5x: %s)\n", a / b, a / b <= 1.5 ? "met" : "NOT met");
  const double c = bench::percentile(via_open, 0.5) / 1000, d = bench::percentile(raw_open, 0.5) / 1000;
  std::printf("%-40s %10.1f ms (answer %.1f MiB)\n", "decrypt_payloads (through the bridge's text)", c,
              static_cast<double>(opened_bytes) / (1024.0 * 1024.0));
  std::printf("%-40s %10.1f ms\n", "raw OpenSSL AES-256-GCM opening", d);
  std::printf("ratio bridge / raw (opening, target <= 2x): %.2fx (%s)\n", c / d, c / d <= 2.0 ? "met" : "NOT met");
  // Where the opening's time goes, on this thread: the whole batch, then its steps alone.
  std::vector<std::string_view> sealed_views(sealed_texts.begin(), sealed_texts.end());
  auto open_body = bench::time_runs(kRuns, [&] { sink = decrypt_payload_batch(*cipher, sealed_views).size(); });
  auto open_one = bench::time_runs(kRuns, [&] { sink = decrypt_payload_batch(*cipher, sealed_views, 1).size(); });
  encoding::Bytes scratch;
  auto decode_only = bench::time_runs(kRuns, [&] {
    for (auto t : sealed_views)
      if (!encoding::base64_decode_into(t, scratch)) std::abort();
  });
  auto utf8_only = bench::time_runs(kRuns, [&] {
    for (const auto& r : records)
      if (!encoding::validate_utf8(encoding::as_bytes(r))) std::abort();
  });
  std::string written;
  auto write_only = bench::time_runs(kRuns, [&] {
    written.clear();
    for (const auto& r : records) json_text::append_string(written, r);
  });
  std::printf("%-40s %10.1f ms (up to %u threads)\n", "of which the command's work", bench::percentile(open_body, 0.5) / 1000,
              kMaxCryptoThreads);
  std::printf("%-40s %10.1f ms (%.2fx raw)\n", "the same work on one thread", bench::percentile(open_one, 0.5) / 1000,
              bench::percentile(open_one, 0.5) / 1000 / d);
  std::printf("%-40s %10.1f ms / %.1f ms / %.1f ms (one thread)\n", "base64 / UTF-8 check / JSON text",
              bench::percentile(decode_only, 0.5) / 1000, bench::percentile(utf8_only, 0.5) / 1000,
              bench::percentile(write_only, 0.5) / 1000);
  return 0;
}
