// Replacing an installed plugin's folder as one change: the new tree is
// built in the staging folder, a journal beside it names the tree and the
// registry and trust rows that go with it, the tree takes the plugin
// folder's place in one rename (an exchange when a folder is there), and the
// rows are written. A start that finds a journal finishes the change (the
// tree is in place: the rows are written) or undoes it (the old folder is
// put back), so the folder on disk and its rows always agree.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/trust.h"
#include "base/result.h"
#include "base/db_pool.h"

namespace zelk::plugins {

// The rows that must agree with a plugin tree once it is in place.
struct PluginRowChange {
  struct Trust {
    TrustDecision decision;
    std::string version;
    std::string zip_sha256;
    std::optional<std::string> bundle_sha256;
  };
  struct Entry {
    std::string name, icon, description, version;
  };
  std::optional<Trust> trust;         // an installation's trust row, whole
  std::optional<Entry> registry;      // an installation's registry row (a new one disabled)
  std::optional<std::string> version; // an update's or rollback's registry version
};

nlohmann::json to_json(const PluginRowChange& rows);
Result<PluginRowChange> rows_from_json(const nlohmann::json& v);

// Writes the rows for plugin `id` in one transaction.
Status apply_plugin_rows(DbPool& pool, std::string_view id, const PluginRowChange& rows);

// The private working folder of the plugins folder (created 0700): staging
// folders and package copies live there (under temporary names), on the same
// file system as the plugin folders so that a rename swaps them. Entries a
// day old without a journal are removed.
Result<std::filesystem::path> plugin_staging_root(const std::filesystem::path& plugins_dir);

// A private folder in the plugins folder's staging area, removed with all
// it holds when the object goes away: its `tree()` (the folder's entry named
// by the plugin id) is where a new plugin tree is built.
class StagedTree {
 public:
  static Result<StagedTree> make(const std::filesystem::path& plugins_dir, std::string id);
  StagedTree(StagedTree&& o) noexcept : folder_(std::move(o.folder_)), id_(std::move(o.id_)) { o.folder_.clear(); }
  StagedTree(const StagedTree&) = delete;
  ~StagedTree();
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path tree() const { return folder_ / id_; }
  const std::string& id() const { return id_; }

 private:
  StagedTree(std::filesystem::path folder, std::string id) : folder_(std::move(folder)), id_(std::move(id)) {}
  std::filesystem::path folder_;
  std::string id_;
};

// The journal's name inside a staging folder.
inline constexpr const char* kSwapJournal = "journal";

// Puts `staged.tree()` in place of `plugins_dir`/<id> and, with a pool,
// writes `rows`; when the rows cannot be written the old folder is put back
// and the database's text is the error. `announce` prints the "already
// exists — replacing" line when a folder was there.
Status commit_staged_tree(StagedTree& staged, const std::filesystem::path& plugins_dir, DbPool* pool,
                          const PluginRowChange& rows, bool announce);

// At start, before any plugin is read: finishes or undoes every change a
// killed run left in the staging area, then removes what is left there of
// runs that have ended. Answers how many changes were finished or undone.
std::size_t finish_interrupted_plugin_changes(const std::filesystem::path& plugins_dir, DbPool& pool);

}  // namespace zelk::plugins
