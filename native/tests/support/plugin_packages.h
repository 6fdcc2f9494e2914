// Test fixtures for plugin packages: zip files written with libzip (names,
// folders, Unix attributes as given), byte patches for the tricks libzip will
// not write (a NUL in a name, a declared size that lies), manifests, and
// Ed25519 keys made at test time.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/test_app.h"

namespace zelk::testing {

struct ZipItem {
  std::string name;
  std::string data;
  bool dir = false;
  std::optional<std::uint32_t> unix_mode;  // e.g. S_IFLNK | 0777 for a link entry
  bool store = false;                      // stored instead of deflated
};

void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items);

// Replaces every occurrence of `from` by `to` (same length) in the file.
void patch_bytes(const std::filesystem::path& path, std::string_view from, std::string_view to);

// Rewrites the uncompressed size that the local and central headers of the
// entry `name` declare.
void patch_declared_size(const std::filesystem::path& path, std::string_view name, std::uint32_t size);

// A manifest with every required key; `extra` is merged over it.
nlohmann::json manifest_json(std::string_view id, std::string_view version = "1.0.0",
                             const nlohmann::json& extra = nlohmann::json::object());

// A minimal valid package: plugin.json and dist/index.js.
std::vector<ZipItem> simple_package(std::string_view id, std::string_view version = "1.0.0",
                                    std::string_view code = "export default {}",
                                    const nlohmann::json& extra = nlohmann::json::object());

class TestKey {
 public:
  TestKey();
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  std::string public_b64() const;
  std::string sign_b64(std::string_view message) const;

 private:
  void* key_;
};

}  // namespace zelk::testing
