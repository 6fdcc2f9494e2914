// Operations on granted folders and files: listing, folder creation, text
// writes, opening with the default application and revealing in the file
// manager. Every path passes the guard; writes and creations then work
// through descriptors opened without following links, so a link planted
// between the check and the write never leads outside the grant.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "base/result.h"
#include "commands/common/temp_journal.h"
#include "framework/command.h"
#include "platform/linux/fs_kind.h"

namespace zelk {

inline constexpr std::size_t kGrantedDirListMax = 20000;
inline constexpr std::size_t kGrantedTextMax = 20971520;  // 20 MiB, inclusive

Result<json> list_granted_dir_entries(sqlite3* db, std::string_view path);
Result<std::string> create_granted_dir(sqlite3* db, std::string_view path);
// Refuses programs, scripts and login files (is_login_code_path), and
// files with an execute bit where the file system keeps real permission
// bits (`keeps_bits`: on FAT, exFAT and NTFS every file shows one).
// `journal` (may be null) lists the temporary file while it exists.
Result<std::string> write_granted_text(sqlite3* db, std::string_view path, std::string_view content,
                                       TempJournal* journal = nullptr,
                                       linux_fs::PermissionBitsProbe keeps_bits = linux_fs::probe_permission_bits);

// One turn at a time per path for the text saves: a save waits until the
// earlier ones of the same path have ended.
class SaveQueue {
  struct Slot {
    std::mutex mutex;
    std::size_t users = 0;
  };

 public:
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& o) noexcept
        : queue_(std::exchange(o.queue_, nullptr)), key_(std::move(o.key_)), slot_(std::move(o.slot_)),
          lock_(std::move(o.lock_)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class SaveQueue;
    SaveQueue* queue_ = nullptr;
    std::string key_;
    std::shared_ptr<Slot> slot_;
    std::unique_lock<std::mutex> lock_;
  };
  Turn wait_turn(const std::string& key);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
};

// Files that run code when the user logs in or opens a shell (.bashrc,
// .profile, autostart entries, ~/bin …): refused for writes like programs.
bool is_login_code_path(std::string_view canonical);

// Runs a request to the desktop (open, reveal) on the event loop, where the
// backend lives, and waits for its outcome. Called off the event loop.
Status desktop_request(App& app, const std::function<Status()>& fn);

}  // namespace zelk
