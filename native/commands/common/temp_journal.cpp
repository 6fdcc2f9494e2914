// The journal of temporary files in the user's folders (see temp_journal.h).
#include "commands/common/temp_journal.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"

namespace zelk {

Status TempJournal::write_locked() {
  std::string text;
  for (const auto& p : paths_) text.append(p).push_back('\n');
  return write_file_atomic(file_, text, 0600);
}

Status TempJournal::add(const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.insert(path);
  if (auto ok = write_locked(); !ok) {
    paths_.erase(path);
    return ok;
  }
  return {};
}

void TempJournal::drop(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (paths_.erase(path) == 0) return;
  (void)write_locked();
}

std::size_t remove_journaled_temps(const std::filesystem::path& journal) {
  std::ifstream in(journal, std::ios::binary);
  if (!in) return 0;
  std::size_t removed = 0;
  for (std::string line; std::getline(in, line);) {
    const std::filesystem::path p(line);
    struct stat st {};
    // Only a regular file of the reserved name form that no running process
    // is writing: a name the user gave a file of theirs is never touched.
    if (!p.is_absolute() || ::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!is_temp_file_name(p.filename().string()) || !is_stale_temp_file(p)) continue;
    if (::unlink(p.c_str()) == 0) ++removed;
  }
  in.close();
  ::unlink(journal.c_str());
  return removed;
}

}  // namespace zelk
