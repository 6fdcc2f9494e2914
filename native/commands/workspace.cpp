// The workspace id in the database and beside it (see workspace.h).
#include "commands/workspace.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/log.h"
#include "commands/app_meta.h"
#include "commands/snapshots.h"

namespace zelk {

namespace {

constexpr std::string_view kTarget = "desktop_lib";
// Written in hex this gives ids of 32 characters.
constexpr std::size_t kIdBytes = 16;

// Accepts lower-case hex only, at the exact length. An id with upper-case letters counts as
// invalid and is treated as if there were none.
bool valid_id(std::string_view id) {
  if (id.size() != 2 * kIdBytes) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<std::string> new_id() {
  ZELK_TRY(bytes, crypto::random_bytes(kIdBytes));
  return encoding::hex_encode(*bytes);
}

Status write_file_id(const std::filesystem::path& data_dir, const std::string& id) {
  return write_file_atomic(data_dir / kWorkspaceIdFile, id, 0600);
}

}  // namespace

// A malformed id gives the same answer as a missing file, so settling replaces it without
// reporting a changed workspace.
std::optional<std::string> read_workspace_file(const std::filesystem::path& data_dir) {
  auto text = read_trimmed_text(data_dir / kWorkspaceIdFile);
  if (!text || !valid_id(*text)) return std::nullopt;
  return text;
}

Result<WorkspaceIdentity> settle_workspace_id(DbPool& pool, const std::filesystem::path& data_dir, bool restored,
                                              bool fresh, std::int64_t unix_seconds) {
  ZELK_TRY(stored, app_meta_read(pool, "workspace", "id"));
  // The outer level of `stored` is success of the read, the inner one whether a row exists. An
  // invalid stored id is dropped here and overwritten below.
  std::optional<std::string> in_db = *stored && valid_id(**stored) ? *stored : std::nullopt;
  const std::optional<std::string> in_file = read_workspace_file(data_dir);

  WorkspaceIdentity out;
  // The database wins unless this is a fresh start. With A in the database and B in the file, A
  // stays and B is reported as replaced.
  if (in_db && !fresh) {
    out.id = *in_db;
    if (in_file && *in_file != *in_db) out.replaced = in_file;
  } else if (in_file && restored && !fresh) {
    // A backup made before databases carried ids: it is this workspace's.
    out.id = *in_file;
  } else {
    // Reached on a fresh start, or when the database has no id and the file's cannot be adopted. A
    // fresh start reports nothing as replaced, even if a file exists.
    ZELK_TRY(id, new_id());
    out.id = *id;
    // A database without an id where the file names one came from elsewhere.
    if (in_file && !fresh) out.replaced = in_file;
  }
  // An empty optional differs from any text, so a missing id is written too. The file is written
  // last: if storing the notice fails, the file still has the old id and the next ordinary start
  // finds the same difference again.
  if (in_db != out.id) ZELK_CHECK(app_meta_write(pool, "workspace", "id", out.id));
  if (out.replaced) {
    nlohmann::json notice = {{"at", unix_seconds}, {"current", out.id}, {"previous", *out.replaced}};
    ZELK_CHECK(app_meta_write(pool, "workspace", "replaced", notice.dump()));
  }
  // The file follows the database: the next start compares with this one.
  if (in_file != out.id) ZELK_CHECK(write_file_id(data_dir, out.id));
  return out;
}

namespace {

Status step_workspace_id(SetupContext& c) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 would give a negative time, which is recorded as 0.
  auto settled = settle_workspace_id(*c.pool, c.data_dir, c.restore == RestoreOutcome::Restored, c.fresh_start,
                                     std::max<std::int64_t>(0, now.count()));
  // A failure is only logged, so start-up goes on without a settled id.
  if (!settled) {
    logging::warn(kTarget, "workspace id: {}", settled.error());
  } else if (settled->replaced) {
    logging::warn(kTarget, "[N-05] zelk.db thuộc workspace khác ({} thay cho {})", settled->id, *settled->replaced);
  }
  return {};
}

}  // namespace

const Module& workspace_module() {
  // The step dereferences the pool, so it belongs in a phase where the database is already open.
  static const Module module{"workspace", {}, nullptr, {{"workspace id", SetupPhase::Rows, step_workspace_id}}};
  return module;
}

}  // namespace zelk
