// Indexing one library item: the path checks (the argument path for the
// grant test, the freshness test and the stored row; the canonical path
// for the file's time and size and the extraction), the freshness answer,
// the "pending" mark, the extraction under the single indexing permit, and
// the write-back of its result into the index on the extraction thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/db_pool.h"
#include "base/result.h"
#include "commands/files_content/extract_text.h"
#include "commands/files_content/index_store.h"

namespace zelk::files_content {

inline constexpr std::uint64_t kIndexMaxChars = 200000;
inline constexpr std::uint64_t kIndexPdfCap = 31457280;  // 30 MiB

struct IndexResult {
  std::string status;  // the extraction's, "timeout", "error", or "fresh"
  std::string kind;
  std::uint64_t chars = 0;
  bool fresh = false;
  bool operator==(const IndexResult&) const = default;
};
nlohmann::ordered_json to_json(const IndexResult& r);

// What indexing works with: the index, its permit, the grants' pool, and
// the extraction's times and PDF engine (the program's defaults, or a test's).
struct IndexContext {
  std::shared_ptr<ContentIndexSlot> slot;
  std::shared_ptr<ExtractSemaphore> semaphore;
  std::shared_ptr<DbPool> pool;
  std::filesystem::path db_path;
  ExtractTimes times;
  PdfEngine pdf = default_pdf_engine();
};

Result<IndexResult> index_item(const IndexContext& ctx, std::string_view item_id, std::string_view path, bool force);

}  // namespace zelk::files_content
