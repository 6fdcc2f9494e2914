// Errors are values: every fallible operation answers a Result, whose error is
// the text the caller (and, at the command boundary, the web page) sees.
#pragma once
#include <expected>
#include <string>
#include <utility>

namespace zelk {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace zelk

// Forwarding a failure to the caller. These are macros because the early
// return belongs to the calling function: no function can return for it.
// `fail` is looked up where the macro is used, as in the code they replace.
//
// ZELK_TRY(name, expr) declares `auto name = (expr);` and, when name holds an
// error, returns fail(std::move(name).error()). name stays the Result, so the
// code after it reads *name or name->member.
//
// ZELK_CHECK(expr) does the same for a Status, or a Result whose value is not
// needed: `if (auto r = (expr); !r) return fail(std::move(r).error());`, under
// a name no caller uses.
//
// The expression is taken as __VA_ARGS__, so commas of template arguments or
// braced lists in it need no extra parentheses.
#define ZELK_TRY(name, ...) \
  auto name = (__VA_ARGS__); \
  if (!name) return fail(std::move(name).error())

#define ZELK_CHECK(...) \
  if (auto zelk_check_result_ = (__VA_ARGS__); !zelk_check_result_) return fail(std::move(zelk_check_result_).error())
