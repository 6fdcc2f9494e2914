/*
 * Builds plugin packages for tests, and damages them on purpose. Manifest and code become zip
 * items, write_zip stores them, and the patch functions then edit the finished archive's raw
 * bytes, which the zip library would not do. TestKey makes a fresh Ed25519 pair whose public key
 * and signatures come out as base64.
 */
#include "tests/support/plugin_packages.h"

#include <cstdlib>
#include <stdexcept>

#include <openssl/evp.h>
#include <zip.h>

#include "base/encoding.h"

namespace fs = std::filesystem;

namespace zelk::testing {

void write_zip(const fs::path& path, const std::vector<ZipItem>& items) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& it : items) {
    zip_int64_t idx;
    if (it.dir) {
      idx = zip_dir_add(z, it.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the bytes owned by `items`. libzip reads them only in zip_close, so
      // `items` must outlive that call.
      zip_source_t* src = zip_source_buffer(z, it.data.data(), it.data.size(), 0);
      idx = zip_file_add(z, it.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (idx >= 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), it.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    if (idx < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(z));
    // Unix mode bits sit in the upper half of the attributes: 0100644 is 0x81A4 and becomes
    // 0x81A40000.
    if (it.unix_mode)
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, *it.unix_mode << 16);
  }
  // The archive is written to disk here; until then the entries are only queued.
  if (zip_close(z) != 0) throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(z));
}

void patch_bytes(const fs::path& path, std::string_view from, std::string_view to) {
  std::string b = read_file(path);
  // Zip records hold offsets and lengths, so `to` needs the length of `from` for the archive to
  // stay readable.
  for (std::size_t p = b.find(from); p != std::string::npos; p = b.find(from, p + 1)) b.replace(p, from.size(), to);
  write_file(path, b);
}

void patch_declared_size(const fs::path& path, std::string_view name, std::uint32_t size) {
  std::string b = read_file(path);
  // Zip numbers are little-endian: 0x01020304 is stored as 04 03 02 01.
  auto put32 = [&](std::size_t at) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((size >> (8 * k)) & 0xFF);
  };
  for (std::size_t i = 0; i + 46 < b.size(); ++i) {
    // A local header has its uncompressed size at offset 22 and its name at 30; the central
    // directory entry below has them at 24 and 46. Both are changed so that the two declarations
    // agree, while the data stays as it was.
    if (b.compare(i, 4, "PK\x03\x04") == 0 && b.compare(i + 30, name.size(), name) == 0) put32(i + 22);
    if (b.compare(i, 4, "PK\x01\x02") == 0 && b.compare(i + 46, name.size(), name) == 0) put32(i + 24);
  }
  write_file(path, b);
}

nlohmann::json manifest_json(std::string_view id, std::string_view version, const nlohmann::json& extra) {
  nlohmann::json m = {{"id", id},          {"name", "Test plugin"}, {"version", version},
                      {"description", "d"}, {"author", "someone"},  {"icon", "lucide:box"},
                      {"main", "dist/index.js"}, {"permissions", nlohmann::json::array({"database:read"})}};
  // Keys in `extra` replace the defaults of the same name, so a test can override even the id.
  for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
  return m;
}

std::vector<ZipItem> simple_package(std::string_view id, std::string_view version, std::string_view code,
                                    const nlohmann::json& extra) {
  return {{"plugin.json", manifest_json(id, version, extra).dump()}, {"dist/index.js", std::string(code)}};
}

TestKey::TestKey() : key_(nullptr) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* k = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &k) != 1) throw std::runtime_error("keygen");
  EVP_PKEY_CTX_free(ctx);
  key_ = k;
}

TestKey::~TestKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string TestKey::public_b64() const {
  unsigned char raw[32];
  // Goes in as the buffer's capacity and comes back as the key's length.
  std::size_t len = sizeof raw;
  EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw, &len);
  return encoding::base64_encode(std::span<const std::uint8_t>(raw, len));
}

std::string TestKey::sign_b64(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 hashes internally, so the digest must be null and the message is signed in one call.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_));
  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  return encoding::base64_encode(std::span<const std::uint8_t>(sig, len));
}

}  // namespace zelk::testing
