/*
 * Parses a plugin manifest from JSON text and checks whether it can be installed. ManifestReader
 * receives the parser's events and fills a PluginManifest directly, guided by the kFields table,
 * whether the top level is an object with keys or an array by position. Its finish() must run
 * after a successful parse, since missing fields show only at the end. check_installable_manifest
 * is a separate, stricter step, so a manifest can parse and still be refused for installation.
 */
#include "commands/plugin_engine/manifest.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/common/file_util.h"
#include "commands/common/plugin_id.h"
#include "framework/ipc.h"

namespace zelk::plugins {

namespace {

using nlohmann::json;

// Text and TextList must be present in the object form. The Opt kinds may be missing or null, and
// both leave the member unset.
enum class Kind { Text, OptText, TextList, OptBool };

struct Field {
  const char* key;
  Kind kind;
};

// The thirteen keys, in the order of the array form.
constexpr std::array<Field, 13> kFields{{
    {"id", Kind::Text},
    {"name", Kind::Text},
    {"version", Kind::Text},
    {"description", Kind::Text},
    {"author", Kind::Text},
    {"icon", Kind::Text},
    {"main", Kind::Text},
    {"minAppVersion", Kind::OptText},
    {"permissions", Kind::TextList},
    {"publicKey", Kind::OptText},
    {"content_rating", Kind::OptText},
    {"third_party_content", Kind::OptBool},
    {"sandbox", Kind::OptBool},
}};
// The array form must reach `permissions`, at index 8. The optional `minAppVersion` at index 7
// therefore still needs a place there, which may be null.
constexpr std::size_t kRequiredInArray = 9;

// The numbers are indexes into kFields, here and in the two functions below. Moving a row means
// changing these cases too: the caller picks the function by the row's kind and dereferences the
// result without a null test.
std::string* text_slot(PluginManifest& m, std::size_t f) {
  switch (f) {
    case 0: return &m.id;
    case 1: return &m.name;
    case 2: return &m.version;
    case 3: return &m.description;
    case 4: return &m.author;
    case 5: return &m.icon;
    case 6: return &m.main;
    default: return nullptr;
  }
}

std::optional<std::string>* opt_text_slot(PluginManifest& m, std::size_t f) {
  switch (f) {
    case 7: return &m.min_app_version;
    case 9: return &m.public_key;
    case 10: return &m.content_rating;
    default: return nullptr;
  }
}

std::optional<bool>* opt_bool_slot(PluginManifest& m, std::size_t f) {
  return f == 11 ? &m.third_party_content : f == 12 ? &m.sandbox : nullptr;
}

constexpr const char* expected_of(Kind k) {
  switch (k) {
    case Kind::Text: case Kind::OptText: return "a string";
    case Kind::TextList: return "a sequence";
    case Kind::OptBool: return "a boolean";
  }
  return "";
}

// A SAX reader: the parser itself is iterative, and this handler keeps only a
// depth counter, so no nesting depth of skipped values can exhaust the stack.
class ManifestReader : public nlohmann::json_sax<json> {
 public:
  PluginManifest m;
  std::string error;

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override { return scalar(json(v)); }
  bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // Keys of nested objects do not name manifest fields. At depth 1 the key is remembered in
    // `current_` for the value event that follows; an unknown key leaves kSkip there, so its value
    // is passed over.
    if (depth_ != 1) return true;
    current_ = kSkip;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (k == kFields[i].key) {
        if (seen_[i]) return refuse(fmt::format("duplicate field `{}`", k));
        seen_[i] = true;
        current_ = i;
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

  // After a successful parse: the checks that need the whole value.
  bool finish() {
    // No other top-level value gets here, because scalar() has already refused it. The optional
    // fields are not looked at in either form.
    if (top_ == Top::Object) {
      for (std::size_t i = 0; i < kFields.size(); ++i)
        if (!seen_[i] && (kFields[i].kind == Kind::Text || kFields[i].kind == Kind::TextList))
          return refuse(fmt::format("missing field `{}`", kFields[i].key));
    } else if (top_ == Top::Array && position_ < kRequiredInArray) {
      return refuse(fmt::format("invalid length {}, expected struct PluginManifest with 13 elements", position_));
    }
    return true;
  }

 private:
  // Differs from each field index and from kFields.size(), which target() returns for an array
  // element too many.
  static constexpr std::size_t kSkip = SIZE_MAX;
  enum class Top { None, Object, Array };

  // Returning false stops the parser, and the first error text is kept.
  bool refuse(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  // The field a value at depth 1 goes to (kSkip for other keys).
  std::size_t target() {
    if (top_ == Top::Object) return current_;
    // In the array form each call uses up one position, so it must be called exactly once per
    // element. The fourteenth element finds `position_` at 13 and gets kFields.size().
    std::size_t f = position_++;
    if (f >= kFields.size()) return kFields.size();
    return f;
  }

  bool scalar(const json& v) {
    if (depth_ == 0) return refuse(fmt::format("invalid type: {}, expected struct PluginManifest", describe_json(v)));
    // Depth 1 is inside the manifest and depth 2 inside one of its values, so this is an element
    // of the `permissions` list.
    if (in_permissions_ && depth_ == 2) {
      if (!v.is_string()) return refuse(fmt::format("field `permissions`: invalid type: {}, expected a string", describe_json(v)));
      m.permissions.push_back(v.get<std::string>());
      return true;
    }
    // Anything deeper belongs to a skipped value and is accepted unread.
    if (depth_ != 1) return true;
    std::size_t f = target();
    if (f == kSkip) return true;
    if (f == kFields.size()) return refuse("invalid length 14, expected fewer elements in array");
    Kind k = kFields[f].kind;
    // Null counts as absent for optional fields only; for a required one it falls through to the
    // type error.
    if (v.is_null() && (k == Kind::OptText || k == Kind::OptBool)) return true;
    if (k == Kind::Text && v.is_string()) return (*text_slot(m, f) = v.get<std::string>(), true);
    if (k == Kind::OptText && v.is_string()) return (*opt_text_slot(m, f) = v.get<std::string>(), true);
    if (k == Kind::OptBool && v.is_boolean()) return (*opt_bool_slot(m, f) = v.get<bool>(), true);
    return refuse(fmt::format("field `{}`: invalid type: {}, expected {}", kFields[f].key, describe_json(v), expected_of(k)));
  }

  bool open(bool object) {
    if (depth_ == 0) {
      top_ = object ? Top::Object : Top::Array;
    } else if (in_permissions_ && depth_ == 2) {
      // A container inside `permissions` is refused at once, so the depth never passes 2 while the
      // flag is set.
      return refuse(fmt::format("field `permissions`: invalid type: {}, expected a string", object ? "map" : "sequence"));
    } else if (depth_ == 1) {
      std::size_t f = target();
      if (f == kFields.size()) return refuse("invalid length 14, expected fewer elements in array");
      if (f != kSkip) {
        if (kFields[f].kind != Kind::TextList || object)
          return refuse(fmt::format("field `{}`: invalid type: {}, expected {}", kFields[f].key, object ? "map" : "sequence",
                                    expected_of(kFields[f].kind)));
        // `permissions` is the only TextList in the table, so one flag is enough to route its
        // elements.
        in_permissions_ = true;
      }
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    // Back at depth 1 the list has ended. Without the reset, strings inside a later skipped value
    // would be added to the permissions.
    if (depth_ == 1) in_permissions_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  Top top_ = Top::None;
  std::size_t current_ = kSkip;
  std::size_t position_ = 0;
  bool in_permissions_ = false;
  std::array<bool, 13> seen_{};
};

}  // namespace

Result<PluginManifest> parse_plugin_manifest(std::string_view text) {
  // The JSON reader would skip a byte-order mark; a manifest that starts with
  // one is not plain JSON and is refused like any other malformed text.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1 (byte-order mark)");
  ManifestReader reader;
  // The last two arguments refuse text after the JSON value and refuse comments.
  bool ok = json::sax_parse(text, &reader, json::input_format_t::json, true, false);
  if (!ok || !reader.finish()) return fail(reader.error.empty() ? "invalid JSON" : reader.error);
  return std::move(reader.m);
}

namespace {

// The line (from 1) of the first `"key"` followed by a colon in the text,
// or 0 when it is not there.
std::size_t line_of_key(std::string_view text, std::string_view key) {
  const std::string quoted = fmt::format("\"{}\"", key);
  // A match without a colon is a value, as in "name": "id", so the search goes on behind it.
  for (std::size_t at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
    std::size_t after = at + quoted.size();
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\r' || text[after] == '\n')) ++after;
    if (after < text.size() && text[after] == ':') return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  }
  return 0;
}

// Exactly three runs of digits parted by dots. "1.0.0" ends with two dots seen and a digit after
// the last; "1.0" has too few dots, "1..0" has no digit before its second, and "1.0.0-beta" stops
// at the dash.
bool is_version(std::string_view v) {
  int parts = 0;
  std::size_t digits = 0;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && digits > 0 && parts < 2) {
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  return parts == 2 && digits > 0;
}

}  // namespace

// The first problem found is returned, in the order id, version, permissions, main. `text` must be
// the source `m` was parsed from; it serves only to find line numbers.
Status check_installable_manifest(const PluginManifest& m, std::string_view text, std::string_view file) {
  auto refuse = [&](std::string_view field, std::string what) -> Status {
    // The array form has no keys to find, so its messages go without a line.
    const std::size_t line = line_of_key(text, field);
    if (line == 0) return fail(fmt::format("{}, field `{}`: {}", file, field, what));
    return fail(fmt::format("{}, field `{}` (line {}): {}", file, field, line, what));
  };
  if (auto id = validate_plugin_id(m.id); !id) return refuse("id", id.error());
  if (!is_version(m.version))
    return refuse("version", fmt::format("\"{}\" is not a version of the form major.minor.patch, such as \"1.0.0\"", m.version));
  for (const auto& p : m.permissions)
    if (std::find(std::begin(kKnownPermissions), std::end(kKnownPermissions), p) == std::end(kKnownPermissions)) {
      std::string known;
      for (auto k : kKnownPermissions) known += (known.empty() ? "" : ", ") + std::string(k);
      return refuse("permissions", fmt::format("unknown permission \"{}\" (known: {})", p, known));
    }
  const std::string_view main = m.main;
  // TypeScript is tested before the general rule, which would refuse it too, so that the message
  // can say to build the plugin first.
  if (main.ends_with(".ts") || main.ends_with(".tsx") || main.ends_with(".mts") || main.ends_with(".cts"))
    return refuse("main", fmt::format("\"{}\" is TypeScript — build the plugin and name the built file, such as \"dist/index.js\"", main));
  if (!main.ends_with(".js") && !main.ends_with(".mjs"))
    return refuse("main", fmt::format("\"{}\" is not a JavaScript file (.js or .mjs), such as \"dist/index.js\"", main));
  return {};
}

Result<PluginManifest> read_manifest_file(const std::filesystem::path& path) {
  // The size cap and the UTF-8 check come before parsing, and their errors are returned as they
  // are.
  ZELK_TRY(text, read_utf8_file(path, kMaxManifestBytes));
  return parse_plugin_manifest(*text);
}

}  // namespace zelk::plugins
