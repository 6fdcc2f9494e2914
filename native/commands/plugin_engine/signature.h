// Ed25519 checks of plugin code: the self-signature of a bundle made with the
// publisher key its manifest names. Keys and signatures are strict standard
// base64 (canonical "=" padding, zero trailing bits).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace zelk::plugins {

// Verifies a 64-byte Ed25519 signature with a 32-byte public key.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

// True when `signature_text` (white space around it ignored) verifies over
// the bundle's bytes with `public_key_text` (likewise trimmed); never fails.
bool verify_bundle_signature(std::string_view public_key_text, std::string_view bundle,
                             std::string_view signature_text);

}  // namespace zelk::plugins
