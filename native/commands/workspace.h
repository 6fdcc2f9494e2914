// The workspace id: a random id a database is given when it is made, kept in
// its app_meta (workspace/id) and in the file workspace-id beside it. A
// database that comes back with another id than the file names, or with
// none, was replaced outside the program (another machine's file, a copy
// made by hand): the start records it as workspace/replaced, which the
// interface shows once and which makes its sync cursor start from zero, so
// the cloud's records come back. A zelk.db that is missing or empty where
// the file exists is a lost workspace: the recovery screen opens (recovery.h).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/db_pool.h"
#include "base/result.h"
#include "commands/common/module.h"

namespace zelk {

inline constexpr std::string_view kWorkspaceIdFile = "workspace-id";

// The id the file names (a valid id only; none otherwise).
std::optional<std::string> read_workspace_file(const std::filesystem::path& data_dir);

// What the start found and did: the id in use, and the earlier one when the
// database was replaced.
struct WorkspaceIdentity {
  std::string id;
  std::optional<std::string> replaced;  // the id the file named before
};

// Brings the database and the file to one id. `restored`: a backup was just
// restored (one older than ids gets the file's); `fresh`: the user chose a
// new workspace (a new id, and no notice).
Result<WorkspaceIdentity> settle_workspace_id(DbPool& pool, const std::filesystem::path& data_dir, bool restored,
                                              bool fresh, std::int64_t unix_seconds);

}  // namespace zelk
