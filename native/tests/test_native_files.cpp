// Native reads, previews, metadata and MIME types, through the dispatcher
// on a real application, and the read limits on real (sparse) files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/grants.h"
#include "commands/common/mime_types.h"
#include "commands/native_files.h"
#include "tests/support/files.h"
#include "tests/support/grants.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::ok_value;
namespace fs = std::filesystem;

namespace {

using zelk::testing::write_file;

// Creates an empty file and then stretches it, since resize_file needs an existing file. The
// stretched part reads as zero bytes and takes no disk space on file systems with sparse files,
// which makes sizes above 512 MB practical in a test.
void sparse_file(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).flush();
  fs::resize_file(p, size);
}

// Opens a path with open_checked alone, so no grant is needed, and even /dev/zero, which the
// command refuses as sensitive, can be opened. A failed open throws with its error text, because a
// helper that returns a value cannot use ASSERT.
linux_fs::OpenedPath open_or_die(const fs::path& p) {
  auto o = open_checked(p.string());
  if (!o) throw std::runtime_error(o.error());
  return std::move(*o);
}

// A real application with a small tree of files beside it. "Photos", "hello.txt", "empty.bin" and
// the pipe have grants, while "outside.txt" has none, so the tests can tell a missing grant from
// other refusals.
class NativeFiles : public ::testing::Test {
 protected:
  zelk::testing::TempDir tmp;
  // The canonical path is needed because error texts and metadata are compared as text with F(),
  // and a temporary folder reached through a symbolic link would differ. It is built from tmp, so
  // it must stay declared after it.
  fs::path files = fs::canonical(tmp.path()) / "files";
  zelk::testing::TestApp app;

  void SetUp() override {
    write_file(files / "hello.txt", "hello");
    write_file(files / "empty.bin", "");
    write_file(files / "Photos/Photo.JPG", "jpg");
    write_file(files / "outside.txt", "no grant");
    // The FIFO gets a grant like the ordinary files, so its refusal can only come from the kind of
    // file it is.
    ASSERT_EQ(::mkfifo((files / "pipe").c_str(), 0600), 0);
    grant(files / "Photos", "picker");
    grant(files / "hello.txt", "picker");
    grant(files / "empty.bin", "picker");
    grant(files / "pipe", "picker");
  }
  void grant(const fs::path& p, const char* source) { ASSERT_TRUE(zelk::testing::grant_path(app, p, source)); }
  std::string F(const std::string& rel) const { return (files / rel).string(); }
};

}  // namespace

TEST_F(NativeFiles, ReadsThroughTheGuard) {
  EXPECT_EQ(ok_value(app.call("read_native_file", {{"path", F("hello.txt")}})), json({104, 101, 108, 108, 111}));
  // Compared as text so that an empty file is seen to answer an empty array and not null.
  EXPECT_EQ(ok_value(app.call("read_native_file", {{"path", F("empty.bin")}})).dump(), "[]");
  EXPECT_EQ(ok_value(app.call("read_native_file", {{"path", F("Photos/Photo.JPG")}})).size(), 3u);

  struct Case {
    const char* cmd;
    json args;
    std::string error;
  };
  // The cases also show which check speaks first. A missing file answers the open error although
  // it has no grant, and the database and /dev/zero answer the sensitive-path text instead of
  // path_not_granted. "Photos" is granted and fails only because a folder cannot be read as a
  // file.
  const Case refusals[] = {
      {"read_native_file", {{"path", F("outside.txt")}}, "path_not_granted:" + F("outside.txt")},
      {"read_native_file", {{"path", ""}}, std::string(kInvalidPathText)},
      {"read_native_file", {{"path", F("none")}}, "Không mở được đường dẫn: No such file or directory (os error 2)"},
      {"read_native_file", {{"path", (app.data_dir() / "zelk.db").string()}}, std::string(kSensitivePathText)},
      {"read_native_file", {{"path", "/dev/zero"}}, std::string(kSensitivePathText)},
      {"read_native_file", {{"path", F("Photos")}}, "Is a directory (os error 21)"},
      {"read_native_file", {{"path", F("pipe")}}, "Chỉ đọc được file thường"},
      {"read_native_file_preview", {{"path", F("pipe")}}, "Chỉ đọc được file thường"},
      {"read_native_file_preview", {{"path", F("Photos")}}, "Is a directory (os error 21)"},
      {"read_native_file", json::object(), "command read_native_file missing required key path"},
      {"read_native_file_preview", {{"path", F("hello.txt")}, {"maxBytes", -1}},
       "invalid args `maxBytes` for command `read_native_file_preview`: invalid value: integer `-1`, expected u64"},
      {"get_file_metadata", {{"path", F("outside.txt")}}, "path_not_granted:" + F("outside.txt")},
  };
  for (const auto& c : refusals) EXPECT_EQ(err_text(app.call(c.cmd, c.args)), c.error) << c.cmd << " " << c.args.dump();
}

TEST_F(NativeFiles, PreviewLimits) {
  // Gives no value when the call fails or the reply carries no raw bytes, so each size compared
  // below also proves that the preview came back as bytes.
  auto preview = [&](json args) -> std::optional<std::size_t> {
    auto r = app.call("read_native_file_preview", args);
    if (!r || !r->bytes) return std::nullopt;
    return r->bytes->size();
  };
  EXPECT_EQ(preview({{"path", F("hello.txt")}}), 5u);
  // Zero is a real limit and yields no bytes, whereas null below counts as no limit given.
  EXPECT_EQ(preview({{"path", F("hello.txt")}, {"maxBytes", 0}}), 0u);
  EXPECT_EQ(preview({{"path", F("hello.txt")}, {"maxBytes", 3}}), 3u);
  EXPECT_EQ(preview({{"path", F("hello.txt")}, {"maxBytes", nullptr}}), 5u);
  EXPECT_EQ(preview({{"path", F("hello.txt")}, {"maxBytes", 1000}}), 5u);
  EXPECT_EQ(preview({{"path", F("empty.bin")}}), 0u);
  // A limit given by the caller cuts the file and keeps its beginning: two bytes of "hello" are
  // "he".
  auto r = app.call("read_native_file_preview", {{"path", F("hello.txt")}, {"maxBytes", 2}});
  ASSERT_TRUE(r && r->bytes);
  EXPECT_EQ(std::string(r->bytes->begin(), r->bytes->end()), "he");
}

// Both limits are tested at their edge: 512 * 1024 * 1024 + 1 is 536870913 and 100 * 1024 * 1024 +
// 1 is 104857601. Without a caller's limit, a file one byte over the preview limit is an error,
// not a shortened preview.
TEST(ReadLimits, BoundariesOnSparseFiles) {
  zelk::testing::TempDir tmp;
  sparse_file(tmp / "over512", kMaxNativeRead + 1);
  sparse_file(tmp / "exact100", kMaxPreviewBytes);
  sparse_file(tmp / "over100", kMaxPreviewBytes + 1);
  sparse_file(tmp / "big", 300000000);

  auto whole = read_whole_file(open_or_die(tmp / "over512"));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "File quá lớn để đọc (tối đa 512MB, thực tế 536870913 bytes)");

  EXPECT_EQ(read_file_preview(open_or_die(tmp / "exact100"), std::nullopt)->size(), kMaxPreviewBytes);
  auto over = read_file_preview(open_or_die(tmp / "over100"), std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "file_too_large:104857601");
  // A caller's limit above the preview's own is lowered to it: asking for 500000000 bytes of a
  // 300000000-byte file returns 104857600 bytes and no error.
  EXPECT_EQ(read_file_preview(open_or_die(tmp / "big"), 500000000)->size(), kMaxPreviewBytes);

  // The cap rule itself, on a small limit: the limit passes, one more byte fails.
  write_file(tmp / "ten", "0123456789");
  write_file(tmp / "eleven", "0123456789A");
  // The last member builds the error text from a size, here 11 for the file of eleven bytes.
  const ReadRule rule{10, true, [](std::uint64_t n) { return "too large " + std::to_string(n); }};
  EXPECT_EQ(read_opened_file(open_or_die(tmp / "ten"), rule)->size(), 10u);
  EXPECT_EQ(read_opened_file(open_or_die(tmp / "eleven"), rule).error(), "too large 11");
}

TEST(ReadLimits, DevicesAndFifosAreNeverRead) {
  zelk::testing::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  // Without a writer a blocking open of the FIFO would hang here.
  for (const char* p : {"/dev/zero", "/dev/urandom", "/proc/self/environ"}) {
    // Opening has to succeed for each path, so the refusal comes from the reading step.
    // /proc/self/environ is a regular file by its mode and is still refused, so a change that
    // looks at the file type alone would fail here.
    auto r = read_whole_file(open_or_die(p));
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "Chỉ đọc được file thường") << p;
  }
  EXPECT_EQ(read_whole_file(open_or_die(tmp / "fifo")).error(), "Chỉ đọc được file thường");
}

TEST_F(NativeFiles, Metadata) {
  auto meta = ok_value(app.call("get_file_metadata", {{"path", F("Photos/Photo.JPG")}}));
  EXPECT_EQ(meta["name"], "Photo.JPG");
  EXPECT_EQ(meta["mimeType"], "image/jpeg");
  EXPECT_EQ(meta["path"], F("Photos/Photo.JPG"));
  EXPECT_EQ(meta["size"], 3);
  EXPECT_TRUE(meta["mtime"].is_number_unsigned());
  // Fixes the order of the keys in the reply text, of which the first twelve characters are
  // compared.
  EXPECT_EQ(meta.dump().substr(0, 12), "{\"mimeType\":");

  // ".." is resolved by the file system, after the name before it.
  auto dots = app.call("get_file_metadata", {{"path", F("Photos/sub/..")}});
  EXPECT_EQ(err_text(dots), "Không mở được đường dẫn: No such file or directory (os error 2)");
  fs::create_directories(files / "Photos/sub");
  auto up = ok_value(app.call("get_file_metadata", {{"path", F("Photos/sub/..")}}));
  // A path that ends in ".." has no file name, which leaves the name empty and the type at its
  // default.
  EXPECT_EQ(up["name"], "");
  EXPECT_EQ(up["mimeType"], "application/octet-stream");

  // Times before 1970 answer null; others are whole milliseconds.
  struct timespec times[2] = {{0, UTIME_OMIT}, {-100, 0}};
  // Sets the modification time to 100 seconds before 1970; UTIME_OMIT leaves the access time as it
  // is.
  ASSERT_EQ(::utimensat(AT_FDCWD, F("hello.txt").c_str(), times, 0), 0);
  EXPECT_TRUE(ok_value(app.call("get_file_metadata", {{"path", F("hello.txt")}}))["mtime"].is_null());
  struct timespec later[2] = {{0, UTIME_OMIT}, {1700000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, F("hello.txt").c_str(), later, 0), 0);
  // Fractions of a millisecond are cut, not rounded: 987654321 ns is 987.65 ms and gives 987.
  EXPECT_EQ(ok_value(app.call("get_file_metadata", {{"path", F("hello.txt")}}))["mtime"], 1700000000987u);
}

// The four grants are those made in SetUp. Revoking answers whether there was a grant to remove,
// so the second call for the same path gives false and no error.
TEST_F(NativeFiles, GrantCommands) {
  auto list = ok_value(app.call("list_path_grants"));
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(ok_value(app.call("revoke_path_grant", {{"path", F("hello.txt")}})), true);
  EXPECT_EQ(ok_value(app.call("revoke_path_grant", {{"path", F("hello.txt")}})), false);
  // A revocation takes effect at the next check.
  EXPECT_EQ(err_text(app.call("read_native_file", {{"path", F("hello.txt")}})), "path_not_granted:" + F("hello.txt"));
  EXPECT_EQ(err_text(app.call("revoke_path_grant")), "command revoke_path_grant missing required key path");
}

TEST(MimeTypes, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the text after the last dot of the last name counts, in either letter case, so
  // "backup.tar.gz" is gzip. A name whose only dot comes first, as in ".env", has no extension,
  // while "local.env" has one. A path ending in "/" has no last name and gets the default.
  const Case cases[] = {
      {"/p/IMG_0001.JPG", "image/jpeg"},
      {"/p/img.jpeg", "image/jpeg"},
      {"/p/scan.JFIF", "image/jpeg"},
      {"/p/app.ts", "text/plain"},
      {"/p/app.js", "text/javascript"},
      {"/p/backup.tar.gz", "application/gzip"},
      {"/p/backup.tar", "application/x-tar"},
      {"/p/x.tgz", "application/gzip"},
      {"/p/deck.key", "application/vnd.apple.keynote"},
      {"/p/clip.m4v", "video/mp4"},
      {"/p/s.aif", "audio/aiff"},
      {"/p/README", "application/octet-stream"},
      {"/p/.env", "application/octet-stream"},
      {"/p/.bashrc", "application/octet-stream"},
      {"/p/name.", "application/octet-stream"},
      {"/p/local.env", "text/plain"},
      {"/p/Music/", "application/octet-stream"},
      {"/", "application/octet-stream"},
      {"/p/x.markdowns", "application/octet-stream"},
      {"/p/x.mpg", "application/octet-stream"},
      {"/p/x.wma", "application/octet-stream"},
      {"/p/\u212Aey.\u212AEY", "application/vnd.apple.keynote"},  // KELVIN SIGN lower-cases to k
      {"/p/x.\xff", "application/octet-stream"},
      {"C:\\docs\\a.png", "image/png"},  // "\" is no separator here: the last name is the whole text
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for_path(c.path), c.type) << c.path;
  EXPECT_EQ(mime_for_extension("JPG"), kDefaultMime);  // the lookup itself is exact
}

// The answer has one type for each path in the order given, repeats included. These files do not
// exist and have no grant, so the name alone decides.
TEST_F(NativeFiles, MimeForPathsCommand) {
  EXPECT_EQ(ok_value(app.call("mime_for_paths", {{"paths", {"a.png", "b", "c.PDF", "a.png"}}})),
            json({"image/png", "application/octet-stream", "application/pdf", "image/png"}));
  EXPECT_EQ(ok_value(app.call("mime_for_paths", {{"paths", json::array()}})), json::array());
  EXPECT_EQ(err_text(app.call("mime_for_paths", {{"paths", "a.png"}})),
            "invalid args `paths` for command `mime_for_paths`: invalid type: string \"a.png\", expected a sequence");
}

TEST_F(NativeFiles, PathAllowedForFilesNotYetMade) {
  auto pool = app.app().state<DbPool>();
  struct Case {
    std::string path;
    bool allowed;
  };
  // A path below a granted folder is allowed before the file or even its parent folder exists. A
  // relative path, an empty one, one that leaves "Photos" through ".." and one in the
  // application's data folder are refused.
  const Case cases[] = {
      {F("Photos/new/deep.txt"), true},
      {F("Photos/Photo.JPG"), true},
      {F("hello.txt"), true},
      {F("hello.txt/inside"), false},  // below a file grant: not covered
      {F("new.txt"), false},
      {"relative/new.txt", false},
      {F("Photos/../new.txt"), false},
      {(app.data_dir() / "new.db").string(), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_path_allowed(*pool, c.path), c.allowed) << c.path;
  // The guard returns the cleaned path, with the "./" gone, and not the text it was given.
  EXPECT_EQ(*guard_granted_path(*pool, F("Photos/./Photo.JPG")), F("Photos/Photo.JPG"));
}

TEST_F(NativeFiles, TextChunks) {
  // The bytes E9 and FF are not valid UTF-8 here; each one is answered as a replacement character
  // and the file still counts as text.
  write_file(files / "Photos/latin1.md", "caf\xe9 \xff!");
  write_file(files / "Photos/bom.md", "\xEF\xBB\xBFxin ch\xC3\xA0o");
  // Only the first byte order mark is removed, so the second stays in the text as U+FEFF.
  write_file(files / "Photos/twice-bom.md", "\xEF\xBB\xBF\xEF\xBB\xBFx");
  // Expects the call itself to succeed; failures of single files are entries of its answer, in the
  // form built by the error helper below.
  const auto chunk = [&](json args) { return ok_value(app.call("read_native_text_files", args)); };
  const auto text = [](const std::string& t) { return json{{"text", t}}; };
  const auto error = [](const std::string& e) { return json{{"error", e}}; };

  // Each entry answers for itself: one unreadable file never fails the others.
  EXPECT_EQ(chunk({{"paths", {F("hello.txt"), F("outside.txt"), F("none"), F("Photos/latin1.md"), F("Photos/bom.md"),
                              F("Photos/twice-bom.md"), F("Photos"), F("pipe"), F("empty.bin"), (app.data_dir() / "zelk.db").string(), ""}}}),
            json({text("hello"), error("path_not_granted:" + F("outside.txt")),
                  error("Không mở được đường dẫn: No such file or directory (os error 2)"), text("caf\uFFFD \uFFFD!"),
                  text("xin chào"), text("\uFEFFx"), error("Is a directory (os error 21)"), error("Chỉ đọc được file thường"),
                  text(""), error(std::string(kSensitivePathText)), error(std::string(kInvalidPathText))}));
  EXPECT_EQ(chunk({{"paths", json::array()}}), json::array());

  // A plugin's scope confines every entry, as it confines the preview read.
  const json within = {{{"path", F("Photos")}, {"dir", true}}};
  // "hello.txt" has a grant of its own but lies outside the scope, and is refused with the same
  // text as a path without a grant.
  EXPECT_EQ(chunk({{"paths", {F("Photos/bom.md"), F("hello.txt")}}, {"within", within}}),
            json({text("xin chào"), error("path_not_granted:" + F("hello.txt"))}));

  // A file over the caller's limit fails as the preview read without a limit does; the limit never exceeds the preview's.
  EXPECT_EQ(chunk({{"paths", {F("hello.txt"), F("Photos/bom.md")}}, {"maxBytes", 5}}), json({text("hello"), error("file_too_large:12")}));
  EXPECT_EQ(chunk({{"paths", {F("hello.txt")}}, {"maxBytes", 4}}), json({error("file_too_large:5")}));

  struct Refusal {
    json args;
    std::string error;
  };
  // These faults lie in the arguments, so the whole call fails and no entries are answered, even
  // when one listed path could be read.
  const Refusal refusals[] = {
      {json::object(), "command read_native_text_files missing required key paths"},
      {{{"paths", F("hello.txt")}}, "invalid args `paths` for command `read_native_text_files`: invalid type: string \"" + F("hello.txt") + "\", expected a sequence"},
      {{{"paths", json::array({F("hello.txt"), 1})}}, "invalid args `paths` for command `read_native_text_files`: invalid type: integer `1`, expected a string"},
      {{{"paths", std::vector<std::string>(kTextChunkFilesMax + 1, F("hello.txt"))}}, "invalid args `paths` for command `read_native_text_files`: at most 200 paths"},
  };
  for (const auto& r : refusals) EXPECT_EQ(err_text(app.call("read_native_text_files", r.args)), r.error) << r.args.dump().substr(0, 200);
  // Exactly the maximum number of paths is accepted, and the same path repeated is answered each
  // time.
  EXPECT_EQ(chunk({{"paths", std::vector<std::string>(kTextChunkFilesMax, F("hello.txt"))}}).size(), kTextChunkFilesMax);
}

TEST_F(NativeFiles, TextChunkStopsAtItsByteBudget) {
  // The added byte makes the sum decisive: two such files stay under the budget, and three pass it
  // by at least one byte whatever the division rounds off.
  const std::uint64_t third = kTextChunkBytesMax / 3 + 1;
  for (const char* name : {"a", "b", "c"}) sparse_file(files / "Photos" / name, third);
  sparse_file(files / "Photos/big", kTextChunkBytesMax + 1);
  // Returns one size per answered entry, with 0 for an error. A path left for a later call has no
  // entry, so the length of the list shows where the chunk stopped. The files are all zero bytes,
  // which are valid UTF-8, so text size equals file size.
  const auto sizes = [&](std::vector<std::string> names) {
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back(F("Photos/" + n));
    std::vector<std::size_t> out;
    for (const auto& e : ok_value(app.call("read_native_text_files", {{"paths", paths}}))) out.push_back(e.contains("text") ? e["text"].get_ref<const std::string&>().size() : 0);
    return out;
  };
  // Two thirds and a bit fit; the third file would pass the budget and is left for the next call.
  EXPECT_EQ(sizes({"a", "b", "c", "Photo.JPG"}), (std::vector<std::size_t>{third, third}));
  // A file larger than the budget is read when it comes first, and alone.
  EXPECT_EQ(sizes({"big", "Photo.JPG"}), (std::vector<std::size_t>{kTextChunkBytesMax + 1}));
  // The same large file in second place is left out, as three bytes are already taken; only the
  // first place lets a file exceed the budget.
  EXPECT_EQ(sizes({"Photo.JPG", "big"}), (std::vector<std::size_t>{3}));
  // Errors and small files take nothing of the budget that matters.
  EXPECT_EQ(sizes({"missing", "a", "b", "Photo.JPG"}), (std::vector<std::size_t>{0, third, third, 3}));
}
