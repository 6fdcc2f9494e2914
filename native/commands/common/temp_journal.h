// The temporary files this program makes in the user's own folders (text
// saves, vault exports). Each is listed in a journal in the data folder
// before it is created and dropped from it once renamed or removed, so the
// next start removes what a killed run left by its listed path: the user's
// folders are never swept by name.
#pragma once
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelk {

inline constexpr std::string_view kTempJournalFile = "temp-journal";

class TempJournal {
 public:
  explicit TempJournal(std::filesystem::path file) : file_(std::move(file)) {}
  // Lists `path` and flushes the journal; the caller creates the file only
  // after this succeeded.
  Status add(const std::string& path);
  // Drops `path` once the file is renamed or removed (a failed write only
  // leaves a line that names nothing).
  void drop(const std::string& path);

 private:
  Status write_locked();
  std::filesystem::path file_;
  std::mutex mutex_;
  std::set<std::string> paths_;
};

// Removes each listed path that still holds one of this program's temporary
// files (the reserved name form, by a process that has ended), then the
// journal. Answers how many went.
std::size_t remove_journaled_temps(const std::filesystem::path& journal);

// Lists one temporary file from list() until it goes out of scope (no
// journal: nothing is listed).
class JournaledTemp {
 public:
  JournaledTemp(TempJournal* journal, std::string path) : journal_(journal), path_(std::move(path)) {}
  JournaledTemp(const JournaledTemp&) = delete;
  JournaledTemp& operator=(const JournaledTemp&) = delete;
  ~JournaledTemp() {
    if (journal_ && listed_) journal_->drop(path_);
  }
  // Best effort: a save never fails for want of its journal line (a data
  // folder on a full disk while the user's folder has room); only a kill in
  // the middle of that save would then leave its temporary file.
  void list() { listed_ = journal_ && journal_->add(path_).has_value(); }

 private:
  TempJournal* journal_;
  std::string path_;
  bool listed_ = false;
};

}  // namespace zelk
