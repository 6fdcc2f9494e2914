/*
 * Carries a command's reply to its sink at most once and turns JSON arguments into C++ values.
 * Copies of a Responder share one state, so whichever copy answers first decides the reply, and
 * the last copy to go rejects a call still open. The converters return errors as text, which
 * read_arg and read_opt_arg wrap with the command and key.
 */
#include "framework/ipc.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace zelk {

struct Responder::Shared {
  std::mutex mutex;
  Sink sink;
  bool done = false;
  // Runs when the last Responder copy is gone, so no other thread can hold the state and the mutex
  // is not needed.
  ~Shared() {
    // Dropped without an answer: the caller still gets one.
    if (!done && sink) sink(fail("command ended without an answer"));
  }
};

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

// A default-constructed Responder has no shared state, and answering it does nothing.
void Responder::answer_with(Reply reply) const {
  if (!shared_) return;
  Sink sink;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->done) return;
    shared_->done = true;
    // Copied under the lock but called after its release: a sink that asks answered() or answers
    // again would otherwise deadlock on this non-recursive mutex.
    sink = shared_->sink;
  }
  if (sink) sink(std::move(reply));
}

bool Responder::answered() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->done;
}

Answer Answer::ordered(const ordered_json& value) {
  return encoded(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

json answer_json(const Answer& answer) {
  // With exceptions turned off, malformed text yields a discarded JSON value instead of a throw. A
  // binary answer has no text and gives its `value`, which is null.
  if (answer.text) return json::parse(*answer.text, nullptr, false);
  return answer.value;
}

std::string missing_key_error(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::string: return "string " + json(v.get<std::string>()).dump();
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a value";
  }
}

namespace {
std::string expected(const json& v, std::string_view what) {
  return fmt::format("invalid type: {}, expected {}", describe_json(v), what);
}

template <class T>
Result<T> integer_from(const json& v, std::string_view what) {
  // Must come before the signed test, because is_number_integer() is also true for unsigned
  // numbers, and a u64 above the int64 maximum would be misread there.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return fail(fmt::format("invalid value: integer `{}`, expected {}", u, what));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return fail(fmt::format("invalid value: integer `{}`, expected {}", i, what));
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return fail(fmt::format("invalid value: integer `{}`, expected {}", i, what));
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return fail(fmt::format("invalid value: integer `{}`, expected {}", i, what));
    }
    return static_cast<T>(i);
  }
  return fail(expected(v, what));
}
}  // namespace

Result<std::string> ArgType<std::string>::from(const json& v) {
  if (!v.is_string()) return fail(expected(v, "a string"));
  return v.get<std::string>();
}
Result<std::string_view> ArgType<std::string_view>::from(const json& v) {
  if (!v.is_string()) return fail(expected(v, "a string"));
  // get_ref gives a reference to the string inside `v`; viewing the copy that get() returns would
  // dangle.
  return std::string_view(v.get_ref<const std::string&>());
}
Result<bool> ArgType<bool>::from(const json& v) {
  if (!v.is_boolean()) return fail(expected(v, "a boolean"));
  return v.get<bool>();
}
Result<std::int64_t> ArgType<std::int64_t>::from(const json& v) { return integer_from<std::int64_t>(v, "i64"); }
Result<std::uint64_t> ArgType<std::uint64_t>::from(const json& v) { return integer_from<std::uint64_t>(v, "u64"); }
Result<std::int32_t> ArgType<std::int32_t>::from(const json& v) { return integer_from<std::int32_t>(v, "i32"); }
Result<std::uint32_t> ArgType<std::uint32_t>::from(const json& v) { return integer_from<std::uint32_t>(v, "u32"); }
Result<double> ArgType<double>::from(const json& v) {
  // Integers are accepted too, so 5 reads as 5.0.
  if (!v.is_number()) return fail(expected(v, "f64"));
  return v.get<double>();
}

}  // namespace zelk
