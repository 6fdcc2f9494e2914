// Operations on granted folders and files: listing, folder creation, text
// writes, opening with the default application and revealing in the file
// manager. Every path passes the guard; writes and creations then work
// through descriptors opened without following links, so a link planted
// between the check and the write never leads outside the grant.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "base/result.h"
#include "framework/command.h"

namespace zelk {

inline constexpr std::size_t kGrantedDirListMax = 20000;
inline constexpr std::size_t kGrantedTextMax = 20971520;  // 20 MiB, inclusive

Result<json> list_granted_dir_entries(sqlite3* db, std::string_view path);
Result<std::string> create_granted_dir(sqlite3* db, std::string_view path);
Result<std::string> write_granted_text(sqlite3* db, std::string_view path, std::string_view content);

// Files that run code when the user logs in or opens a shell (.bashrc,
// .profile, autostart entries, ~/bin …): refused for writes like programs.
bool is_login_code_path(std::string_view canonical);

// Runs a request to the desktop (open, reveal) on the event loop, where the
// backend lives, and waits for its outcome. Called off the event loop.
Status desktop_request(App& app, const std::function<Status()>& fn);

}  // namespace zelk
