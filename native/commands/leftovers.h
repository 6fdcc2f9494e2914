// What killed runs leave behind, removed at start before anything reads the
// data: temporary files of atomic writes (in the data folder itself, in every
// plugin's private files and in the file vault), the temporary files of
// saves in the user's folders that the journal lists, and what interrupted
// backups left in both backup folders. Journaled changes (the
// restore, plugin folder swaps) are finished by their own modules.
#pragma once
#include <filesystem>

namespace zelk {

// Never fails; answers how many leftovers were removed.
std::size_t remove_start_leftovers(const std::filesystem::path& data_dir);

}  // namespace zelk
