// Text of the zip-based document kinds (Word, Excel, PowerPoint,
// OpenDocument, EPUB): a fixed or computed list of entries per kind, each
// read whole within what is left of one 64 MiB budget of decompressed bytes,
// its XML walked as events under a small static profile (which elements
// break lines, separate words, are skipped, hold the text) or, for EPUB
// chapters, handed to the HTML reader.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/files_content/extract.h"
#include "base/result.h"

namespace zelk::files_content {

inline constexpr std::size_t kZipNameLimit = 2000;
inline constexpr std::uint64_t kZipReadBudget = 64ull << 20;

// Fails, with nothing pushed, only when the archive cannot be opened or its
// directory read; a missing, encrypted or damaged entry and malformed XML
// only give less text. Stops between entries once `deadline` has passed.
Status ooxml_odf_epub_text(const std::string& path, DocKind kind, TextSink& sink,
                           std::chrono::steady_clock::time_point deadline);

// The order of PowerPoint slide and notes entries: the ASCII digits of the
// last path component as a number; none, or too many for 64 bits, last.
std::uint64_t slide_order_key(std::string_view name);

}  // namespace zelk::files_content
