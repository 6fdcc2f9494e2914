// Signatures of update packages in the minisign format: an Ed25519 key pair
// whose public half is a two-line key file (a comment and the key line), and
// a four-line signature file (an untrusted comment, the signature line, the
// trusted comment, and the global signature binding the trusted comment to
// the signature). "ED" signatures sign the BLAKE2b-512 digest of the
// package, "Ed" ones the package itself. A package is accepted only when the
// key ids match, the package signature verifies and the global signature
// verifies.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelk::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// `text`: the key line itself, the key file, or the key file in base64 (the
// form the configuration holds). Errors name what is wrong with the key.
Result<MinisignKey> parse_minisign_key(std::string_view text);

struct MinisignSignature {
  bool prehashed = false;  // "ED": over BLAKE2b-512 of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// `text`: the signature file, or the signature file in base64.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Verifies `data` against the signature with the key; the error says why it
// was refused and always contains the word "signature".
Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::string_view data);

}  // namespace zelk::updater
