// The invocation of a command by the page and the responder that answers it.
// A responder is answered exactly once: a second answer is ignored, and a
// responder dropped without an answer rejects the call, so a caller is never
// left waiting.
#pragma once
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelk {

using json = nlohmann::json;
// JSON whose objects keep their members in the order they were added: the
// form of a record whose members the page receives in a fixed order (json
// objects sort their keys).
using ordered_json = nlohmann::ordered_json;

// The blanks an encoded answer (below) may lead with, in whose place the
// bridge writes the head of its {"ok": …} envelope.
inline constexpr std::size_t kAnswerHeadRoom = 6;

// A command's success value: JSON, JSON already written as text (a large
// answer goes to the page without a JSON tree in between; a record's members
// keep their order), or raw bytes (sent as an octet stream).
struct Answer {
  json value;
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> bytes;

  Answer() = default;
  Answer(json v) : value(std::move(v)) {}  // NOLINT: implicit on purpose, commands return JSON
  // An ordered value turned into json would lose its order: it goes through
  // Answer::ordered instead.
  template <class T>
    requires std::same_as<std::remove_cvref_t<T>, ordered_json>
  Answer(T&&) = delete;
  static Answer binary(std::vector<std::uint8_t> data) {
    Answer a;
    a.bytes = std::move(data);
    return a;
  }
  // `json_text` must be one complete JSON value. A large one may begin with
  // kAnswerHeadRoom blanks (still the same value), in whose place the bridge
  // writes its envelope's head instead of moving the whole text up.
  static Answer encoded(std::string json_text) {
    Answer a;
    a.text = std::move(json_text);
    return a;
  }
  // A value whose objects keep their members' order, sent as its text (a
  // conversion to json would sort them). Text that is not UTF-8 is replaced
  // as the bridge replaces it in any answer.
  static Answer ordered(const ordered_json& value);
};

// The JSON value of an answer, reading an encoded one back (for callers
// inside the program that look at the value; the bridge sends the text, and
// the value read back has its objects' members sorted).
json answer_json(const Answer& answer);

using Reply = Result<Answer>;

class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  Responder() = default;
  explicit Responder(Sink sink);

  void resolve(Answer answer) const { answer_with(Reply(std::move(answer))); }
  void reject(std::string error) const { answer_with(fail(std::move(error))); }
  void answer_with(Reply reply) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Invocation {
  std::string command;
  json args = json::object();
  std::string window = "main";
  Responder responder;
};

// --- argument readers -------------------------------------------------------
// Texts of the framework's argument errors, exactly as the page matches them.
std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view why);

// A description of a JSON value in the form the conversion errors use:
// "integer `5`", "string \"x\"", "null", "a map", "a sequence", "boolean `true`".
std::string describe_json(const json& v);

template <class T>
struct ArgType;  // conversion of one JSON value to T; the specialisations below

template <>
struct ArgType<std::string> {
  static Result<std::string> from(const json& v);
};
// A text read in place: the view points into the arguments, which outlive
// the command body.
template <>
struct ArgType<std::string_view> {
  static Result<std::string_view> from(const json& v);
};
template <>
struct ArgType<bool> {
  static Result<bool> from(const json& v);
};
template <>
struct ArgType<std::int64_t> {
  static Result<std::int64_t> from(const json& v);
};
template <>
struct ArgType<std::uint64_t> {
  static Result<std::uint64_t> from(const json& v);
};
template <>
struct ArgType<std::int32_t> {
  static Result<std::int32_t> from(const json& v);
};
template <>
struct ArgType<std::uint32_t> {
  static Result<std::uint32_t> from(const json& v);
};
template <>
struct ArgType<double> {
  static Result<double> from(const json& v);
};
template <>
struct ArgType<json> {
  static Result<json> from(const json& v) { return v; }
};
template <class T>
struct ArgType<std::vector<T>> {
  static Result<std::vector<T>> from(const json& v) {
    if (!v.is_array()) return fail("invalid type: " + describe_json(v) + ", expected a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      ZELK_TRY(r, ArgType<T>::from(item));
      out.push_back(std::move(*r));
    }
    return out;
  }
};
template <class T>
struct ArgType<std::optional<T>> {
  static Result<std::optional<T>> from(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    ZELK_TRY(r, ArgType<T>::from(v));
    return std::optional<T>(std::move(*r));
  }
};

// Reads the required argument `key` of `command`. A missing key (or
// arguments that are not an object) answers the missing-key text; a value of
// the wrong type the invalid-args text.
template <class T>
Result<T> read_arg(const json& args, std::string_view command, std::string_view key) {
  if (!args.is_object()) return fail(missing_key_error(command, key));
  auto it = args.find(key);
  if (it == args.end()) return fail(missing_key_error(command, key));
  auto r = ArgType<T>::from(*it);
  if (!r) return fail(invalid_args_error(command, key, r.error()));
  return r;
}

// Reads an optional argument: absent or null gives nullopt.
template <class T>
Result<std::optional<T>> read_opt_arg(const json& args, std::string_view command, std::string_view key) {
  if (!args.is_object()) return std::optional<T>{};
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto r = ArgType<T>::from(*it);
  if (!r) return fail(invalid_args_error(command, key, r.error()));
  return std::optional<T>(std::move(*r));
}

}  // namespace zelk
