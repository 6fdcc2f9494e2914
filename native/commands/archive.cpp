/*
 * Lists the members of an archive and reads one of them, in both cases by running child programs
 * and interpreting their output. A listing joins two runs of the tar tool line by line, one giving
 * bare names and one giving types and sizes. A read lists first, so an unknown or oversized member
 * is refused before the entry reader starts. The two commands check scope and grant, then pass the
 * canonical path to this work through the app's blocking runner; nothing is remembered between
 * calls.
 */
#include "commands/archive.h"
#include "commands/common/module.h"

#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/posix.h"
#include "commands/grants.h"
#include "commands/grant_scope.h"
#include "commands/common/unicode_text.h"
#include "platform/linux/fs_open.h"

namespace zelk {

namespace {

using linux_fs::ChildFailed;
using linux_fs::ChildMissing;
using linux_fs::ChildOutput;
using linux_fs::ChildResult;
using linux_fs::ChildTooLarge;

// bsdtar refuses names it cannot convert in the C locale.
const std::vector<std::string> kToolEnv = {"LC_ALL=C.UTF-8"};

std::string lossy(const std::vector<std::uint8_t>& bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The time limit applies to each run, not to a whole operation: a member read that reaches the
// entry reader has started three children, each with the full limit.
ChildResult run_tool(const std::string& program, std::vector<std::string> args, std::size_t cap, const ArchiveTools& tools) {
  linux_fs::ChildRunOptions o;
  o.out_cap = cap;
  o.time_limit = tools.time_limit;
  o.env = kToolEnv;
  return linux_fs::run_child(program, args, o);
}

// The fifth field of a verbose line before its name, as an unsigned number; 0 otherwise.
std::uint64_t listed_size(std::string_view before_name) {
  // In "-rw-r--r-- 0 u g 1234 Jan 1 12:00 " the fifth field is 1234. A line with fewer fields has
  // no usable size.
  std::vector<std::string_view> fields = split_unicode_words(before_name);
  if (fields.size() < 5) return 0;
  std::string_view f = fields[4];
  if (!f.empty() && f[0] == '+') f.remove_prefix(1);
  if (f.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently to a small size. With
    // v at 1844674407370955161 a next digit of 5 still fits, while 6 makes the answer 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

// The first four bytes of the file (fewer when it is shorter or unreadable).
std::string file_head(const std::string& path) {
  char head[4];
  auto fd = posix::open_regular_file(path);
  if (!fd) return {};
  const ssize_t n = ::pread(fd->get(), head, sizeof head, 0);
  return n > 0 ? std::string(head, static_cast<std::size_t>(n)) : std::string();
}

std::string entry_reader_path(const ArchiveTools& tools) {
  return tools.entry_reader.empty() ? linux_fs::helper_program_path("zelk-archive-entry") : tools.entry_reader;
}

}  // namespace

// Drops empty lines and one carriage return at each line's end, so "a\r\n\nb" gives "a" and "b". A
// last line without a newline still counts.
std::vector<std::string> split_listing_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

std::string unescape_tar_bytes(std::string_view line) {
  static constexpr std::pair<char, char> kEscapes[] = {{'\\', '\\'}, {'a', '\a'}, {'b', '\b'}, {'f', '\f'},
                                                       {'n', '\n'},  {'r', '\r'}, {'t', '\t'}, {'v', '\v'}};
  std::string bytes;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // An ordinary byte, or a backslash with nothing after it, stands for itself.
    if (line[i] != '\\' || i + 1 >= line.size()) {
      bytes.push_back(line[i]);
      continue;
    }
    const char next = line[i + 1];
    bool done = false;
    for (auto [from, to] : kEscapes)
      if (next == from) {
        bytes.push_back(to);
        ++i;
        done = true;
        break;
      }
    if (done) continue;
    auto octal = [&](std::size_t k) { return k < line.size() && line[k] >= '0' && line[k] <= '7'; };
    // The first digit stops at 3 so that the value fits one byte: \303\251 gives 195 and 169, the
    // two UTF-8 bytes of "é". All three digits are required.
    if (next >= '0' && next <= '3' && octal(i + 2) && octal(i + 3)) {
      bytes.push_back(static_cast<char>((next - '0') * 64 + (line[i + 2] - '0') * 8 + (line[i + 3] - '0')));
      i += 3;
      continue;
    }
    // An unknown escape keeps its backslash, and the character after it is handled by the next
    // turn of the loop.
    bytes.push_back('\\');
  }
  return bytes;
}

// Escapes are undone before the UTF-8 repair because one character may be spread over several of
// them; repairing first would see only ASCII digits.
std::string unescape_tar_name(std::string_view line) { return utf8_lossy(unescape_tar_bytes(line)); }

std::string archive_member_text(std::string_view raw, bool zip) {
  // The code page is tried only when the whole name fails as UTF-8, so a valid UTF-8 name in a zip
  // is left as it is.
  if (zip && !encoding::validate_utf8(raw)) return cp437_to_utf8(raw);
  return utf8_lossy(raw);
}

bool starts_like_zip(std::string_view head) {
  return head.starts_with(std::string_view("PK\x03\x04", 4)) || head.starts_with(std::string_view("PK\x05\x06", 4));
}

// Answers the first line that is not blank, or "unknown" when there is none.
std::string tar_error_text(const std::vector<std::uint8_t>& stderr_bytes) {
  for (const auto& line : split_listing_lines(lossy(stderr_bytes))) {
    std::string_view t = trim_unicode_white_space(line);
    if (t.empty()) continue;
    std::string out;
    std::size_t count = 0;
    // Counts decoded characters rather than bytes, so the cut at 300 never splits a multi-byte
    // sequence.
    for (std::size_t pos = 0; pos < t.size() && count < 300; ++count) utf8_append(out, utf8_next(t, pos));
    return out;
  }
  return "unknown";
}

// Meant for results that hold no ChildOutput. A child that ran and exited with an error is
// reported by the callers through tar_error_text instead.
std::string child_failure_text(const ChildResult& r) {
  if (std::holds_alternative<ChildMissing>(r)) return "archive_tool_missing";
  if (std::holds_alternative<ChildTooLarge>(r)) return "archive_entry_too_large";
  if (auto* f = std::get_if<ChildFailed>(&r)) return "archive_failed:" + f->text;
  return "archive_failed:unknown";
}

Result<std::vector<ArchiveEntry>> list_archive(const std::string& path, const ArchiveTools& tools) {
  const bool zip = starts_like_zip(file_head(path));
  auto names = run_tool(tools.tar, {"-tf", path}, kTarNamesCap, tools);
  auto* names_out = std::get_if<ChildOutput>(&names);
  if (!names_out) return fail(child_failure_text(names));
  if (!names_out->success) return fail("archive_failed:" + tar_error_text(names_out->err));
  // This second run only adds detail. If it fails, the listing still succeeds from the names
  // alone, with every size left at 0.
  auto verbose = run_tool(tools.tar, {"-tvf", path}, kTarVerboseCap, tools);
  auto* verbose_out = std::get_if<ChildOutput>(&verbose);
  const auto name_lines = split_listing_lines(lossy(names_out->out));
  const auto verbose_lines =
      verbose_out && verbose_out->success ? split_listing_lines(lossy(verbose_out->out)) : std::vector<std::string>{};
  // Lines are matched by position, which means something only when both runs gave the same number.
  // Otherwise types and sizes are ignored, and only a trailing slash or backslash marks a name to
  // skip.
  const bool paired = name_lines.size() == verbose_lines.size();
  std::vector<ArchiveEntry> out;
  // The limit counts accepted members, so skipped folders and links do not use it up.
  for (std::size_t i = 0; i < name_lines.size() && out.size() < kArchiveMembersMax; ++i) {
    std::string name = archive_member_text(unescape_tar_bytes(name_lines[i]), zip);
    if (name.empty() || name.ends_with('/') || name.ends_with('\\')) continue;
    std::uint64_t size = 0;
    if (paired) {
      const std::string& v = verbose_lines[i];
      if (!v.starts_with('-')) continue;  // folders, links and other non-regular members
      // Cutting the name off the end first keeps spaces inside it from being taken for fields. The
      // comparison uses the name as listed, still escaped, because the verbose line must end in
      // the same text; without a match the size stays 0.
      if (v.ends_with(name_lines[i])) size = listed_size(std::string_view(v).substr(0, v.size() - name_lines[i].size()));
    }
    out.push_back({std::move(name), size});
  }
  return out;
}

Result<std::vector<std::uint8_t>> read_archive_entry(const std::string& path, const std::string& entry, const ArchiveTools& tools) {
  ZELK_TRY(entries, list_archive(path, tools));
  // Compares with the names list_archive produces, so callers must pass a name exactly as it was
  // listed. Members past the listing limit are not found.
  auto it = std::find_if(entries->begin(), entries->end(), [&](const ArchiveEntry& e) { return e.name == entry; });
  if (it == entries->end()) return fail("archive_entry_not_found");
  // An unknown size is 0 and passes here, so the output cap given to the reader below is still
  // needed.
  if (it->size > kArchiveEntryCap) return fail("archive_entry_too_large");
  // The exact name goes to our own reader as a plain argument: no option
  // parsing, no pattern matching.
  auto r = run_tool(entry_reader_path(tools), {path, entry}, kArchiveEntryCap, tools);
  auto* out = std::get_if<ChildOutput>(&r);
  if (!out) return fail(child_failure_text(r));
  if (out->success) return std::move(out->out);
  const std::string t = tar_error_text(out->err);
  // Depends on this wording in the first non-blank line of the reader's error output; changing the
  // wording there would turn a missing entry into a general failure.
  if (t.find("Not found in archive") != std::string::npos) return fail("archive_entry_not_found");
  return fail("archive_failed:" + t);
}

namespace {

// The scope check sees the path as the caller wrote it. Everything after the grant check uses the
// canonical path it returned.
Reply cmd_archive_list(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(scope, read_call_scope(c));
  ZELK_CHECK(check_call_scope(*scope, *path));
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(canonical, guard_granted_path(**pool, *path));
  // A pipe or a device would hold the listing until it is killed.
  ZELK_CHECK(posix::check_regular_file(*canonical));
  // The lambda borrows locals by reference, so it must finish before this function returns.
  return c.app.blocking().run([&]() -> Reply {
    ZELK_TRY(entries, list_archive(*canonical));
    json out = json::array();
    for (const auto& e : *entries) out.push_back(json{{"name", e.name}, {"size", e.size}});
    return Answer(std::move(out));
  });
}

// Applies the same checks in the same order as the listing, then answers the member's raw bytes as
// binary instead of JSON.
Reply cmd_archive_read_entry(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(entry, c.arg<std::string>("entry"));
  ZELK_TRY(scope, read_call_scope(c));
  ZELK_CHECK(check_call_scope(*scope, *path));
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(canonical, guard_granted_path(**pool, *path));
  ZELK_CHECK(posix::check_regular_file(*canonical));
  return c.app.blocking().run([&]() -> Reply {
    ZELK_TRY(bytes, read_archive_entry(*canonical, *entry));
    return Answer::binary(std::move(*bytes));
  });
}

}  // namespace

// Built once, on the first call; later calls return the same object.
const Module& archive_module() {
  static const Module module{
      "archive",
      {
        {"archive_list", RunMode::Task, cmd_archive_list},
        {"archive_read_entry", RunMode::Task, cmd_archive_read_entry},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
