// Whole-file helpers for the native tests.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace zelk::testing {

// Writes `data` as the whole file, making its folders first.
void write_file(const std::filesystem::path& path, std::string_view data);
// The whole file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace zelk::testing
