// The app_meta key-value store (scope, key, value) of zelk.db: the native
// side's writer used at start-up and by other modules.
#pragma once
#include <string_view>

#include "framework/result.h"
#include "lib/db_pool.h"

namespace zelk {

// Writes one value, replacing an earlier one; waits for a pooled connection
// as the pool allows. Answers the pool's or the statement's error.
Status app_meta_write(DbPool& pool, std::string_view scope, std::string_view key, std::string_view value);

}  // namespace zelk
