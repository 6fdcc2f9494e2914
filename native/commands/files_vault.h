// The file vault: copies of granted files kept once by the SHA-256 of their
// content under files-vault/<first two digits>/<64 digits> in the data
// folder; usage, the sweep of unused blobs, previews, opening a copy with
// the default application and export through a save dialog. Only regular
// files are stored. One process-wide lock keeps a sweep from deleting what
// a store is committing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/common/temp_journal.h"
#include "framework/command.h"

namespace zelk {

inline constexpr std::uint64_t kVaultMaxFile = 2147483648;  // 2 GiB, inclusive
inline constexpr std::size_t kVaultBuffer = 1048576;
inline constexpr std::uint64_t kVaultPreviewMax = 104857600;
inline constexpr std::size_t kSanitizedNameChars = 180;

// Serialises vault_store's copy and commit against vault_gc's sweep.
struct VaultLock {
  std::mutex mutex;
};

struct VaultBlob {
  std::string hash;
  std::filesystem::path path;
  std::uint64_t size = 0;
};
struct VaultStoreResult {
  std::string hash;
  std::uint64_t size = 0;
  bool already = false;
};
struct VaultUsage {
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
};
struct VaultGcResult {
  std::uint64_t removed = 0;
  std::uint64_t freed = 0;
};

// files-vault in the application data folder, or the framework's error.
Result<std::filesystem::path> vault_dir(const App& app);
bool is_vault_hash(std::string_view hash);
Result<std::filesystem::path> vault_blob_path(const std::filesystem::path& vault, std::string_view hash);
std::vector<VaultBlob> list_vault_blobs(const std::filesystem::path& vault);
VaultUsage measure_vault(const std::filesystem::path& vault);
std::set<std::string> build_keep_set(const std::vector<std::string>& keep);
VaultGcResult sweep_vault(const std::filesystem::path& vault, const std::set<std::string>& keep);
// `source_fd`: a descriptor of the source the guard checked (O_PATH is enough).
Result<VaultStoreResult> store_in_vault(const std::filesystem::path& vault, int source_fd, std::uint64_t max_total_bytes);

std::string sanitize_file_name(std::string_view name);
Result<std::vector<std::uint8_t>> read_vault_preview(const std::filesystem::path& vault, std::string_view hash,
                                                     std::optional<std::uint64_t> max_bytes);
// The copy for opening under `base`/zelk-vault-open/<hash>/<name>; `base`
// must be owner-only (it is created so when missing).
Result<std::filesystem::path> prepare_vault_open_copy(const std::filesystem::path& vault, const std::filesystem::path& base,
                                                      std::string_view hash, std::string_view name);
// `journal` (may be null) lists the temporary file in the user's folder while it exists.
Status export_vault_blob(const std::filesystem::path& vault, std::string_view hash, const std::string& destination,
                         TempJournal* journal = nullptr);
// What a killed run left in the vault: temporary files of writers that have
// ended (the manual clean-up removes every one). Answers how many went.
std::size_t remove_vault_leftovers(const std::filesystem::path& vault);
bool is_vault_temp_name(std::string_view name);

}  // namespace zelk
