// Errors are values: every fallible operation answers a Result, whose error is
// the text the caller (and, at the command boundary, the web page) sees.
#pragma once
#include <expected>
#include <string>

namespace zelk {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace zelk
