// JSON text written straight into a string, for answers too large to build
// as a JSON tree first (rows of a query, a batch of sealed payloads). The
// output is byte for byte what nlohmann's dump(-1, ' ', false, replace) gives
// for the same value: strings are escaped the same way (", \, and control
// characters; other bytes as they are), numbers are written the same way.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::json_text {

// Appends `s` as a quoted JSON string. `s` must be valid UTF-8 (the callers
// check it); its bytes are copied in runs, only the ones JSON escapes are
// rewritten.
void append_string(std::string& out, std::string_view s);
// The number of bytes append_string writes for `s`, and the same text written
// at `dst` (which has room for them); answers the end of what was written.
std::size_t string_length(std::string_view s);
char* write_string(char* dst, std::string_view s);
void append_int(std::string& out, std::int64_t v);
// A finite double, in the shortest form that reads back to the same value.
void append_double(std::string& out, double v);

}  // namespace zelk::json_text
