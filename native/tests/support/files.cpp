/*
 * Writes and reads test files whole and in binary mode, so bytes come back unchanged.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace zelk::testing {

void write_file(const fs::path& path, std::string_view data) {
  // A bare file name has no parent, and create_directories is skipped for it.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zelk::testing
