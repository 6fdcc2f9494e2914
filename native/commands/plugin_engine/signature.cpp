#include "commands/plugin_engine/signature.h"

#include <memory>

#include <openssl/evp.h>

#include "base/encoding.h"

namespace zelk::plugins {

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool verify_bundle_signature(std::string_view public_key_text, std::string_view bundle,
                             std::string_view signature_text) {
  auto key = encoding::base64_decode(encoding::trim_unicode_whitespace(public_key_text));
  if (!key || key->size() != 32) return false;
  auto sig = encoding::base64_decode(encoding::trim_unicode_whitespace(signature_text));
  if (!sig || sig->size() != 64) return false;
  return ed25519_verify(*key, encoding::as_bytes(bundle), *sig);
}

}  // namespace zelk::plugins
