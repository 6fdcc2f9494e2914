// Dropped files, folders and images: the drop window with an injected clock,
// one use per drop (also under a race), the folder walk over a generated
// tree with hidden names, links and deep chains, and the image reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/files_drop.h"
#include "commands/image_drop.h"
#include "base/encoding.h"
#include "base/sqlite.h"
#include "tests/support/files.h"
#include "tests/support/grants.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::member_names;
using zelk::testing::ok_value;
using zelk::testing::ordered_value;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

using zelk::testing::write_file;

// The eight signature bytes and some filler, not a picture that decodes. That is enough, since the
// image reads here accept files with as little as this.
std::string png_bytes() { return std::string("\x89PNG\r\n\x1a\n", 8) + "rest"; }
std::string jpeg_bytes() { return std::string("\xFF\xD8\xFF\xE0", 4) + "jfif"; }

struct Files : ::testing::Test {
  TempDir tmp;
  // Resolved because the code under test answers with resolved paths; if the temp directory were
  // reached through a link, the comparisons would fail. `tmp` must stay declared before `T`, which
  // is initialized from it.
  fs::path T = fs::canonical(tmp.path());
};

}  // namespace

TEST_F(Files, DropWindowIsSixtyWholeSecondsAndOneUse) {
  write_file(T / "a.txt", "a");
  write_file(T / "b.txt", "b");
  fs::create_directories(T / "sub");
  const std::string a = (T / "a.txt").string();
  const auto t0 = Clock::now();
  struct Case {
    Clock::duration after;
    bool taken;
  } cases[] = {{milliseconds(0), true}, {milliseconds(59999), true}, {milliseconds(60000), false}, {milliseconds(61000), false}};
  // Each case gets its own list, as taking the drop in one case would spoil the next.
  for (const auto& c : cases) {
    DropAllowlist list;
    // Recorded as sub/../a.txt but taken as a.txt, so recording resolves the path. This is why
    // "sub" has to exist.
    record_dropped_paths(list, {(T / "sub/../a.txt").string()}, t0);
    // The end of the window is exclusive: 59,999 ms after the drop still counts, 60,000 ms does
    // not.
    EXPECT_EQ(take_recent_drop(list, a, t0 + c.after), c.taken) << c.after.count();
    EXPECT_FALSE(take_recent_drop(list, a, t0 + c.after)) << "a drop is good for one use";
  }
  // A repeat moves to the back with its new time; missing paths are skipped.
  DropAllowlist list;
  record_dropped_paths(list, {a, (T / "b.txt").string(), (T / "missing").string()}, t0);
  record_dropped_paths(list, {a}, t0 + std::chrono::seconds(30));
  // Two entries, not three: the repeat replaced the old record of a.txt, and the missing file was
  // never recorded.
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries.back().path, a);
  // a.txt was renewed at 30 s, so at 80 s it is 50 s old and still good. b.txt kept its first time
  // and is 80 s old.
  EXPECT_TRUE(take_recent_drop(list, a, t0 + std::chrono::seconds(80)));
  EXPECT_FALSE(take_recent_drop(list, (T / "b.txt").string(), t0 + std::chrono::seconds(80)));
}

TEST_F(Files, ADropOfMoreThanTheLimitForgetsItsFirstPaths) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kDropAllowlistMax + 1; ++i) {
    auto p = T / ("f" + std::to_string(i));
    // The files have to exist, because paths that are missing are not recorded and the list would
    // never fill up.
    std::ofstream(p) << i;
    paths.push_back(p.string());
  }
  DropAllowlist list;
  const auto now = Clock::now();
  record_dropped_paths(list, paths, now);
  EXPECT_EQ(list.entries.size(), kDropAllowlistMax);
  EXPECT_FALSE(take_recent_drop(list, paths.front(), now));
  // The second path is still there, so going one over the limit cost exactly one entry, the
  // oldest.
  EXPECT_TRUE(take_recent_drop(list, paths[1], now));
  EXPECT_TRUE(take_recent_drop(list, paths.back(), now));
}

TEST_F(Files, TwoThreadsRacingForOneDropGetItOnce) {
  write_file(T / "a.txt", "a");
  const std::string a = (T / "a.txt").string();
  // One round might run the two threads one after the other, so the race is repeated to give them
  // many chances to overlap.
  for (int round = 0; round < 200; ++round) {
    DropAllowlist list;
    const auto now = Clock::now();
    record_dropped_paths(list, {a}, now);
    std::atomic<int> won{0};
    // Both threads spin on this until it is set, which brings their two calls close together
    // instead of letting the first thread finish while the second is still starting.
    std::atomic<bool> go{false};
    auto racer = [&] {
      while (!go) std::this_thread::yield();
      // No lock is held here, so take_recent_drop itself has to make finding and removing the
      // entry one step.
      won += take_recent_drop(list, a, now);
    };
    std::thread t1(racer), t2(racer);
    go = true;
    t1.join();
    t2.join();
    // Zero would mean the drop got lost between the threads, two that it was given out twice.
    ASSERT_EQ(won, 1) << round;
  }
}

TEST_F(Files, WalkOfAGeneratedTree) {
  // 2500 files at the top, hidden names, links, a 40-level chain.
  const fs::path root = T / "drop";
  // Alone enough to bring the walk to its entry limit, and its name sorts before "sub", which
  // matters for the check of the top level below.
  for (int i = 0; i < 2500; ++i) write_file(root / "many" / ("f" + std::to_string(i)), "x");
  write_file(root / "B.txt", "B");
  write_file(root / "a.txt", "a");
  write_file(root / "file10", "");
  write_file(root / "file2", "");
  write_file(root / ".git/config", "hidden");
  write_file(root / "sub/.hidden", "hidden");
  write_file(T / "outside/secret.txt", "s");
  fs::create_symlink(T / "outside", root / "link-dir");
  fs::create_symlink(T / "outside/secret.txt", root / "link-file");
  fs::path deep = root / "deep";
  for (int i = 1; i <= 40; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);

  DropScanResult r;
  walk_dropped_dir(root.string(), r);
  // The limit is reached inside "many", yet "sub" must still be listed. This holds because a
  // folder's own entries are all added before the walk goes down into its subfolders; going down
  // at once would use up the limit before "sub".
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.entries.size(), kDropEntriesMax);
  std::vector<std::string> top;
  for (const auto& e : r.entries)
    if (e.parent == root.string()) top.push_back(e.name);
  // Byte order, case-sensitive, no natural numbers; hidden names and links absent.
  EXPECT_EQ(top, (std::vector<std::string>{"B.txt", "a.txt", "deep", "file10", "file2", "many", "sub"}));
  // Links are reported by their own path, not by their target. Hidden names are left out without a
  // report.
  EXPECT_EQ(r.incomplete, (std::vector<std::string>{(root / "link-dir").string(), (root / "link-file").string()}));
  for (const auto& e : r.entries) {
    EXPECT_EQ(e.name.find(".hidden"), std::string::npos);
    EXPECT_EQ(e.path.find("outside"), std::string::npos);
  }
  // Folders carry a size of 0 and the type "folder", so that a folder can be told from an empty
  // file.
  auto dir = std::find_if(r.entries.begin(), r.entries.end(), [](const DroppedEntry& e) { return e.name == "sub"; });
  ASSERT_NE(dir, r.entries.end());
  EXPECT_TRUE(dir->is_dir);
  EXPECT_EQ(dir->size, 0u);
  EXPECT_EQ(dir->mime_type, "folder");

  // The chain alone: folders read to depth 31, listed to depth 32.
  DropScanResult chain;
  walk_dropped_dir((root / "deep").string(), chain);
  EXPECT_FALSE(chain.truncated);
  // The entries are d1 to d32; the starting folder itself is not among them. Stopping at the depth
  // limit sets neither `truncated` nor `incomplete`, so d33 and below are left out silently.
  EXPECT_EQ(chain.entries.size(), kDropWalkDepth);
  EXPECT_EQ(chain.entries.back().name, "d32");
  EXPECT_TRUE(chain.incomplete.empty());
}

TEST_F(Files, WalkNeverEntersALinkOnTheWay) {
  write_file(T / "outside/secret.txt", "s");
  fs::create_directories(T / "real");
  fs::create_symlink(T / "outside", T / "real/swapped");
  // A folder reached through a link (as after a swap between listing and
  // reading) is reported, never listed.
  DropScanResult r;
  walk_dropped_dir((T / "real/swapped").string(), r);
  EXPECT_TRUE(r.entries.empty());
  // The path is reported as it was passed in, not resolved to the folder behind the link.
  EXPECT_EQ(r.incomplete, (std::vector<std::string>{(T / "real/swapped").string()}));
}

TEST_F(Files, IncompleteIsCappedAndOldTimesAreNull) {
  // The links point nowhere, which does not matter: a link is reported without being followed.
  for (int i = 0; i < 1005; ++i) fs::create_symlink("/nowhere", T / ("l" + std::to_string(i)));
  write_file(T / "old.txt", "o");
  // One day before 1970, as negative seconds, for both the access and the modification time.
  struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (T / "old.txt").c_str(), times, 0), 0);
  DropScanResult r;
  walk_dropped_dir(T.string(), r);
  EXPECT_EQ(r.incomplete.size(), kDropIncompleteMax);
  // Just one entry is listed here, so it is the overflow of `incomplete` that sets the flag.
  EXPECT_TRUE(r.truncated);
  ASSERT_EQ(r.entries.size(), 1u);
  // A time before 1970 is left empty instead of being given as a negative number, and the JSON
  // shows it as null.
  EXPECT_FALSE(r.entries[0].mtime.has_value());
  EXPECT_EQ(to_json(r.entries[0])["mtime"], json(nullptr));
}

TEST_F(Files, GrantDroppedPathsThroughTheApp) {
  write_file(T / "a.txt", "a");
  write_file(T / "folder/in.txt", "in");
  fs::create_directories(T / "empty");
  TestApp app;
  // The drop has to be recorded before the page's command runs, since that command can only claim
  // paths already on the list.
  app.on_loop([&] {
    app.backend().user_drops("main", {(T / "a.txt").string(), (T / "folder").string(), (T / "empty").string()});
  });
  // Read from the text the page gets, where each record keeps its fields' order.
  ordered_json sent = ordered_value(app.call_raw(
      "grant_dropped_paths", {{"paths", {(T / "a.txt").string(), "", std::string("x\0y", 3), (T / "folder/../folder").string(),
                                         (T / "empty").string(), (T / "never.txt").string()}}}));
  EXPECT_EQ(member_names(sent), (std::vector<std::string>{"entries", "rejected", "truncated", "incomplete"}));
  EXPECT_EQ(member_names(sent["entries"][0]),
            (std::vector<std::string>{"path", "name", "isDir", "parent", "size", "mimeType", "mtime"}));
  // The order of the fields has been checked, so the rest uses plain json, where the order of
  // members plays no part in a comparison.
  json got = sent;
  // The empty string, the name with a zero byte and never.txt. "folder/../folder" is not among
  // them, as it resolves to the dropped folder.
  EXPECT_EQ(got["rejected"], 3);
  EXPECT_EQ(got["truncated"], false);
  // a.txt, "folder", the in.txt inside it, and "empty". Unlike the bare walk, the command lists
  // the dropped folder itself ahead of its contents.
  ASSERT_EQ(got["entries"].size(), 4u);
  // The modification time is whatever the file system gave, so it is copied from the answer and
  // the other fields are compared exactly.
  EXPECT_EQ(got["entries"][0], (json{{"path", (T / "a.txt").string()}, {"name", "a.txt"}, {"isDir", false}, {"parent", nullptr},
                                     {"size", 1}, {"mimeType", "text/plain"}, {"mtime", got["entries"][0]["mtime"]}}));
  EXPECT_EQ(got["entries"][2]["parent"], (T / "folder").string());
  EXPECT_EQ(got["entries"][3]["mimeType"], "folder");
  ordered_json sent_grants = ordered_value(app.call_raw("list_path_grants"));
  EXPECT_EQ(member_names(sent_grants[0]), (std::vector<std::string>{"path", "kind", "source", "createdAt"}));
  json grants = sent_grants;
  // One grant for each dropped path that was accepted. in.txt is listed but gets no grant of its
  // own.
  EXPECT_EQ(grants.size(), 3u);
  for (const auto& g : grants) EXPECT_EQ(g["source"], "drop");
  // Used up: the second call rejects every path.
  EXPECT_EQ(ok_value(app.call("grant_dropped_paths", {{"paths", {(T / "a.txt").string()}}}))["rejected"], 1);
}

TEST_F(Files, DroppedImages) {
  write_file(T / "photo.JPG", jpeg_bytes());
  // JPEG bytes under a .png name are accepted below: name and content must each be an image's, but
  // need not be of the same kind.
  write_file(T / "image.png", jpeg_bytes());
  write_file(T / "scan.tif", png_bytes());
  write_file(T / "text.png", "just some text here");
  write_file(T / "empty.png", "");
  // Starts like a bitmap but has 13 bytes, one fewer than the 14-byte bitmap file header, so it is
  // refused.
  write_file(T / "bm13.bmp", "BM" + std::string(11, '\0'));
  write_file(T / "anim.gif", "GIF89a....");
  // The length is given because the literal contains zero bytes, at which the string would
  // otherwise end.
  write_file(T / "pic.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  write_file(T / "pic.avif", std::string("\0\0\0\x1c", 4) + "ftypavis");
  fs::create_directories(T / "album.png");
  const std::vector<std::string> all = {"photo.JPG", "image.png", "scan.tif", "text.png",  "empty.png",
                                        "bm13.bmp",  "anim.gif",  "pic.webp", "pic.avif", "album.png"};
  DropAllowlist list;
  const auto t0 = Clock::now();
  std::vector<std::string> dropped;
  for (const auto& n : all) dropped.push_back((T / n).string());
  record_dropped_paths(list, dropped, t0);
  // The order of the rows matters: photo.JPG succeeds first, which uses up its drop, so the same
  // path further down is "not_dropped". The folder album.png passes by name and is refused for not
  // being a file.
  struct Case {
    std::string name;
    std::string error;  // empty: the bytes come back
  } cases[] = {
      {"photo.JPG", ""}, {"image.png", ""}, {"anim.gif", ""}, {"pic.webp", ""}, {"pic.avif", ""},
      {"scan.tif", "not_image"}, {"text.png", "not_image"}, {"empty.png", "not_image"}, {"bm13.bmp", "not_image"},
      {"album.png", "not_file"}, {"photo.JPG", "not_dropped"}, {"never.png", "not_dropped"}, {"", "not_dropped"},
  };
  for (const auto& c : cases) {
    auto got = read_dropped_image_bytes(list, c.name.empty() ? "" : (T / c.name).string(), t0 + std::chrono::seconds(10));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << " " << got.error();
      std::ifstream in(T / c.name, std::ios::binary);
      EXPECT_EQ(std::string(got->begin(), got->end()), std::string(std::istreambuf_iterator<char>(in), {})) << c.name;
    } else {
      // A read that succeeds against expectation has no error to ask for, so it is shown as
      // "<bytes>" and fails the comparison.
      EXPECT_EQ(got ? "<bytes>" : got.error(), c.error) << c.name;
    }
  }
  // The wrong extension left the drop usable; the wrong content used it up.
  EXPECT_TRUE(take_recent_drop(list, (T / "scan.tif").string(), t0));
  EXPECT_FALSE(take_recent_drop(list, (T / "text.png").string(), t0));
  // 60 s after the drop it counts as never dropped.
  write_file(T / "late.png", png_bytes());
  record_dropped_paths(list, {(T / "late.png").string()}, t0);
  // An expired drop gives the same error as a path that was never dropped, and the limit is again
  // exclusive: exactly 60 s is too late.
  EXPECT_EQ(read_dropped_image_bytes(list, (T / "late.png").string(), t0 + std::chrono::seconds(60)).error(), "not_dropped");
}

TEST_F(Files, DroppedImageSizeLimitIsInclusive) {
  for (auto [name, size, expect] : {std::tuple{"exact.png", kDroppedImageMax, ""}, std::tuple{"over.png", kDroppedImageMax + 1, "too_large"}}) {
    const auto p = T / name;
    write_file(p, png_bytes());
    // Grows the file with zeros behind the signature, so it still passes as a PNG and size alone
    // decides. No large buffer has to be written.
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
    DropAllowlist list;
    record_dropped_paths(list, {p.string()}, Clock::now());
    auto got = read_dropped_image_bytes(list, p.string(), Clock::now());
    // An empty expectation begins with the terminating zero, so exact.png goes to the branch that
    // wants the bytes.
    if (*expect) {
      EXPECT_EQ(got.error(), expect);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->size(), size);
    }
  }
}

TEST_F(Files, SensitiveDropsAreRefusedAndUsedUp) {
  write_file(T / "home/.ssh/id_ed25519.png", png_bytes());
  write_file(T / "home/.ssh/config", "Host *");
  const char* old_home = std::getenv("HOME");
  // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", (T / "home").c_str(), 1);
  DropAllowlist list;
  const auto now = Clock::now();
  record_dropped_paths(list, {(T / "home/.ssh/id_ed25519.png").string(), (T / "home/.ssh/config").string()}, now);
  // Name and content are those of a valid image, so the refusal comes from where the file lies, in
  // .ssh under the home folder set above.
  EXPECT_EQ(read_dropped_image_bytes(list, (T / "home/.ssh/id_ed25519.png").string(), now).error(), "denied");
  EXPECT_FALSE(take_recent_drop(list, (T / "home/.ssh/id_ed25519.png").string(), now));
  sqlite3* db = *sql::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(sql::exec(db, "CREATE TABLE path_grants (path TEXT PRIMARY KEY, kind TEXT NOT NULL, source TEXT NOT NULL, "
                            "created_at TEXT NOT NULL DEFAULT (datetime('now')))"));
  auto r = grant_dropped_entries(db, list, {(T / "home/.ssh/config").string()}, now);
  ASSERT_TRUE(r.has_value());
  // A refused path is counted in a successful result; it does not make the whole call fail.
  EXPECT_EQ(r->rejected, 1u);
  EXPECT_FALSE(take_recent_drop(list, (T / "home/.ssh/config").string(), now));
  // -1 stands for a query that failed, so that it cannot pass for a table without rows.
  EXPECT_EQ(sql::query_int(db, "SELECT COUNT(*) FROM path_grants")->value_or(-1), 0);
  sqlite3_close(db);
  // The environment belongs to the whole process, so later tests would see the changed home. A
  // variable that was not set before is removed and not left empty.
  if (old_home)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
}

// A linked folder's listing through the command, page after page: 5,000
// files (more than one drop may list) all answered once, in the walk's
// order; a file removed from a folder already listed moves nothing on the
// next page; a cursor whose folder is gone makes the rest a cut listing; a
// cursor of another folder or a forged one is refused.
TEST_F(Files, LinkedFolderScanPagesThroughTheWholeFolder) {
  TestApp app;
  const fs::path root = T / "linked";
  for (int i = 0; i < 5000; ++i) write_file(root / (i < 2500 ? "a" : "b") / ("f" + std::to_string(i)), "x");
  write_file(root / "top.txt", "t");
  write_file(T / "other/x.txt", "x");
  ASSERT_TRUE(zelk::testing::grant_path(app, root));
  // Granted too, so that a cursor pointing there is refused for not belonging to the scanned
  // folder and not for want of a grant.
  ASSERT_TRUE(zelk::testing::grant_path(app, T / "other"));

  auto scan = [&](json after) {
    json args{{"path", root.string()}};
    if (!after.is_null()) args["after"] = after;
    return ok_value(app.call("files_watch_scan", args));
  };
  // Follows `next` from page to page until it is null and gathers the paths in order. `between`
  // runs after page n, counted from 0, has been read and before the next one is requested.
  auto pages = [&](const std::function<void(int)>& between) {
    std::vector<std::string> paths;
    json next = nullptr;
    int n = 0;
    do {
      const json page = scan(next);
      EXPECT_FALSE(page["truncated"].get<bool>()) << n;
      EXPECT_LE(page["entries"].size(), kWatchScanPage + (n == 0 ? 1 : 0));  // the root first
      for (const auto& e : page["entries"]) paths.push_back(e["path"]);
      next = page["next"];
      between(n++);
    } while (!next.is_null());
    return paths;
  };
  const auto whole = pages([](int) {});
  EXPECT_EQ(whole.size(), 5004u);  // the root, two folders, the file at the top, 5,000 files
  // A set drops repeats, so equal sizes mean that no path was answered on two pages.
  EXPECT_EQ(std::set<std::string>(whole.begin(), whole.end()).size(), whole.size());
  EXPECT_EQ(whole.front(), root.string());

  // Between the second and third pages: files removed from folder "a" and one added there, behind the cursor.
  const auto changed = pages([&](int n) {
    // n is 1 once the second page has been read, so the change happens once, ahead of the third.
    if (n != 1) return;
    for (int i = 0; i < 5; ++i) fs::remove(root / "a" / ("f" + std::to_string(i)));
    write_file(root / "a" / "f0-late", "x");
  });
  // Those were answered on the first page; every later page starts where the last one ended.
  EXPECT_EQ(changed, whole);

  // The cursor's folder gone: the rest is a cut listing.
  json first = scan(nullptr);
  json cursor = first["next"];
  fs::remove_all(root / "a");
  json rest = scan(cursor);
  // The caller still gets an answer, and the flag tells it that the listing is not whole.
  EXPECT_TRUE(rest["truncated"].get<bool>());

  // Built like a real cursor: folder, zero byte, last name, all in base64. The zero byte is added
  // as a one-character string because a plain literal would end there.
  const std::string elsewhere = zelk::encoding::base64_encode((T / "other").string() + std::string(1, '\0') + "x.txt");
  // One text that is not base64, one well-formed cursor of another folder, and one that decodes
  // but has no zero byte to split at. All three give the same error.
  for (json bad : {json("!!"), json(elsewhere), json(zelk::encoding::base64_encode(std::string("no zero byte")))})
    EXPECT_EQ(err_text(app.call("files_watch_scan", {{"path", root.string()}, {"after", bad}})), "invalid_cursor") << bad;
}
