// Full-text indexes of plugin tables (FTS5, external content, diacritics
// folded) and their two commands, db_fts_search and db_fts_rebuild; plus
// fts_match_query, which turns typed words into a safe MATCH expression.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/db_pool.h"
#include "commands/fts_step.h"
#include "framework/command.h"

namespace zelk {

class FtsDirtyState;

inline constexpr std::int64_t kMaxFtsResults = 500;
inline constexpr std::int64_t kDefaultFtsResults = 10;

// Every usable word becomes a quoted prefix term, words with d/đ letters
// become alternatives joined by OR, terms are joined by AND. Empty when the
// input holds no usable word (the caller then runs no query).
std::string fts_match_query(std::string_view input);

std::string fts_content_table_name(std::string_view plugin_id, std::string_view table);
std::string fts_index_table_name(std::string_view plugin_id, std::string_view table);

// Creates the index when missing (replacing one built without diacritic
// folding), refills it completely from the content table and marks it in
// step, in one transaction.
Status fts_ensure_index(DbPool& pool, std::string_view plugin_id, std::string_view table,
                        const std::vector<std::string>& fields);

struct FtsSearch {
  std::string table;
  std::vector<std::string> fts_fields;
  std::vector<std::string> return_fields;
  std::string query;
  nlohmann::json filter;  // null or an object
  std::int64_t limit = kDefaultFtsResults;
};

// The matching rows as the JSON text of an array of row objects (BLOB values
// as null), best match first. The search reads on a connection of `readers`
// (the pool itself will do); only a build of the index takes one of `pool`.
Result<std::string> fts_search(DbPool& pool, DbPool& readers, std::string_view plugin_id, const FtsSearch& search,
                               FtsDirtyState& dirty);

}  // namespace zelk
