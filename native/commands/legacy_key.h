// The master-key derivation of first-version accounts, shared by the crypto
// and the end-to-end commands.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelk {

// The 16-byte Argon2 salt folded from a salt text with SipHash-1-3 (zero key).
Result<std::array<std::uint8_t, 16>> legacy_argon2_salt(std::string_view salt_text);
// Argon2id (19456 KiB, 2 passes, 1 lane) of the password over the folded
// salt, as 64 lower-case hexadecimal characters.
Result<std::string> derive_legacy_master_key(std::string_view password, std::string_view salt_text);

}  // namespace zelk
