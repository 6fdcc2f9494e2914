/*
 * Turns minisign text into fixed-size keys and signatures, then checks package bytes against them.
 * Both parsers first bring their input to plain file text, whether it came as text or as base64,
 * then split it into lines and cut each decoded line at fixed byte offsets. Verification needs
 * both parsed values and is the step that ties them together; parsing alone proves nothing about a
 * signature. Each failure is returned as an error text, and no state is kept between calls.
 */
#include "commands/updater/minisign.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"

namespace zelk::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, so its owner must outlive them. A final line without a newline
// still counts, a carriage return before the newline is dropped, and blank lines are removed at
// the end only: "a\r\n\nb\n\n" gives "a", "" and "b". Blank lines in the middle stay because
// callers pick lines by index.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The text itself when it is a minisign file, else its base64 decoding when
// that is one; none otherwise.
std::optional<std::string> as_minisign_file(std::string_view text) {
  text = trimmed(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = encoding::base64_decode(text);
  if (!decoded) return std::nullopt;
  std::string s(decoded->begin(), decoded->end());
  // Returned as an owned copy, since the decoded bytes end with this function.
  if (trimmed(s).starts_with(kUntrusted)) return std::string(trimmed(s));
  return std::nullopt;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  std::string line;
  if (auto file = as_minisign_file(text)) {
    auto lines = lines_of(*file);
    if (lines.size() < 2) return fail(std::string("the update public key file has no key line"));
    // Copied because `lines` views `file`, which is gone after this branch.
    line = std::string(trimmed(lines[1]));
  } else {
    line = std::string(trimmed(text));
  }
  auto raw = encoding::base64_decode(line);
  // 42 bytes are 2 of algorithm tag, 8 of key id and 32 of public key, which is where the offsets
  // 2 and 10 below come from.
  if (!raw || raw->size() != 42) return fail(std::string("the update public key is not a minisign public key"));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail(std::string("the update public key is not an Ed25519 key"));
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto file = as_minisign_file(text);
  if (!file) return fail(std::string("the update signature is not a minisign signature"));
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted))
    return fail(std::string("the update signature is incomplete (signature and trusted comment expected)"));
  auto raw = encoding::base64_decode(trimmed(lines[1]));
  // Same layout as the key line with a 64-byte signature at the end: 2 + 8 + 64 = 74.
  if (!raw || raw->size() != 74) return fail(std::string("the update signature line is malformed"));
  MinisignSignature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
    sig.prehashed = true;
  else if (!((*raw)[0] == 'E' && (*raw)[1] == 'd'))
    return fail(std::string("the update signature uses an unknown algorithm"));
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // Kept exactly as written after the prefix, without trimming, because these bytes are part of
  // what the global signature covers; one changed space would make it fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = encoding::base64_decode(trimmed(lines[3]));
  if (!global || global->size() != 64) return fail(std::string("the update signature's global signature is malformed"));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::string_view data) {
  // The id only selects the key and gives a clearer error on a mismatch; the proof is in the two
  // checks that follow.
  if (key.key_id != sig.key_id)
    return fail(std::string("the update signature was made with another key than the configured one"));
  const auto bytes = encoding::as_bytes(data);
  bool ok = false;
  if (sig.prehashed) {
    const auto digest = crypto::blake2b512(bytes);
    ok = crypto::ed25519_verify(key.public_key, digest, sig.signature);
  } else {
    ok = crypto::ed25519_verify(key.public_key, bytes, sig.signature);
  }
  if (!ok) return fail(std::string("the update signature does not match the downloaded package"));
  // The global signature covers the 64 raw signature bytes followed directly by the trusted
  // comment, so the order of the two inserts matters.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!crypto::ed25519_verify(key.public_key, global_message, sig.global_signature))
    return fail(std::string("the update signature's trusted comment is not signed by the key"));
  return {};
}

}  // namespace zelk::updater
