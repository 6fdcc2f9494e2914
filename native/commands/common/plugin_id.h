// The plugin id rule and the names derived from an id: the data key that
// tells colliding ids apart and the table prefix that confines a plugin's SQL.
// Every command that takes a plugin id from the page checks it here first.
#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelk {

inline constexpr std::size_t kMaxPluginIdBytes = 128;

// The ids of the maker's own plugins, in their fixed order.
inline constexpr std::array<std::string_view, 10> kFirstPartyPluginIds = {
    "com.zelk.notes",   "com.zelk.tasks",   "com.zelk.calendar", "com.zelk.contacts", "com.zelk.files",
    "com.zelk.journal", "com.zelk.kanban",  "com.zelk.ai",       "com.zelk.sync",     "com.zelk.automation",
};

// First-party ids the interface keeps its own data under without a plugin
// of that name: the link store and the connected-accounts adaptor.
inline constexpr std::array<std::string_view, 2> kInterfaceDataIds = {"com.zelk.links", "com.zelk.accounts"};

// True for an id spelled exactly like a first-party id (the maker's plugins
// or the interface's own data ids). A package with such an id would share
// that feature's tables, settings and secrets.
bool is_first_party_id(std::string_view id);

// Reverse-DNS id of 1..128 bytes, two or more segments of A-Z a-z 0-9 - _,
// no segment empty or starting with "-". Ids whose data key holds "__" or ends
// in "_" are refused too: their table prefix would begin with another id's
// prefix (com.a and com.a__x.y, com.a and com.a-), and the prefix is all that
// keeps one plugin's tables from another's.
Status validate_plugin_id(std::string_view id);

// The same check with the rule's message as a ready command error.
Status check_plugin_id(std::string_view id);

// "." and "-" become "_", ASCII letters are lower-cased; every other
// character (non-ASCII too) is kept. Works on any name, valid id or not.
std::string plugin_data_key(std::string_view name);

// The names of a plugin's tables begin with this prefix, which SQLite
// compares without regard to ASCII case. An id of lower-case letters,
// digits and dots gives "p_" + the id with "." turned into "_" + "__"; any
// other id "p__" + the id spelled out (each other byte as "_" and a letter)
// + "__". No two ids give the same prefix, nor one that begins another's.
std::string plugin_table_prefix(std::string_view id);

// The prefix every id had before: "p_" + the id with "." and "-" turned
// into "_" (letter case kept) + "__", shared by ids that differ only there
// or in letter case. Only the start-up move of such a plugin's tables uses it.
std::string legacy_plugin_table_prefix(std::string_view id);

// Refuses an id whose data key equals that of another entry of the reserve
// list (an entry spelled exactly like the id is passed over).
Status check_data_region_conflict(std::string_view id, std::span<const std::string> reserve);

}  // namespace zelk
