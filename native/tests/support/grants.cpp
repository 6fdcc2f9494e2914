/*
 * Inserts a path grant straight into the app's database through a pooled connection. Each step
 * that can fail returns its own assertion failure, so a test shows which one stopped it.
 */
#include "tests/support/grants.h"

#include "base/db_pool.h"
#include "commands/grants.h"

namespace zelk::testing {

::testing::AssertionResult grant_path(TestApp& app, const std::filesystem::path& path, std::string_view source) {
  auto pool = app.app().state<DbPool>();
  if (!pool) return ::testing::AssertionFailure() << "the app has no database";
  auto conn = pool->get();
  if (!conn) return ::testing::AssertionFailure() << conn.error();
  if (auto ok = insert_path_grant(conn->get(), path.string(), source); !ok)
    return ::testing::AssertionFailure() << ok.error();
  return ::testing::AssertionSuccess();
}

}  // namespace zelk::testing
