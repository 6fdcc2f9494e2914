// Reading a JSON record argument field by field, with the texts the page
// matches: "missing field `x`", "invalid type: …, expected struct Name",
// each field through the framework's value readers (so 1.0 is no integer).
// A record is an object (other keys ignored) or an array of exactly its
// fields in order.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "framework/ipc.h"

namespace zelk::net {

class Record {
 public:
  static Result<Record> of(const json& value, std::string_view name, std::initializer_list<std::string_view> fields) {
    Record r;
    r.value_ = &value;
    r.fields_.assign(fields.begin(), fields.end());
    if (value.is_object()) return r;
    if (value.is_array()) {
      if (value.size() != r.fields_.size())
        return fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), name,
                                r.fields_.size()));
      return r;
    }
    return fail(fmt::format("invalid type: {}, expected struct {}", describe_json(value), name));
  }

  // The field's value, or null when absent.
  const json* find(std::string_view field) const {
    if (value_->is_array()) {
      for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] == field) return &(*value_)[i];
      return nullptr;
    }
    auto it = value_->find(field);
    return it == value_->end() ? nullptr : &*it;
  }

  template <class T>
  Result<T> get(std::string_view field) const {
    const json* v = find(field);
    if (!v) return fail(fmt::format("missing field `{}`", field));
    return ArgType<T>::from(*v);
  }

  // Absent or null: nullopt.
  template <class T>
  Result<std::optional<T>> opt(std::string_view field) const {
    const json* v = find(field);
    if (!v || v->is_null()) return std::optional<T>{};
    ZELK_TRY(r, ArgType<T>::from(*v));
    return std::optional<T>(std::move(*r));
  }

 private:
  const json* value_ = nullptr;
  std::vector<std::string_view> fields_;
};

}  // namespace zelk::net
