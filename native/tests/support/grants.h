// Path grants for the native tests that reach files through the guard.
#pragma once
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/test_app.h"

namespace zelk::testing {

// Grants `path` (already canonical) in the app's database, as the file
// picker would; fails with the database's error.
::testing::AssertionResult grant_path(TestApp& app, const std::filesystem::path& path,
                                      std::string_view source = "picker");

}  // namespace zelk::testing
