/*
 * Derives the hexadecimal master key in two stages: the salt text is hashed in chunks and folded
 * into 16 bytes, which then salt Argon2 over the password. Changing the chunk size, byte order or
 * parameters would give existing accounts different keys.
 */
#include "commands/legacy_key.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/encoding.h"

namespace zelk {

namespace {

constexpr crypto::Argon2Params kLegacyParams{crypto::Argon2Type::Id, 0x13, 19456, 2, 1};

void put_le64(crypto::Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Result<std::array<std::uint8_t, 16>> legacy_argon2_salt(std::string_view salt_text) {
  static constexpr std::array<std::uint8_t, 16> kZeroKey{};
  std::array<std::uint8_t, 32> fold{};
  const auto bytes = encoding::as_bytes(salt_text);
  for (std::size_t start = 0, index = 0; start < bytes.size(); start += 4, ++index) {
    auto chunk = bytes.subspan(start, std::min<std::size_t>(4, bytes.size() - start));
    crypto::Bytes message;
    message.reserve(16 + chunk.size());
    // Length and index each take eight bytes, low byte first, so a full chunk makes a 20-byte
    // message.
    put_le64(message, chunk.size());
    message.insert(message.end(), chunk.begin(), chunk.end());
    put_le64(message, index);
    auto h = crypto::siphash13(kZeroKey, message);
    if (!h) return fail("Argon2 error: " + h.error());
    // Hashes land at offsets 0, 8, 16 and 24, then wrap: the fifth chunk (index 4) is XORed over
    // the first.
    const std::size_t at = 8 * (index % 4);
    for (int k = 0; k < 8; ++k) fold[at + k] ^= static_cast<std::uint8_t>(*h >> (8 * k));
  }
  std::array<std::uint8_t, 16> salt{};
  std::copy_n(fold.begin(), salt.size(), salt.begin());
  return salt;
}

Result<std::string> derive_legacy_master_key(std::string_view password, std::string_view salt_text) {
  ZELK_TRY(salt, legacy_argon2_salt(salt_text));
  crypto::Key32 key;
  if (auto ok = crypto::argon2_hash(kLegacyParams, encoding::as_bytes(password), *salt, key.bytes); !ok)
    return fail("Argon2 error: " + ok.error());
  return encoding::hex_encode(key.span());
}

}  // namespace zelk
