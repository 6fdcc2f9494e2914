/*
 * Brings one item's index row up to date and answers a short summary of the outcome. The slot's
 * lock is taken in separate short calls for the freshness test, the pending mark and the
 * write-back, and is not held while the text is extracted, so a slow file does not block other
 * users of the index. One file stamp, taken before extraction, serves all three calls.
 */
#include "commands/files_content/indexing.h"

#include <sys/stat.h>

#include "base/encoding.h"
#include "base/log.h"
#include "commands/grants.h"

namespace zelk::files_content {

namespace {

constexpr std::string_view kLogTarget = "desktop_lib::commands::files_content";

}  // namespace

nlohmann::ordered_json to_json(const IndexResult& r) {
  nlohmann::ordered_json j;
  j["status"] = r.status;
  j["kind"] = r.kind;
  j["chars"] = r.chars;
  j["fresh"] = r.fresh;
  return j;
}

Result<IndexResult> index_item(const IndexContext& ctx, std::string_view item_id, std::string_view path, bool force) {
  // The argument path decides the grant and names the row; its canonical
  // form is what is read.
  if (!is_path_allowed(*ctx.pool, path)) return fail("path_not_granted");
  const std::string given(path);
  struct stat st {};
  if (::stat(given.c_str(), &st) != 0) return fail("not_found");
  ZELK_TRY(canonical, guard_granted_path(*ctx.pool, path));
  // If the file's time or size changes while it is being read, the row keeps these earlier values,
  // so the next freshness test fails and the item is read again.
  const auto stamp = file_mtime_ms(*canonical);
  if (!stamp) return fail("not_found");

  ContentIndexSlot& slot = *ctx.slot;
  if (!force) {
    auto current = slot.with(ctx.db_path, [&](sqlite3* db) {
      return doc_is_current(db, item_id, path, *stamp, slot.now_ms());
    });
    if (!current) return fail(current.error());
    if (*current) return IndexResult{"fresh", "", 0, true};
  }

  const DocKind kind = kind_from_extension(*canonical);
  // Must be stored before extraction starts: a process killed by the file leaves this row behind,
  // and the next run's recovery finds the file by it.
  if (auto ok = slot.with(ctx.db_path,
                          [&](sqlite3* db) { return mark_doc_pending(db, item_id, path, *stamp, kind, slot.now_ms()); });
      !ok)
    return fail(ok.error());

  // The write-back owns what it writes and keeps the index alive, so it
  // stays sound when the command has answered "timeout" long before.
  auto write_back = [slot = ctx.slot, db_path = ctx.db_path, id = std::string(item_id), row_path = given,
                     stamp = *stamp](const ExtractResult& result) {
    auto ok = slot->with(db_path, [&](sqlite3* db) { return upsert_doc(db, id, row_path, stamp, result, slot->now_ms()); });
    if (!ok) logging::warn(kLogTarget, "[files_content] không ghi được chỉ mục: {}", ok.error());
  };
  auto result =
      extract_with_timeout(*canonical, ctx.semaphore, write_back, kIndexMaxChars, kIndexPdfCap, ctx.times, ctx.pdf);
  if (!result) return fail(result.error());
  return IndexResult{result->status, result->kind, encoding::scalar_count(result->text), false};
}

}  // namespace zelk::files_content
