/*
 * A plugin folder and its database rows are changed together, with a journal to recover from a
 * stop in between. StagedTree supplies the folder where the new tree is built; commit_staged_tree
 * records the tree's identity and rows in the journal, moves the tree into place, writes the rows
 * and drops the journal, in that order. At the next start finish_interrupted_plugin_changes
 * compares the recorded identity with the folder in place to decide whether the rows must still be
 * written or the old folder returned.
 */
#include "commands/plugin_engine/plugin_swap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "commands/common/file_util.h"
#include "commands/common/plugin_id.h"
#include "commands/plugin_engine/registry.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/sqlite.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace zelk::plugins {

namespace {

constexpr std::string_view kTarget = "desktop_lib::commands::plugin_engine";
// Where the old folder waits when the file system cannot exchange two names.
constexpr const char* kOldTree = ".old";

// An absent value is written as null, which text_or_null reads back as absent, so optional fields
// survive the trip through the journal.
json opt_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// A missing key, a value of another type and a `v` that is not an object all give nullopt, since
// find answers end() on a non-object. The caller decides which fields it can do without.
std::optional<std::string> text_or_null(const json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// lstat looks at the name itself, so a link whose target is gone still counts as present.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Device and inode stay with a folder through a rename within one file system, so they tell the
// new tree from the old one whichever name each has.
struct Identity {
  std::uint64_t dev = 0, ino = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Undoes a swap: the old tree (at the staged tree's name, or at ".old") goes
// back to the plugin folder; the new tree goes back to the staging folder.
Status put_old_back(const fs::path& folder, const fs::path& tree, const fs::path& final_dir) {
  // After an exchange the old tree sits at the staged name, so a second exchange undoes the first.
  // If that name is free, the new tree arrived by a plain rename and the steps below apply.
  if (exists_no_follow(tree)) return exchange_paths(tree, final_dir);
  const fs::path old = folder / kOldTree;
  if (exists_no_follow(final_dir))
    if (::rename(final_dir.c_str(), tree.c_str()) != 0) return fail(errno_text(errno));
  // The new tree has left the plugin folder's name by now, so the old one can take it. For a first
  // installation there is no ".old", and the plugin folder is simply absent again.
  if (exists_no_follow(old) && ::rename(old.c_str(), final_dir.c_str()) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace

// A part that is not set leaves no key at all, which is how rows_from_json knows not to touch that
// row.
json to_json(const PluginRowChange& r) {
  json out = json::object();
  if (r.trust)
    out["trust"] = {{"level", r.trust->decision.level},
                    {"publisherKey", opt_text(r.trust->decision.publisher_key)},
                    {"version", r.trust->version},
                    {"zipSha256", r.trust->zip_sha256},
                    {"bundleSha256", opt_text(r.trust->bundle_sha256)}};
  if (r.registry)
    out["registry"] = {{"name", r.registry->name},
                       {"icon", r.registry->icon},
                       {"description", r.registry->description},
                       {"version", r.registry->version}};
  if (r.version) out["version"] = *r.version;
  return out;
}

Result<PluginRowChange> rows_from_json(const json& v) {
  if (!v.is_object()) return fail("rows: not an object");
  PluginRowChange r;
  if (auto t = v.find("trust"); t != v.end()) {
    auto level = text_or_null(*t, "level");
    auto version = text_or_null(*t, "version");
    auto zip = text_or_null(*t, "zipSha256");
    // Only the publisher key and the bundle hash may be null; a trust part without one of the
    // other three fails the whole record rather than being written in part.
    if (!level || !version || !zip) return fail("rows: trust incomplete");
    r.trust = PluginRowChange::Trust{{*level, text_or_null(*t, "publisherKey")}, *version, *zip,
                                     text_or_null(*t, "bundleSha256")};
  }
  if (auto g = v.find("registry"); g != v.end()) {
    auto name = text_or_null(*g, "name");
    auto icon = text_or_null(*g, "icon");
    auto description = text_or_null(*g, "description");
    auto version = text_or_null(*g, "version");
    if (!name || !icon || !description || !version) return fail("rows: registry incomplete");
    r.registry = PluginRowChange::Entry{*name, *icon, *description, *version};
  }
  r.version = text_or_null(v, "version");
  return r;
}

Status apply_plugin_rows(DbPool& pool, std::string_view id, const PluginRowChange& r) {
  // With nothing to write, success is answered without taking a connection from the pool.
  if (!r.trust && !r.registry && !r.version) return {};
  ZELK_TRY(conn, pool.get());
  sqlite3* db = conn->get();
  ZELK_TRY(tx, sql::Transaction::begin(db, true));
  if (r.trust)
    if (auto s = record_plugin_trust(db, id, r.trust->decision, r.trust->version, r.trust->zip_sha256,
                                     r.trust->bundle_sha256);
        !s)
      return s;
  // The last argument, false, counts only for a new row: the upsert does not update `enabled` on
  // conflict, so a plugin that is already registered keeps its state.
  if (r.registry)
    if (auto s = plugin_registry_upsert_builtin(db, id, r.registry->name, r.registry->icon, r.registry->description,
                                                r.registry->version, false);
        !s)
      return s;
  if (r.version)
    if (auto s = plugin_registry_set_version(db, id, *r.version); !s) return s;
  // Each failure above returns before this point, so the rows are committed only when all the
  // requested writes have succeeded.
  return tx->commit();
}

Result<fs::path> plugin_staging_root(const fs::path& plugins_dir) {
  std::error_code ec;
  fs::create_directories(plugins_dir, ec);
  if (ec) return fail(ec.message());
  fs::path root = plugins_dir / ".staging";
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  struct stat st{};
  // EEXIST was accepted above, so the name may belong to something else; lstat refuses a link here
  // even when it leads to a folder.
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("plugin staging folder is not a folder");
  // Staging folders and package copies left by an interrupted run go once
  // they are a day old (a running installation's own are fresh).
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    // A link is given the cutoff as its own time, so it counts as old at once and its target's
    // time is not consulted.
    auto t = fs::symlink_status(it->path(), tec).type() == fs::file_type::symlink ? cutoff
                                                                                   : fs::last_write_time(it->path(), tec);
    // A folder with a journal stays whatever its age, because finish_interrupted_plugin_changes
    // still needs it.
    if (!tec && t <= cutoff && !fs::exists(it->path() / kSwapJournal, tec)) fs::remove_all(it->path(), tec);
  }
  return root;
}

Result<StagedTree> StagedTree::make(const fs::path& plugins_dir, std::string id) {
  ZELK_TRY(root, plugin_staging_root(plugins_dir));
  // mkdir creates the folder or fails in one step, so two runs cannot share one. Only a name
  // already taken leads to another try, up to eight; other errors end at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path folder = *root / temp_file_name();
    if (::mkdir(folder.c_str(), 0700) == 0) return StagedTree(std::move(folder), std::move(id));
    if (errno != EEXIST) return fail(errno_text(errno));
  }
  return fail(errno_text(EEXIST));
}

StagedTree::~StagedTree() {
  // The move constructor clears the source's folder, so only the last holder removes it. After a
  // successful replacement this also deletes the old plugin tree, which the swap left inside.
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

Status commit_staged_tree(StagedTree& staged, const fs::path& plugins_dir, DbPool* pool, const PluginRowChange& rows,
                          bool announce) {
  const fs::path tree = staged.tree();
  const fs::path final_dir = plugins_dir / staged.id();
  // The identity is read while the new tree is still in staging; after the swap that name may hold
  // the old tree. A tree that was never built fails here, before anything is written.
  auto fresh = identity_of(tree);
  if (!fresh) return fail(fmt::format("Cannot create plugin directory: {}", final_dir.string()));
  const fs::path journal = staged.folder() / kSwapJournal;
  const json entry = {{"id", staged.id()}, {"dev", fresh->dev}, {"ino", fresh->ino}, {"rows", to_json(rows)}};
  // The journal has to be complete before the first rename, otherwise a stop after the swap would
  // leave a new folder with no record of the rows it needs.
  if (auto w = write_file_atomic(journal, entry.dump(), 0600); !w)
    return fail(fmt::format("Cannot create plugin directory: {}: {}", final_dir.string(), w.error()));

  auto drop_journal = [&] {
    ::unlink(journal.c_str());
    (void)fsync_dir(staged.folder());
  };
  if (exists_no_follow(final_dir)) {
    if (announce) console_line(stdout, fmt::format("[PluginInstall] Plugin '{}' already exists — replacing", staged.id()));
    if (auto x = exchange_paths(tree, final_dir); !x) {
      // No exchange on this file system: the old folder steps aside first,
      // and a start that finds it there with no new folder puts it back.
      const fs::path old = staged.folder() / kOldTree;
      // Two renames replace the exchange, and between them the plugin has no folder. That gap is
      // what settle recognises by a missing plugin folder beside an ".old" one.
      if (::rename(final_dir.c_str(), old.c_str()) != 0) {
        drop_journal();
        return fail(fmt::format("Cannot remove existing plugin dir: {}", final_dir.string()));
      }
      if (::rename(tree.c_str(), final_dir.c_str()) != 0) {
        // Saved now because the rename that restores the old folder can overwrite errno, and the
        // message must give the first cause.
        int err = errno;
        ::rename(old.c_str(), final_dir.c_str());
        drop_journal();
        return fail(fmt::format("Cannot create plugin directory: {}: {}", final_dir.string(), errno_text(err)));
      }
    }
  } else if (auto r = rename_no_replace(tree, final_dir); !r) {
    // The new tree did not move, so there is nothing to recover and the journal can go.
    drop_journal();
    return fail(fmt::format("Cannot create plugin directory: {}: {}", final_dir.string(), r.error()));
  }
  (void)fsync_dir(plugins_dir);

  if (pool) {
    // The rows follow the swap, so a failure here has to be undone on disk too. The caller gets
    // the database's error even when the folders were put back without trouble.
    if (auto r = apply_plugin_rows(*pool, staged.id(), rows); !r) {
      if (auto back = put_old_back(staged.folder(), tree, final_dir); !back) {
        // The journal stays: the next start finishes the change.
        logging::error(kTarget, "[PluginInstall] {}: cannot put the old folder back: {}", staged.id(), back.error());
        return fail(r.error());
      }
      (void)fsync_dir(plugins_dir);
      drop_journal();
      return fail(r.error());
    }
  }
  // This comes after the rows: a stop just before it makes the next start find the new tree in
  // place and write the same rows again.
  drop_journal();
  return {};
}

namespace {

// One staging folder with a journal: finish (the new tree is in place) or
// undo (it is not). Answers false when the folder must stay for a later try.
bool settle(const fs::path& folder, const fs::path& plugins_dir, DbPool& pool) {
  auto text = read_utf8_file(folder / kSwapJournal, 1 << 20);
  // Parsing without exceptions turns damaged text into a discarded value, which fails is_object
  // just as an unreadable file does.
  json entry = text ? json::parse(*text, nullptr, false) : json();
  auto id = entry.is_object() ? text_or_null(entry, "id") : std::nullopt;
  // The id is checked before it becomes part of a path. Testing it first also keeps operator[]
  // away from a non-object, where it would throw; on an object a missing number becomes null and
  // fails its test.
  if (!id || !validate_plugin_id(*id) || !entry["dev"].is_number_unsigned() || !entry["ino"].is_number_unsigned()) {
    // Torn or foreign: the journal is written whole before anything moves,
    // so nothing was swapped; only a folder set aside needs to go back.
    logging::warn(kTarget, "unreadable plugin journal in {}", folder.filename().string());
    return true;
  }
  const fs::path final_dir = plugins_dir / *id;
  const fs::path tree = folder / *id;
  const Identity fresh{entry["dev"].get<std::uint64_t>(), entry["ino"].get<std::uint64_t>()};
  // A match means the swap took place, by exchange or by rename, so only the rows may be missing.
  // An absent plugin folder gives nullopt, which equals no identity.
  if (identity_of(final_dir) == fresh) {
    auto rows = rows_from_json(entry["rows"]);
    Status written = rows ? apply_plugin_rows(pool, *id, *rows) : Status(fail(rows.error()));
    if (written) {
      logging::warn(kTarget, "[PluginInstall] finished the interrupted change of '{}'", *id);
      return true;
    }
    logging::error(kTarget, "[PluginInstall] {}: rows of an interrupted change not written: {}", *id, written.error());
    // Rows that cannot be written or read back reverse the swap, so the old folder matches the
    // rows already in the database. False keeps the staging folder for another try.
    if (auto back = put_old_back(folder, tree, final_dir); !back) return false;
    return true;
  }
  // This is a stop between the two renames: the old folder was set aside and the new one had not
  // arrived.
  if (!exists_no_follow(final_dir) && exists_no_follow(folder / kOldTree)) {
    if (::rename((folder / kOldTree).c_str(), final_dir.c_str()) != 0) return false;
    logging::warn(kTarget, "[PluginInstall] put back '{}' after an interrupted change", *id);
  }
  // Otherwise the new tree is not in place and no old folder waits for an empty name, so the
  // caller may delete the staging folder.
  return true;
}

}  // namespace

std::size_t finish_interrupted_plugin_changes(const fs::path& plugins_dir, DbPool& pool) {
  const fs::path root = plugins_dir / ".staging";
  // Paths are gathered first, so that the removals below do not change the folder while it is
  // being iterated.
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (is_stale_temp_file(it->path())) stale.push_back(it->path());
  std::size_t settled = 0;
  for (const auto& p : stale) {
    // Only folders with a journal count as settled; other stale entries are removed without being
    // counted.
    if (exists_no_follow(p / kSwapJournal)) {
      // Kept for the next start when it can be neither finished nor undone.
      if (!settle(p, plugins_dir, pool)) continue;
      ++settled;
    }
    std::error_code rec;
    fs::remove_all(p, rec);
  }
  (void)fsync_dir(plugins_dir);
  return settled;
}

}  // namespace zelk::plugins
