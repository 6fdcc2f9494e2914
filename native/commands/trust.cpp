/*
 * Decides how far a package may be trusted at installation and checks that standing again when the
 * plugin is loaded. decide_plugin_trust weighs the checksum, attestation and publisher key against
 * the plugin's row in plugin_trust, and record_plugin_trust then writes the new row. The decision
 * must come before the write, because it reads the earlier row. current_bundle_trust later hashes
 * the loaded manifest and code and compares the result with the stored digest.
 */
#include "commands/trust.h"
#include "base/ascii.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/posix.h"
#include <openssl/evp.h>

#include "commands/common/file_util.h"
#include "commands/plugin_engine/signature.h"
#include "framework/ipc.h"
#include "base/encoding.h"
#include "base/sqlite.h"

namespace zelk::plugins {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

// One SHA-256 run: update may be called repeatedly, but hex once and last, since finalising ends
// the run.
struct DigestCtx {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  DigestCtx() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void update(const void* p, std::size_t n) { EVP_DigestUpdate(ctx.get(), p, n); }
  std::string hex() {
    unsigned char out[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &len);
    return encoding::hex_encode(std::span<const std::uint8_t>(out, len));
  }
};

// The signed statements that decide_plugin_trust compares with the package. The payload's
// "permissions" list is checked for its shape while parsing but not kept.
struct AttestPayload {
  std::uint64_t v = 0;
  std::string plugin_id;
  std::string version;
  std::string sha256;
  std::optional<std::string> publisher_key;
};

Result<AttestPayload> parse_attest_payload(std::string_view text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!j.is_object()) return fail(fmt::format("invalid type: {}, expected struct AttestPayload", describe_json(j)));
  AttestPayload p;
  auto v = j.find("v");
  if (v == j.end()) return fail("missing field `v`");
  // Negative numbers and fractions are not stored as unsigned by the JSON library, so -1 and 1.0
  // fail here; 4294967295 still passes and 4294967296 does not.
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > UINT32_MAX)
    return fail(fmt::format("invalid type: {}, expected u32", describe_json(*v)));
  p.v = v->get<std::uint64_t>();
  // Each pair points at a field of p, so a value that passes is written straight into it. The
  // first missing or mistyped field ends the parse.
  for (auto [key, slot] : {std::pair{"plugin_id", &p.plugin_id}, {"version", &p.version}, {"sha256", &p.sha256}}) {
    auto it = j.find(key);
    if (it == j.end()) return fail(fmt::format("missing field `{}`", key));
    if (!it->is_string()) return fail(fmt::format("invalid type: {}, expected a string", describe_json(*it)));
    *slot = it->get<std::string>();
  }
  // The list may be left out, but an explicit null is refused, unlike for publisher_key below.
  if (auto it = j.find("permissions"); it != j.end()) {
    if (!it->is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", describe_json(*it)));
    for (const auto& e : *it)
      if (!e.is_string()) return fail(fmt::format("invalid type: {}, expected a string", describe_json(e)));
  }
  // Null counts as absent, which lets an attestation state that the package has no publisher key.
  if (auto it = j.find("publisher_key"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return fail(fmt::format("invalid type: {}, expected a string", describe_json(*it)));
    p.publisher_key = it->get<std::string>();
  }
  return p;
}

}  // namespace

// Checks the shape only. The payload stays as text because the signature covers its exact bytes;
// parsing and writing it out again could change them.
Result<Attestation> attestation_from_json(const nlohmann::json& v) {
  if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected struct Attestation", describe_json(v)));
  Attestation a;
  for (auto [key, slot] : {std::pair{"payload", &a.payload}, {"signature", &a.signature}}) {
    auto it = v.find(key);
    if (it == v.end()) return fail(fmt::format("missing field `{}`", key));
    if (!it->is_string()) return fail(fmt::format("invalid type: {}, expected a string", describe_json(*it)));
    *slot = it->get<std::string>();
  }
  return a;
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  ZELK_TRY(opened, posix::open_regular_file(path.string()));
  // The descriptor leaves its owner here, so the loop's error path and the normal end each close
  // it by hand.
  int fd = opened->release();
  DigestCtx d;
  std::vector<char> buf(65536);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      int e = errno;
      ::close(fd);
      return fail(errno_text(e));
    }
    if (n == 0) break;
    d.update(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return d.hex();
}

std::string sha256_hex(std::string_view bytes) {
  DigestCtx d;
  d.update(bytes.data(), bytes.size());
  return d.hex();
}

// A key that is not valid UTF-8 is kept untrimmed. " abc " becomes "abc", and a key of white space
// alone becomes none, so stray spaces do not count as a change of publisher.
std::optional<std::string> normalize_publisher_key(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  std::string_view t = encoding::validate_utf8(*key) ? encoding::trim_unicode_whitespace(*key) : std::string_view(*key);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The decoded signature must be 64 bytes and a key 32. A malformed key is skipped so that it
// cannot block the others in the list; a malformed signature fails at once.
bool verify_maker_signature(std::span<const std::string_view> keys, std::string_view message,
                            std::string_view signature_text) {
  if (!encoding::validate_utf8(signature_text)) return false;
  auto sig = encoding::base64_decode(encoding::trim_unicode_whitespace(signature_text));
  if (!sig || sig->size() != 64) return false;
  for (std::string_view k : keys) {
    auto key = encoding::base64_decode(k);
    if (!key || key->size() != 32) continue;
    if (ed25519_verify(*key, encoding::as_bytes(message), *sig)) return true;
  }
  return false;
}

Status check_expected_sha256(const std::optional<std::string>& expected_sha256, std::string_view zip_sha256) {
  // Hex digits may come in either case: "AB12" matches "ab12".
  if (expected_sha256 && !equal_ignoring_ascii_case(*expected_sha256, zip_sha256))
    return fail(std::string("Checksum không khớp — file có thể bị hỏng hoặc bị can thiệp"));
  return {};
}

Result<TrustDecision> decide_plugin_trust(std::span<const std::string_view> maker_keys, sqlite3* db,
                                          const PluginManifest& manifest, std::string_view zip_sha256,
                                          const std::optional<std::string>& expected_sha256,
                                          const std::optional<Attestation>& attestation) {
  // Runs first, so a damaged download is reported as such before the database or the attestation
  // is looked at.
  ZELK_CHECK(check_expected_sha256(expected_sha256, zip_sha256));
  const auto manifest_key = normalize_publisher_key(manifest.public_key);

  std::optional<std::string> prior_level, prior_key;
  {
    // Without a row both values stay empty, as for a first installation. A level that is not text
    // is an error, because treating it as absent would skip the rules for earlier installations
    // below.
    ZELK_TRY(st, sql::Statement::prepare(db, "SELECT level, publisher_key FROM plugin_trust WHERE plugin_id = ?1"));
    ZELK_CHECK(st->bind_text(1, manifest.id));
    ZELK_TRY(row, st->step());
    if (*row) {
      if (st->column_type(0) != SQLITE_TEXT) return fail("plugin_trust.level is not text");
      prior_level = st->column_text(0);
      prior_key = st->column_opt_text(1);
    }
  }

  if (attestation) {
    // The signature is checked over the raw text before that text is parsed, so no field is acted
    // on unless a maker key signed it.
    if (!verify_maker_signature(maker_keys, attestation->payload, attestation->signature))
      return fail("Chữ ký Zelk của gói không hợp lệ — gói có thể đã bị can thiệp");
    auto p = parse_attest_payload(attestation->payload);
    if (!p) return fail(fmt::format("Attestation sai định dạng: {}", p.error()));
    if (p->v != 1) return fail(fmt::format("Phiên bản attestation {} không được hỗ trợ", p->v));
    // Ties the attestation to one release: one made for demo 1.2.0 is refused for demo 1.3.0.
    if (p->plugin_id != manifest.id || p->version != manifest.version)
      return fail(fmt::format("Attestation dành cho {}@{}, gói là {}@{}", p->plugin_id, p->version, manifest.id,
                              manifest.version));
    if (!equal_ignoring_ascii_case(p->sha256, zip_sha256))
      return fail("Gói tải về khác gói Zelk đã duyệt (sha256 không khớp)");
    // Both sides are normalised, so two absent keys match, while a key present on one side only is
    // refused.
    if (normalize_publisher_key(p->publisher_key) != manifest_key)
      return fail("publicKey trong plugin.json khác key Zelk đã duyệt");
    // Returns ahead of the two rules below, so a valid attestation may also bring in a publisher
    // key that differs from the recorded one.
    return TrustDecision{"verified", manifest_key};
  }
  // A verified plugin cannot drop to a lower level by arriving without an attestation. With no
  // earlier row the comparison is false.
  if (prior_level == "verified")
    return fail("Plugin này đã được Zelk xác minh — bản cài mới phải có chữ ký Zelk");
  // After an installation with key K1, a manifest with K2 or with no key is refused. A plugin
  // recorded without a key may gain one.
  if (prior_key && manifest_key != prior_key)
    return fail("Publisher key của plugin đã thay đổi so với lần cài trước — từ chối cài");
  return manifest_key ? TrustDecision{"self_signed", manifest_key} : TrustDecision{"unsigned", std::nullopt};
}

Status record_plugin_trust(sqlite3* db, std::string_view plugin_id, const TrustDecision& decision,
                           std::string_view version, std::string_view zip_sha256,
                           const std::optional<std::string>& bundle_sha256) {
  ZELK_TRY(
      st,
      sql::Statement::prepare(
          db,
          "INSERT OR REPLACE INTO plugin_trust (plugin_id, level, publisher_key, version, zip_sha256, bundle_sha256, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'))"));
  // Each bind runs only if the one before it succeeded, and the first error is returned before the
  // statement runs, so an incompletely bound row is never written.
  Status b = st->bind_text(1, plugin_id);
  if (b) b = st->bind_text(2, decision.level);
  if (b) b = st->bind_opt_text(3, decision.publisher_key);
  if (b) b = st->bind_text(4, version);
  if (b) b = st->bind_text(5, zip_sha256);
  if (b) b = st->bind_opt_text(6, bundle_sha256);
  if (!b) return b;
  return st->run();
}

// Hashing each part first gives lines of fixed length, so bytes cannot move between the parts
// unnoticed: "ab" with "c" and "a" with "bc" give different texts.
std::string signed_package_content(std::string_view manifest, std::string_view code) {
  return fmt::format("zelk-plugin-signature-v2\n{}\n{}\n", sha256_hex(manifest), sha256_hex(code));
}

// The prefix tells current_bundle_trust which calculation to repeat. The result has 67 characters,
// 3 of prefix and 64 of hex.
std::string package_content_digest(std::string_view manifest, std::string_view code) {
  return "v2:" + sha256_hex(signed_package_content(manifest, code));
}

std::optional<std::string> current_bundle_trust(sqlite3* db, std::string_view plugin_id, std::string_view manifest,
                                                std::string_view code) {
  auto st = sql::Statement::prepare(db, "SELECT level, bundle_sha256 FROM plugin_trust WHERE plugin_id = ?1");
  // A database error, a missing row and a level that is not text all answer none, so the caller
  // cannot tell them apart.
  if (!st || !st->bind_text(1, plugin_id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return std::nullopt;
  std::string level = st->column_text(0);
  // Other levels are reported as stored, without hashing anything.
  if (level != "verified") return level;
  auto stored = st->column_opt_text(1);
  if (!stored) return std::nullopt;
  const std::string now = stored->starts_with("v2:") ? package_content_digest(manifest, code) : sha256_hex(code);
  return equal_ignoring_ascii_case(now, *stored) ? "verified" : "tampered";
}

}  // namespace zelk::plugins
