// Package trust: the SHA-256 of packages and code, the maker's attestation of
// a reviewed package, the trust decision of an installation from its
// checksum, attestation, publisher key and the plugin's earlier record, the
// record in plugin_trust, and the load-time check that a maker-verified
// plugin's code is still the code that was verified.
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "commands/plugin_engine/manifest.h"
#include "base/result.h"
#include "maker_keys.h"

namespace zelk::plugins {

// MAKER_PUBLIC_KEYS (maker_keys.h, made by the build): the maker's Ed25519
// public keys (44-character standard base64 each), tried in order. An empty
// list refuses every attestation. The installer passes this list; tests pass
// keys of their own.

struct TrustDecision {
  std::string level;  // "verified", "self_signed" or "unsigned"
  std::optional<std::string> publisher_key;
};

struct Attestation {
  std::string payload;    // the signed JSON text, byte for byte
  std::string signature;  // base64 Ed25519 signature over the payload
};

// Reads the "attestation" argument: an object with text members "payload" and
// "signature" (others ignored).
Result<Attestation> attestation_from_json(const nlohmann::json& v);

// SHA-256 of a file, read in 64 KiB pieces, as 64 lower-case hex digits.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);
std::string sha256_hex(std::string_view bytes);

// The key with Unicode white space trimmed; none when absent or empty.
std::optional<std::string> normalize_publisher_key(const std::optional<std::string>& key);

// True when one key of the list verifies the signature over the message.
bool verify_maker_signature(std::span<const std::string_view> keys, std::string_view message,
                            std::string_view signature_text);

// The package's checksum against the one its source gave (none given: no
// check), refused with the message the user sees for a damaged download.
Status check_expected_sha256(const std::optional<std::string>& expected_sha256, std::string_view zip_sha256);

Result<TrustDecision> decide_plugin_trust(std::span<const std::string_view> maker_keys, sqlite3* db,
                                          const PluginManifest& manifest, std::string_view zip_sha256,
                                          const std::optional<std::string>& expected_sha256,
                                          const std::optional<Attestation>& attestation);

Status record_plugin_trust(sqlite3* db, std::string_view plugin_id, const TrustDecision& decision,
                           std::string_view version, std::string_view zip_sha256,
                           const std::optional<std::string>& bundle_sha256);

// What a package's signature covers: its manifest's bytes and its code's
// bytes, each by its SHA-256 (lower-case hex), under a fixed heading:
// "zelk-plugin-signature-v2\n" + sha256(plugin.json) + "\n" + sha256(code) + "\n".
// A self-signature is the publisher key's Ed25519 signature of this text.
std::string signed_package_content(std::string_view manifest, std::string_view code);

// The record of what a maker-verified installation read: "v2:" and the
// SHA-256 of the signed content above.
std::string package_content_digest(std::string_view manifest, std::string_view code);

// The level to report for a manifest and code just loaded: the stored level,
// or "tampered" when a "verified" record's digest differs (a record written
// before the manifest was covered, a bare code hash, is compared with the
// code alone). A "verified" record without a digest proves nothing and
// answers none.
std::optional<std::string> current_bundle_trust(sqlite3* db, std::string_view plugin_id, std::string_view manifest,
                                                std::string_view code);

}  // namespace zelk::plugins
