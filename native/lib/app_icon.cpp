/*
 * Keeps an icon file in the cache folder equal to the given drawing, leaving a matching file
 * untouched.
 */
#include "lib/app_icon.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/atomic_file.h"

namespace zelk {

Result<std::filesystem::path> write_app_icon(const std::filesystem::path& cache_dir, std::string_view svg) {
  if (cache_dir.empty()) return fail("no cache folder");
  auto dir = cache_dir / "icons";
  auto path = dir / kAppIconFile;
  {
    // A file that cannot be opened falls through to the write; the block closes the stream before
    // the file is replaced.
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (have == svg) return path;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Tests `ec` because `create_directories` also returns false when the folder already exists.
  if (ec) return fail(dir.string() + ": " + ec.message());
  ZELK_CHECK(write_file_atomic(path, svg, 0644));
  return path;
}

}  // namespace zelk
