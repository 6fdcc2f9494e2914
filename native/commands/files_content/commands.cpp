// The content index commands (files_content_index, _search, _check,
// _remove, _prune, _clear, _stats), file_extract_text, and
// files_content_decode (the preview's text decoded as the index reads it).
// Every body runs on
// the blocking pool; the index operations serialise on the one
// ContentIndexSlot, and extraction runs on threads of its own.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/encoding.h"
#include "commands/common/module.h"
#include "commands/files_content/decode.h"
#include "commands/files_content/extract_text.h"
#include "commands/files_content/index_store.h"
#include "commands/files_content/indexing.h"
#include "commands/grants.h"
#include "framework/app.h"
#include "framework/command.h"

namespace zelk {

// An item of "items": {"id": …, "path": …} (other members ignored) or
// [id, path].
template <>
struct ArgType<files_content::ItemRef> {
  static Result<files_content::ItemRef> from(const json& v) {
    auto text = [](const json& x) -> Result<std::string> {
      if (!x.is_string()) return fail("invalid type: " + describe_json(x) + ", expected a string");
      return x.get<std::string>();
    };
    std::array<Result<std::string>, 2> parts{fail(""), fail("")};
    if (v.is_array()) {
      if (v.size() != 2) return fail(fmt::format("invalid length {}, expected an item id and a path", v.size()));
      parts = {text(v[0]), text(v[1])};
    } else if (v.is_object()) {
      for (std::size_t i = 0; i < 2; ++i) {
        const char* key = i == 0 ? "id" : "path";
        auto it = v.find(key);
        parts[i] = it == v.end() ? fail(fmt::format("missing field `{}`", key)) : text(*it);
      }
    } else {
      return fail("invalid type: " + describe_json(v) + ", expected an item id and a path");
    }
    for (auto& p : parts)
      if (!p) return fail(p.error());
    return files_content::ItemRef{std::move(*parts[0]), std::move(*parts[1])};
  }
};

namespace {

namespace fs = std::filesystem;
using files_content::ContentIndexSlot;

constexpr std::uint64_t kDefaultMaxChars = 200000;
// The most bytes files_content_decode takes (the preview reads 2 MB of a text).
constexpr std::size_t kMaxDecodeBytes = 4u << 20;
constexpr std::uint64_t kMaxMaxChars = 1000000;

struct IndexAccess {
  std::shared_ptr<ContentIndexSlot> slot;
  fs::path db_path;
};

Result<IndexAccess> index_access(const CommandCall& c) {
  auto slot = c.state<ContentIndexSlot>();
  if (!slot) return fail("the content index is not set up");
  ZELK_TRY(data, c.app.app_data_dir());
  return IndexAccess{std::move(slot), files_content::content_index_path(*data)};
}

// Search and stats answer for an index that does not exist yet without
// creating it.
bool index_exists(const fs::path& db_path) {
  std::error_code ec;
  return fs::exists(db_path, ec);
}

Reply cmd_files_content_index(CommandCall& c) {
  ZELK_TRY(item_id, c.arg<std::string>("itemId"));
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(force, c.opt<bool>("force"));
  ZELK_TRY(index, index_access(c));
  auto semaphores = c.state<files_content::ExtractSemaphores>();
  if (!semaphores) return fail("text extraction is not set up");
  ZELK_TRY(pool, command_pool(c));
  const files_content::IndexContext ctx{index->slot, semaphores->index, *pool, index->db_path, {}};
  ZELK_TRY(result, files_content::index_item(ctx, *item_id, *path, force->value_or(false)));
  return Answer::ordered(files_content::to_json(*result));
}

Reply cmd_files_content_search(CommandCall& c) {
  ZELK_TRY(query, c.arg<std::string>("query"));
  ZELK_TRY(limit, c.opt<std::uint64_t>("limit"));
  ZELK_TRY(index, index_access(c));
  if (!index_exists(index->db_path)) return Answer(json::array());
  auto hits = index->slot->with(index->db_path, [&](sqlite3* db) {
    return files_content::search_docs(db, *query, limit->value_or(files_content::kDefaultSearchLimit));
  });
  if (!hits) return fail(hits.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& h : *hits) out.push_back({{"itemId", h.item_id}, {"snippet", h.snippet}});
  return Answer::ordered(out);
}

Reply cmd_files_content_check(CommandCall& c) {
  ZELK_TRY(items, c.arg<std::vector<files_content::ItemRef>>("items"));
  ZELK_TRY(index, index_access(c));
  ZELK_TRY(pool, command_pool(c));
  ContentIndexSlot& slot = *index->slot;
  auto sorted = slot.with(index->db_path, [&](sqlite3* db) {
    return files_content::check_index_items(db, *items, **pool, slot.now_ms());
  });
  if (!sorted) return fail(sorted.error());
  nlohmann::ordered_json out;
  out["stale"] = sorted->stale;
  out["missing"] = sorted->missing;
  return Answer::ordered(out);
}

Reply cmd_files_content_remove(CommandCall& c) {
  ZELK_TRY(ids, c.arg<std::vector<std::string>>("itemIds"));
  ZELK_TRY(index, index_access(c));
  auto n = index->slot->with(index->db_path, [&](sqlite3* db) { return files_content::remove_docs(db, *ids); });
  if (!n) return fail(n.error());
  return Answer(json(*n));
}

Reply cmd_files_content_prune(CommandCall& c) {
  ZELK_TRY(keep, c.arg<std::vector<std::string>>("keep"));
  ZELK_TRY(index, index_access(c));
  auto n = index->slot->with(index->db_path, [&](sqlite3* db) { return files_content::prune_docs(db, *keep); });
  if (!n) return fail(n.error());
  return Answer(json(*n));
}

Reply cmd_files_content_clear(CommandCall& c) {
  ZELK_TRY(index, index_access(c));
  ZELK_CHECK(index->slot->clear(index->db_path));
  return Answer(json(nullptr));
}

Reply cmd_files_content_stats(CommandCall& c) {
  ZELK_TRY(index, index_access(c));
  files_content::IndexStats stats;
  if (index_exists(index->db_path)) {
    auto read = index->slot->with(index->db_path,
                                  [&](sqlite3* db) { return files_content::query_index_stats(db, index->db_path); });
    if (!read) return fail(read.error());
    stats = *read;
  }
  nlohmann::ordered_json out;
  out["entries"] = stats.entries;
  out["withText"] = stats.with_text;
  out["chars"] = stats.chars;
  out["bytes"] = stats.bytes;
  return Answer::ordered(out);
}

Reply cmd_file_extract_text(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(max_chars, c.opt<std::uint64_t>("maxChars"));
  // Registered when the app is built; every permit also keeps its semaphore
  // alive, so a worker that outlives the app never touches a destroyed one.
  auto semaphores = c.state<files_content::ExtractSemaphores>();
  if (!semaphores) return fail("text extraction is not set up");
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(canonical, guard_granted_path(**pool, *path));
  const std::uint64_t limit = std::clamp<std::uint64_t>(max_chars->value_or(kDefaultMaxChars), 1, kMaxMaxChars);
  ZELK_TRY(result, files_content::extract_with_timeout(*canonical, semaphores->file, nullptr, limit,
                                                       files_content::kPdfSizeLimit));
  return Answer::ordered(files_content::to_json(*result));
}

// {data: base64 of a text file's first bytes} → {text}: the bytes decoded as
// the content index decodes them (byte-order mark, UTF-8, a declared
// charset, the Vietnamese legacy encodings), or null when they are binary.
// The preview sends the bytes it read (from the file or its kept copy), so
// the text shown is the text the search found.
Reply cmd_files_content_decode(CommandCall& c) {
  ZELK_TRY(data, c.arg<std::string>("data"));
  if (data->size() > encoding::base64_length(kMaxDecodeBytes)) return fail(fmt::format("data_too_large: at most {} bytes", kMaxDecodeBytes));
  auto bytes = encoding::base64_decode(*data);
  if (!bytes) return fail("Invalid base64: " + bytes.error());
  auto text = files_content::decode_text_bytes(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  nlohmann::ordered_json out;
  out["text"] = text ? json(std::move(*text)) : json(nullptr);
  return Answer::ordered(out);
}

}  // namespace

const Module& files_content_module() {
  static const Module module{
      "files_content",
      {
          {"files_content_index", RunMode::Blocking, cmd_files_content_index},
          {"files_content_search", RunMode::Blocking, cmd_files_content_search},
          {"files_content_check", RunMode::Blocking, cmd_files_content_check},
          {"files_content_remove", RunMode::Blocking, cmd_files_content_remove},
          {"files_content_prune", RunMode::Blocking, cmd_files_content_prune},
          {"files_content_clear", RunMode::Blocking, cmd_files_content_clear},
          {"files_content_stats", RunMode::Blocking, cmd_files_content_stats},
          {"file_extract_text", RunMode::Blocking, cmd_file_extract_text},
          {"files_content_decode", RunMode::Blocking, cmd_files_content_decode},
      },
      [](AppBuilder& b, const AppContext&) {
        b.manage(std::make_shared<files_content::ExtractSemaphores>());
        b.manage(std::make_shared<ContentIndexSlot>());
      },
      {}};
  return module;
}

}  // namespace zelk
