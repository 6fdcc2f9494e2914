// Stand-in for the program's error type in the clang fuzz build: clang 14
// cannot instantiate libstdc++ 12's std::expected, so the fuzzed modules see
// this small class with the same surface (Result<T>, Status, fail) instead.
#pragma once
#include <optional>
#include <string>
#include <utility>

namespace zelk {

struct Failure {
  std::string text;
};
inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class Result {
 public:
  Result(T v) : value_(std::move(v)) {}  // NOLINT
  Result(Failure f) : error_(std::move(f.text)) {}  // NOLINT
  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure f) : failed_(true), error_(std::move(f.text)) {}  // NOLINT
  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace zelk

// The same forwarding macros as base/result.h (documented there).
#define ZELK_TRY(name, ...) \
  auto name = (__VA_ARGS__); \
  if (!name) return fail(std::move(name).error())

#define ZELK_CHECK(...) \
  if (auto zelk_check_result_ = (__VA_ARGS__); !zelk_check_result_) return fail(std::move(zelk_check_result_).error())
