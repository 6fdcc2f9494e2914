// Reads one member of an archive by its exact name and writes its bytes to
// standard output (the archive commands run it as a child process, with a
// time limit and an output cap). The name is compared with each member's
// path as the listing shows it (archive_member_text: a zip's old DOS names
// in code page 437, other invalid UTF-8 as U+FFFD); only a regular member
// matches. No option is parsed: the arguments are the archive and the name,
// whatever they look like.
//
// libarchive converts names to the locale's character set: in the C locale
// it cannot convert a non-ASCII name (a zip's UTF-8 names, every 7z name)
// and gives none, so the reader runs in C.UTF-8, as the listing tool does.
//
//   zelk-archive-entry ARCHIVE NAME
// Exit 0 with the bytes; 1 with "Not found in archive" on standard error;
// 2 with libarchive's message.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <unistd.h>

#include "commands/archive.h"

#include "child_process.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: zelk-archive-entry ARCHIVE NAME\n", stderr);
    return 2;
  }
  // The reader holds nothing of the user's but this one archive: no files
  // written, little memory, bounded processor time.
  zelk::tools::limit_self(1ull << 30, 30);
  if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "");
  const std::string wanted = argv[2];
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (archive_read_open_filename(a, argv[1], 65536) != ARCHIVE_OK) {
    std::fprintf(stderr, "%s\n", archive_error_string(a));
    return 2;
  }
  archive_entry* e = nullptr;
  for (;;) {
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      std::fprintf(stderr, "%s\n", archive_error_string(a));
      return 2;
    }
    const char* name = archive_entry_pathname(e);
    if (!name) name = archive_entry_pathname_utf8(e);
    const bool zip = (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    if (!name || archive_entry_filetype(e) != AE_IFREG || zelk::archive_member_text(name, zip) != wanted) continue;
    // Block by block, the holes of a sparse member written as zeros.
    static const char zeros[65536] = {};
    auto fill = [&](la_int64_t count) {
      while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<la_int64_t>(count, sizeof zeros));
        if (!zelk::tools::write_all(zeros, n)) return false;
        count -= static_cast<la_int64_t>(n);
      }
      return true;
    };
    la_int64_t written = 0;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int rb = archive_read_data_block(a, &block, &size, &offset);
      if (rb == ARCHIVE_EOF) break;
      if (rb < ARCHIVE_WARN) {
        std::fprintf(stderr, "%s\n", archive_error_string(a));
        return 2;
      }
      if (offset > written && !fill(offset - written)) return 2;
      if (offset > written) written = offset;
      if (!zelk::tools::write_all(block, size)) return 2;
      written += static_cast<la_int64_t>(size);
    }
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > written && !fill(archive_entry_size(e) - written)) return 2;
    archive_read_free(a);
    return 0;
  }
  std::fputs("Not found in archive\n", stderr);
  archive_read_free(a);
  return 1;
}
