// The plugin id rule, the data key and the table prefix.
#include "commands/common/plugin_id.h"

#include "base/ascii.h"

#include <algorithm>

#include <fmt/format.h>

namespace zelk {

namespace {

// Explicit ASCII ranges keep the rule independent of the C locale. The dot is absent because
// segments are cut at dots before their bytes are tested.
bool allowed_id_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string characters_message(std::string_view id) {
  return fmt::format("plugin_id không hợp lệ: '{}' (chỉ cho phép A-Z a-z 0-9 - _ và dấu '.' ngăn cách)", id);
}

}  // namespace

Status validate_plugin_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxPluginIdBytes)
    return fail(fmt::format("plugin_id không hợp lệ: độ dài phải từ 1 đến {} ký tự", kMaxPluginIdBytes));
  if (id.find('.') == std::string_view::npos)
    return fail(fmt::format("plugin_id không hợp lệ: '{}' (cần dạng reverse-DNS, ví dụ com.example.plugin)", id));
  std::size_t start = 0;
  // One pass per segment, the last being the one without a dot after it. "com..x" has an empty
  // segment in the middle and "com.x." one at the end, so both are refused.
  for (;;) {
    std::size_t dot = id.find('.', start);
    std::string_view seg = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (seg.empty() || seg.front() == '-') return fail(characters_message(id));
    for (unsigned char c : seg)
      if (!allowed_id_byte(c)) return fail(characters_message(id));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Computed last, when the id is known to be non-empty, which key.back() relies on. "com._x"
  // passes every segment test, but its key "com__x" holds "__" and is refused.
  std::string key = plugin_data_key(id);
  if (key.find("__") != std::string::npos || key.back() == '_')
    return fail(fmt::format(
        "plugin_id không hợp lệ: '{}' (sau khi đổi '.' và '-' thành '_', id không được chứa '__' hay kết thúc bằng '_')",
        id));
  return {};
}

Status check_plugin_id(std::string_view id) { return validate_plugin_id(id); }

// Maps many ids to one key on purpose of comparison: "com.Foo-Bar" and "com.foo_bar" both give
// "com_foo_bar".
std::string plugin_data_key(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    c = (c == '.' || c == '-') ? '_' : ascii_lower(c);
  }
  return out;
}

namespace {

bool plain_id_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

std::string plugin_table_prefix(std::string_view id) {
  std::string out;
  out.reserve(id.size() * 2 + 5);
  // The empty test is needed because all_of is true for an empty range. "com.zelk.notes" takes
  // this branch and gives "p_com_zelk_notes__".
  if (!id.empty() && std::ranges::all_of(id, plain_id_byte)) {
    out = "p_";
    for (char c : id) out.push_back(c == '.' ? '_' : c);
    out += "__";
    return out;
  }
  // Every other id is spelled out: "_" and one letter stand for each byte
  // that is not a lower-case letter or digit, so no two ids share a prefix
  // and no "__" appears inside. The extra "_" after "p_" sets these apart
  // from the plain form, whose first character is a letter or a digit.
  out = "p__";
  // "com.My-App" becomes "p__com_d_cmy_h_capp__": "_d" for the dot, "_cm" and "_ca" for the
  // capitals, "_h" for the hyphen.
  for (char c : id) {
    const auto b = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      out += "_c";
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '.') {
      out += "_d";
    } else if (c == '-') {
      out += "_h";
    } else if (c == '_') {
      out += "_u";
    } else {
      // The unsigned copy and the fixed two digits give each such byte exactly four characters:
      // "é", bytes C3 A9, becomes "_xc3_xa9".
      out += fmt::format("_x{:02x}", b);
    }
  }
  out += "__";
  return out;
}

// For a non-empty id of lower-case letters, digits and dots this equals plugin_table_prefix; for
// other ids the two differ.
std::string legacy_plugin_table_prefix(std::string_view id) {
  std::string out = "p_";
  out.reserve(id.size() + 4);
  for (char c : id) out.push_back(c == '.' || c == '-' ? '_' : c);
  out += "__";
  return out;
}

bool is_first_party_id(std::string_view id) {
  // Compares bytes without folding, so "com.Zelk.notes" is not first-party here.
  auto is = [&](std::string_view e) { return e == id; };
  return std::ranges::any_of(kFirstPartyPluginIds, is) || std::ranges::any_of(kInterfaceDataIds, is);
}

Status check_data_region_conflict(std::string_view id, std::span<const std::string> reserve) {
  const std::string key = plugin_data_key(id);
  for (const auto& entry : reserve) {
    // An entry equal to the id is the same plugin, so its presence in the list is no conflict.
    // Otherwise the first entry with the same key is named in the message: "com.a-b" is refused
    // when "com.a_b" is listed.
    if (entry == id) continue;
    if (plugin_data_key(entry) == key)
      return fail(fmt::format(
          "Không thể cài '{}': trùng vùng dữ liệu với plugin '{}' đã cài (id chỉ khác nhau ở dấu '.', '-' hoặc '_').", id,
          entry));
  }
  return {};
}

}  // namespace zelk
