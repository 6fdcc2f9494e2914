/*
 * Decodes a textual key and signature and checks them over the raw bundle bytes, answering
 * malformed text with a plain false rather than an error.
 */
#include "commands/plugin_engine/signature.h"

#include "base/crypto.h"
#include "base/encoding.h"

namespace zelk::plugins {

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  return crypto::ed25519_verify(public_key, message, signature);
}

bool verify_bundle_signature(std::string_view public_key_text, std::string_view bundle,
                             std::string_view signature_text) {
  auto key = encoding::base64_decode(encoding::trim_unicode_whitespace(public_key_text));
  // Decoded lengths are checked first, so the verification gets exactly 32 key bytes and 64
  // signature bytes.
  if (!key || key->size() != 32) return false;
  auto sig = encoding::base64_decode(encoding::trim_unicode_whitespace(signature_text));
  if (!sig || sig->size() != 64) return false;
  return ed25519_verify(*key, encoding::as_bytes(bundle), *sig);
}

}  // namespace zelk::plugins
