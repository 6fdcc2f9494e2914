// Archives built by the test with bsdtar: hostile member names (line feeds,
// backslashes, patterns, option-like names, invalid UTF-8), exact-name
// reads ("a" never answers "a/b"), the member and size limits, damaged
// archives, and stand-in tools that sleep or flood their output; Vietnamese
// names in tar, zip and 7z, and the DOS names of an old tool's zip (written
// here byte by byte, without the UTF-8 mark).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/archive.h"
#include "commands/grants.h"
#include "tests/support/files.h"
#include "tests/support/grants.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::ok_value;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
namespace fs = std::filesystem;

namespace {

using zelk::testing::write_file;

// bsdtar with an argument vector; the test fails when it does.
void tar(const std::vector<std::string>& args) {
  linux_fs::ChildRunOptions o;
  o.out_cap = 1 << 20;
  // bsdtar converts member names through the locale, so the UTF-8 names used in these tests need a
  // UTF-8 one; under a plain C locale the pax, zip and 7z names could come out altered or be
  // refused.
  o.env = {"LC_ALL=C.UTF-8"};
  auto r = linux_fs::run_child(std::string(kSystemTar), args, o);
  auto* out = std::get_if<linux_fs::ChildOutput>(&r);
  // A fatal assertion inside a helper returns from the helper only: the failure is recorded, but
  // the calling test carries on with its next line. The child's stderr is printed when it ran, so
  // a bsdtar complaint shows up in the test log.
  ASSERT_TRUE(out && out->success) << (out ? std::string(out->err.begin(), out->err.end()) : "did not run");
}

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

void script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body + "\n");
  // The file is started directly as a program, so it needs the execute bit as well as the shebang
  // line.
  fs::permissions(p, fs::perms::owner_all);
}

// Bitwise CRC-32 in the reflected form that zip uses. The term 0u - (c & 1u) is all ones when the
// low bit is set and zero otherwise, so it applies the polynomial without a branch. Empty data
// gives ~0xFFFFFFFF = 0, which is the right value for a folder entry.
std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A zip of stored members whose names are written as given, with general
// purpose flags 0: no UTF-8 mark, as DOS and old Windows tools wrote them.
std::string legacy_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  // Appends the low bytes of v, least significant first, as zip fields need whatever the host's
  // byte order: le(out, 20, 2) adds 0x14 0x00. Higher bits that do not fit in the given width are
  // dropped.
  auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string local, central;
  for (const auto& [name, data] : members) {
    // Must be taken before the local header is appended, because the central record points at the
    // start of that header. Each member then moves the next offset on by 30 header bytes plus name
    // and data: a folder with a 5-byte name and no data takes 35.
    const auto offset = static_cast<std::uint32_t>(local.size());
    const std::uint32_t crc = crc32_of(data), size = static_cast<std::uint32_t>(data.size());
    const auto name_len = static_cast<std::uint32_t>(name.size());
    // Local header: signature, version needed, flags, method, then time and date. Flags 0 leaves
    // the UTF-8 mark unset and method 0 means stored, which is why the same size is written below
    // for both the compressed and the uncompressed length.
    le(local, 0x04034b50, 4), le(local, 20, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0, 4);
    le(local, crc, 4), le(local, size, 4), le(local, size, 4), le(local, name_len, 2), le(local, 0, 2);
    local += name + data;
    // The central record repeats the local header's version, flags, method, CRC and sizes, and has
    // to agree with them. It starts with one extra version field, and closes with the comment
    // length, disk number, attributes and the member's offset, all zero except the offset.
    le(central, 0x02014b50, 4), le(central, 20, 2), le(central, 20, 2), le(central, 0, 2), le(central, 0, 2);
    le(central, 0, 4), le(central, crc, 4), le(central, size, 4), le(central, size, 4), le(central, name_len, 2);
    le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 4), le(central, offset, 4);
    central += name;
  }
  std::string end;
  const auto count = static_cast<std::uint32_t>(members.size());
  // The end record gives the member count twice, for this disk and in total, then the size and the
  // start of the central directory. That start equals local.size() because the return value puts
  // central straight after local, so the order of the concatenation must not change.
  le(end, 0x06054b50, 4), le(end, 0, 2), le(end, 0, 2), le(end, count, 2), le(end, count, 2);
  le(end, static_cast<std::uint32_t>(central.size()), 4), le(end, static_cast<std::uint32_t>(local.size()), 4), le(end, 0, 2);
  return local + central + end;
}

// Members are initialised in declaration order, so tmp has to stay above T. The canonical path is
// free of symlinks, and taking it requires the directory to exist already. Every test gets its own
// fixture object.
struct Archives : ::testing::Test {
  TempDir tmp;
  fs::path T = fs::canonical(tmp.path());
};

}  // namespace

// Valid UTF-8 is kept in either kind of archive. Otherwise a zip name is decoded as code page 437
// and any other name gets U+FFFD for the bad byte. In the row with e1 a0 ff the first two bytes
// look like the start of a UTF-8 sequence, but ff cannot continue it, so the whole name is decoded
// as code page 437.
TEST(ArchiveText, MemberNamesAsText) {
  struct Case {
    std::string raw;
    bool zip;
    std::string text;
  } cases[] = {
      {"tài liệu.txt", true, "tài liệu.txt"},     {"tài liệu.txt", false, "tài liệu.txt"},
      {"caf\x82.txt", true, "café.txt"},            {"caf\x82.txt", false, "caf\xEF\xBF\xBD.txt"},
      {"\xe1\xa0\xff", true, "ßá\u00a0"},          {"plain", true, "plain"},
      {"\xef\xbf\xbd.txt", true, "\xef\xbf\xbd.txt"},  // a real U+FFFD is UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(archive_member_text(c.raw, c.zip), c.text) << c.raw << " zip " << c.zip;
  EXPECT_TRUE(starts_like_zip("PK\x03\x04rest"));
  // A zip without members consists of its end record alone, so that signature has to count as a
  // zip start too.
  EXPECT_TRUE(starts_like_zip(std::string("PK\x05\x06", 4)));
  EXPECT_FALSE(starts_like_zip("PK"));
  EXPECT_FALSE(starts_like_zip("ustar"));
}

// Known escapes and octal bytes are decoded; whatever is not a valid escape stays as written. \101
// is 65, "A", while \477 would be 319, more than a byte holds, so it is left alone. \377 gives the
// byte 0xFF, which is not UTF-8 and ends up as U+FFFD.
TEST(ArchiveText, UnescapeAndLines) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\\nb", "a\nb"},  {"back\\\\slash", "back\\slash"}, {"\\x41", "\\x41"}, {"oct\\101", "octA"},
      {"\\477", "\\477"}, {"end\\", "end\\"},                {"\\t\\v", "\t\v"}, {"bad\\377", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_tar_name(c.in), c.out) << c.in;
  // Carriage returns and empty lines go, but spaces at the edges stay, since they can belong to a
  // member name.
  EXPECT_EQ(split_listing_lines("a\r\n\n b \nc"), (std::vector<std::string>{"a", " b ", "c"}));
  EXPECT_EQ(tar_error_text({}), "unknown");
  std::string err = "\n   \n  tar: Error opening archive: Unrecognized archive format  \nsecond";
  // The message is the first line that is not blank, trimmed; later lines are dropped.
  EXPECT_EQ(tar_error_text({err.begin(), err.end()}), "tar: Error opening archive: Unrecognized archive format");
}

TEST_F(Archives, HostileNamesListAndReadExactly) {
  const fs::path src = T / "src";
  const std::vector<std::string> names = {
      "line\nfeed.txt", "back\\slash.txt", "star*.txt", "what?.txt", " edge spaces ", std::string("bad\xff.txt"),
      "--use-compress-program=touch PWNED", "-rf", "docs/a.txt", "y",
  };
  // The content carries the index, so a read that picks the wrong member shows up as a wrong
  // number.
  for (std::size_t i = 0; i < names.size(); ++i) write_file(src / names[i], "content " + std::to_string(i));
  // The closing "--" ends bsdtar's options. Without it the names "-rf" and
  // "--use-compress-program=..." would be taken as options while the archive is being built.
  std::vector<std::string> args = {"-cf", (T / "x.tar").string(), "-C", src.string(), "--"};
  args.insert(args.end(), names.begin(), names.end());
  tar(args);
  // "a" and "a/b" both regular, and "./y": patterns would confuse them.
  write_file(T / "one", "ONE");
  write_file(T / "two", "TWO");
  // A directory cannot hold a file "a" and a file "a/b" together, so the -s rules rename the
  // members on their way into the archive. Each rule is anchored with ^ and $ to match one whole
  // name.
  tar({"-cf", (T / "ab.tar").string(), "-C", T.string(), "-s", ",^one$,a,", "-s", ",^two$,a/b,", "-s", ",^src/y$,./y,",
       "one", "two", "src/y"});

  const fs::path cwd = fs::current_path();
  auto listed = list_archive((T / "x.tar").string());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> got;
  for (const auto& e : *listed) got.push_back(e.name);
  std::vector<std::string> want = names;
  want[5] = "bad\xEF\xBF\xBD.txt";  // the listing's text form
  EXPECT_EQ(got, want);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // This name's raw bytes are not valid UTF-8, so the listing shows it in another form. It is
    // read after the loop by that listed form, want[5].
    if (i == 5) continue;
    auto bytes = read_archive_entry((T / "x.tar").string(), names[i]);
    ASSERT_TRUE(bytes.has_value()) << names[i] << ": " << bytes.error();
    EXPECT_EQ(text(*bytes), "content " + std::to_string(i)) << names[i];
    EXPECT_EQ((*listed)[i].size, text(*bytes).size()) << names[i];
  }
  EXPECT_EQ(text(*read_archive_entry((T / "x.tar").string(), want[5])), "content 5");
  // The archive was given "docs/a.txt" but no "docs" member, so a leading part of a name must not
  // match.
  EXPECT_EQ(read_archive_entry((T / "x.tar").string(), "docs").error(), "archive_entry_not_found");
  // Nothing ran: no file named by the option-like member appeared anywhere.
  for (const auto& dir : {T, cwd, src, fs::path(".")})
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename(), "PWNED");

  EXPECT_EQ(text(*read_archive_entry((T / "ab.tar").string(), "a")), "ONE");
  EXPECT_EQ(text(*read_archive_entry((T / "ab.tar").string(), "a/b")), "TWO");
  // "y" is the tenth name, index 9, hence its content. The stored "./y" is compared as it stands:
  // the next check shows that plain "y" does not find it.
  EXPECT_EQ(text(*read_archive_entry((T / "ab.tar").string(), "./y")), "content 9");
  EXPECT_EQ(read_archive_entry((T / "ab.tar").string(), "y").error(), "archive_entry_not_found");
}

TEST_F(Archives, NonAsciiNamesInEveryFormatAreReadByTheirListedNames) {
  const fs::path src = T / "src";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"tài liệu.txt", "Tài liệu họp"}, {"thư mục/ghi chú.md", "# Ghi chú"}, {"ảnh/Đà Lạt 2024.txt", "đồi thông"}};
  for (const auto& [name, content] : files) write_file(src / name, content);
  // The two folders are passed whole, so bsdtar stores entries for them as well. The expected
  // lists hold files only, which means the listing must leave folder entries out.
  const std::vector<std::string> members = {"tài liệu.txt", "thư mục", "ảnh"};
  struct Format {
    std::string file, option;
  } formats[] = {{"v.tar", "--format=pax"}, {"v.zip", "--format=zip"}, {"v.7z", "--format=7zip"}};
  for (const auto& f : formats) {
    std::vector<std::string> args = {f.option, "-cf", (T / f.file).string(), "-C", src.string(), "--"};
    args.insert(args.end(), members.begin(), members.end());
    tar(args);
  }
  // An old tool's zip: no UTF-8 mark, names in code page 437 ("é" is 0x82,
  // "ü" 0x81), with a folder entry; and one whose bytes happen to be UTF-8
  // (as some tools write them without the mark), kept as they are.
  write_file(T / "dos.zip", legacy_zip({{"caf\x82.txt", "cà phê"}, {"d\x82j\x85/", ""}, {"d\x82j\x85/gr\x81n.md", "xanh"},
                                        {"t\xc3\xa0i.txt", "utf-8 bytes"}}));
  // dos.zip has four members but three expected rows, because its folder entry is not listed.
  struct Archive {
    std::string file;
    std::vector<std::pair<std::string, std::string>> want;
  } archives[] = {
      {"v.tar", files},
      {"v.zip", files},
      {"v.7z", files},
      {"dos.zip", {{"café.txt", "cà phê"}, {"déjà/grün.md", "xanh"}, {"tài.txt", "utf-8 bytes"}}},
  };
  for (const auto& a : archives) {
    const std::string path = (T / a.file).string();
    auto listed = list_archive(path);
    ASSERT_TRUE(listed.has_value()) << a.file << ": " << listed.error();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : *listed) {
      auto bytes = read_archive_entry(path, e.name);
      EXPECT_TRUE(bytes.has_value()) << a.file << " " << e.name << ": " << (bytes ? "" : bytes.error());
      // A failed read is recorded as empty content, so the loop goes on to the other members and
      // the final comparison shows which one differs.
      got.emplace_back(e.name, bytes ? text(*bytes) : "");
      EXPECT_EQ(e.size, got.back().second.size()) << a.file << " " << e.name;
    }
    // The order in which bsdtar walks a folder is not fixed, so both sides are sorted before
    // comparing.
    std::sort(got.begin(), got.end());
    auto want = a.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << a.file;
  }
}

TEST_F(Archives, LimitsAndDamage) {
  const fs::path src = T / "many";
  fs::create_directories(src);
  std::vector<std::string> args = {"-cf", (T / "many.tar").string(), "-C", src.string(), "--"};
  // Names run from f100000 to f114999, all of one width, so a name tells its position: f109999 is
  // member number 10000.
  for (int i = 0; i < 15000; ++i) {
    std::string n = "f" + std::to_string(100000 + i);
    std::ofstream(src / n).close();
    args.push_back(n);
  }
  tar(args);
  auto listed = list_archive((T / "many.tar").string());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->size(), kArchiveMembersMax);
  EXPECT_EQ(listed->back().name, "f109999");
  // The archive does contain f110000, as the first member past the limit; a read treats it as
  // absent, in line with the listing.
  EXPECT_EQ(read_archive_entry((T / "many.tar").string(), "f110000").error(), "archive_entry_not_found");
  auto first = read_archive_entry((T / "many.tar").string(), "f100000");
  ASSERT_TRUE(first.has_value()) << first.error();
  // An empty member is a successful read of zero bytes, not an error.
  EXPECT_EQ(first->size(), 0u);

  // Exactly 64 MiB is read; one byte more is refused by its listed size.
  for (auto [name, size] : {std::pair{"exact.bin", kArchiveEntryCap}, std::pair{"over.bin", kArchiveEntryCap + 1}}) {
    std::ofstream(T / name).close();
    // Growing an empty file with truncate sets its size without writing the data, so the large
    // files are quick to make and read back as zeros.
    ASSERT_EQ(::truncate((T / name).c_str(), static_cast<off_t>(size)), 0);
  }
  tar({"-cf", (T / "big.tar").string(), "-C", T.string(), "exact.bin", "over.bin"});
  auto exact = read_archive_entry((T / "big.tar").string(), "exact.bin");
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->size(), kArchiveEntryCap);
  EXPECT_EQ(read_archive_entry((T / "big.tar").string(), "over.bin").error(), "archive_entry_too_large");

  // A cut archive and a file that is no archive.
  write_file(T / "full/data.bin", std::string(200000, 'd'));
  tar({"-cf", (T / "full.tar").string(), "-C", (T / "full").string(), "data.bin"});
  std::ifstream in(T / "full.tar", std::ios::binary);
  // The cut leaves the member's header and only part of its 200000 data bytes, so the name can be
  // found and the failure has to come from reading the data.
  std::string head(100000, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  write_file(T / "cut.tar", head);
  write_file(T / "not.tar", "plain text, not an archive");
  EXPECT_TRUE(list_archive((T / "not.tar").string()).error().starts_with("archive_failed:"));
  auto cut = read_archive_entry((T / "cut.tar").string(), "data.bin");
  EXPECT_TRUE(!cut.has_value() && cut.error().starts_with("archive_failed:")) << (cut ? "read" : cut.error());
}

TEST_F(Archives, StandInToolsThatSleepOrFlood) {
  // None of these scripts looks at its arguments, so they behave the same whatever command line
  // the archive code builds.
  script(T / "sleeper", "sleep 30");
  script(T / "flood", "yes floodfloodfloodflood");
  // The background yes fills stderr for about 0.3 seconds, then the script stops it and exits with
  // 3. The tool thus ends by itself with far more error text than is wanted, and the expected
  // message is just its first line.
  script(T / "errflood", "yes errorerrorerror >&2 & sleep 0.3; kill $!; exit 3");
  script(T / "silent-fail", "exit 1");
  // Only the sleeper is meant to reach the time limit; the others get the
  // program's own limit, so a slow machine cannot turn the flood's cap into a timeout.
  constexpr std::chrono::milliseconds kShort{1500}, kLong{20000};
  struct Case {
    std::string tool;
    std::chrono::milliseconds limit;
    std::string expect;
  } cases[] = {
      {(T / "sleeper").string(), kShort, "archive_failed:timeout"},
      {(T / "flood").string(), kLong, "archive_entry_too_large"},
      {(T / "errflood").string(), kLong, "archive_failed:errorerrorerror"},
      {(T / "silent-fail").string(), kLong, "archive_failed:unknown"},
      {(T / "missing-tool").string(), kLong, "archive_tool_missing"},
  };
  for (const auto& c : cases) {
    ArchiveTools tools;
    tools.tar = c.tool;
    tools.time_limit = c.limit;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(list_archive((T / "x.tar").string(), tools).error(), c.expect) << c.tool;
    // For the sleeper the bound is 1.5 + 10 = 11.5 seconds, well below its 30-second sleep, so
    // passing shows that the call did not wait for the script to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit + std::chrono::seconds(10)) << c.tool << " was not stopped";
  }
}

TEST_F(Archives, CommandsPassTheGuard) {
  TestApp app;
  write_file(T / "src/a.txt", "hello");
  tar({"-cf", (T / "a.tar").string(), "-C", (T / "src").string(), "a.txt"});
  // The same call is made before and after the grant, so the grant alone accounts for the
  // different answer.
  EXPECT_TRUE(err_text(app.call("archive_list", {{"path", (T / "a.tar").string()}})).starts_with("path_not_granted:"));
  ASSERT_TRUE(zelk::testing::grant_path(app, T / "a.tar"));
  EXPECT_EQ(ok_value(app.call("archive_list", {{"path", (T / "a.tar").string()}})), json::array({{{"name", "a.txt"}, {"size", 5}}}));
  // A zip with a Vietnamese name in a folder, read by the name the listing gave.
  write_file(T / "src/thư mục/ghi chú.md", "ghi chú");
  tar({"--format=zip", "-cf", (T / "v.zip").string(), "-C", (T / "src").string(), "thư mục"});
  ASSERT_TRUE(zelk::testing::grant_path(app, T / "v.zip"));
  const json listed = ok_value(app.call("archive_list", {{"path", (T / "v.zip").string()}}));
  // The size counts bytes, not characters: "ghi chú" has 7 characters, but "ú" takes two bytes in
  // UTF-8, giving 8. The folder entry is not listed, so the file is at index 0.
  ASSERT_EQ(listed, json::array({{{"name", "thư mục/ghi chú.md"}, {"size", 8}}}));
  auto member = app.call("archive_read_entry", {{"path", (T / "v.zip").string()}, {"entry", listed[0]["name"]}});
  ASSERT_TRUE(member.has_value() && member->bytes) << (member ? "not bytes" : member.error());
  EXPECT_EQ(text(*member->bytes), "ghi chú");
  auto bytes = app.call("archive_read_entry", {{"path", (T / "a.tar").string()}, {"entry", "a.txt"}});
  ASSERT_TRUE(bytes.has_value() && bytes->bytes);
  EXPECT_EQ(text(*bytes->bytes), "hello");
}
