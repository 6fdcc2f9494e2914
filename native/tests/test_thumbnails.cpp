// Thumbnails: the kind and size rules, the cache key, the alpha arithmetic
// as a table, the PNG's chunks; then the commands on fixtures the test makes
// (PNG, GIF, WebP, HEIC, AVIF, a one-page PDF, ODF, EPUB and iWork
// packages), the cache and its markers (and the decoders they were made
// under), hostile files (a decompression bomb's header, truncated and
// corrupt files, files over the limit), stand-in renderers that sleep past
// the limit or fail, and the render queue holding no command thread.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/db_pool.h"
#include "commands/grants.h"
#include "commands/thumbnails.h"
#include "platform/linux/child_run.h"
#include "tests/support/files.h"
#include "tests/support/grants.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

using zelk::testing::write_file;

void run_tool(const std::string& program, const std::vector<std::string>& args) {
  linux_fs::ChildRunOptions o;
  o.out_cap = 1 << 20;
  auto r = linux_fs::run_child(program, args, o);
  auto* out = std::get_if<linux_fs::ChildOutput>(&r);
  ASSERT_TRUE(out && out->success) << program << ": "
                                   << (out ? std::string(out->err.begin(), out->err.end()) : "did not run");
}

void script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct PngInfo {
  std::vector<std::string> chunks;
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
};

PngInfo png_info(const Bytes& b) {
  PngInfo info;
  static const std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() < 8 || !std::equal(kSig, kSig + 8, b.begin())) return info;
  for (std::size_t at = 8; at + 8 <= b.size();) {
    std::uint32_t len = be32(b, at);
    std::string type(b.begin() + at + 4, b.begin() + at + 8);
    info.chunks.push_back(type);
    if (type == "IHDR" && len == 13) {
      info.width = be32(b, at + 8);
      info.height = be32(b, at + 12);
      info.depth = b[at + 16];
      info.colour = b[at + 17];
      info.interlace = b[at + 20];
    }
    at += 12 + std::size_t{len};
  }
  return info;
}

// A one-page PDF (a filled square on a 200 x 100 point page), its cross
// references counted here.
std::string one_page_pdf() {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
  };
  std::string stream = "1 0 0 rg 10 10 80 80 re f";
  objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

constexpr const char* kConvert = "/usr/bin/convert";

}  // namespace

TEST(ThumbnailRules, KindsSizesAndKey) {
  const std::pair<std::string, bool> names[] = {
      {"IMG.JPG", true}, {"a.Jpeg", true}, {"b.HEIC", true}, {"x.pdf", true},      {"clip.MKV", true},
      {"c.txt", false},  {"noext", false}, {"dot.", false},  {"bad.\xff\xfe", false}, {"archive.tar.gz", false},
  };
  for (const auto& [name, supported] : names) EXPECT_EQ(thumb_kind(name).has_value(), supported) << name;
  EXPECT_EQ(thumb_kind("v.webm"), ThumbKind::Video);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 32}, {33, 33}, {256, 256}, {512, 512}, {100000, 512}};
  for (auto [in, out] : sizes) EXPECT_EQ(clamp_thumb_size(in), out) << in;
  // sha256 of "/tmp/a.png" NUL "1700000000123456789" NUL "256", and of a time before the epoch (0).
  EXPECT_EQ(thumb_cache_key("/tmp/a.png", 1700000000123456789ull, 256),
            "e5c71c7168d8964173131d63ee05167deb959fb8094c7040a928b24a32789131");
  EXPECT_EQ(thumb_cache_key("/tmp/a.png", 0, 32), "96854b56c459ecac33542ca19f4ba5fcb22b37d711c07e372cff0e3b21cbf025");
}

TEST(ThumbnailRules, AlphaArithmetic) {
  struct Case {
    std::vector<std::uint8_t> bgra;  // one or two pixels
    std::vector<std::uint8_t> rgba;
  } cases[] = {
      {{64, 64, 64, 128}, {128, 128, 128, 128}},                       // un-premultiplied, rounded
      {{10, 20, 30, 0, 1, 2, 3, 255}, {30, 20, 10, 0, 3, 2, 1, 255}},  // alpha 0 and 255 keep their colours
      {{200, 100, 50, 100}, {128, 255, 255, 100}},                     // capped at 255
      {{1, 2, 3, 0, 4, 5, 6, 0}, {3, 2, 1, 255, 6, 5, 4, 255}},        // all transparent: opaque
  };
  for (const auto& c : cases) {
    ThumbBitmap b{static_cast<std::uint32_t>(c.bgra.size() / 4), 1, c.bgra};
    auto out = thumb_rgba(b);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, c.rgba);
  }
  // The size and the pixels must agree (extra bytes past a whole pixel are dropped first).
  EXPECT_FALSE(thumb_rgba({2, 1, {1, 2, 3, 4}}));
  EXPECT_FALSE(thumb_rgba({0, 0, {}}));
  EXPECT_TRUE(thumb_rgba({1, 1, {1, 2, 3, 4, 9}}));
}

TEST(ThumbnailRules, PngHasOnlyCriticalChunks) {
  Bytes rgba(7 * 3 * 4, 0x80);
  auto png = encode_png_rgba(7, 3, rgba);
  ASSERT_TRUE(png) << png.error();
  auto info = png_info(*png);
  ASSERT_FALSE(info.chunks.empty());
  EXPECT_EQ(info.chunks.front(), "IHDR");
  EXPECT_EQ(info.chunks.back(), "IEND");
  for (const auto& c : info.chunks) EXPECT_TRUE(c == "IHDR" || c == "IDAT" || c == "IEND") << c;
  EXPECT_EQ(std::tie(info.width, info.height, info.depth, info.colour, info.interlace), std::make_tuple(7u, 3u, 8, 6, 0));
  EXPECT_FALSE(encode_png_rgba(4097, 1, Bytes(4097 * 4)));
  // Noise does not compress: 1100 x 1100 random pixels exceed 4 MiB and are refused.
  Bytes noise(1100 * 1100 * 4);
  std::uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  EXPECT_FALSE(encode_png_rgba(1100, 1100, noise));
}

TEST(ThumbnailRules, RendererOutputHead) {
  EXPECT_FALSE(parse_renderer_output({1, 0, 0}));
  EXPECT_FALSE(parse_renderer_output({0, 0, 0, 0, 1, 0, 0, 0}));        // width 0
  EXPECT_FALSE(parse_renderer_output({1, 0x10, 0, 0, 1, 0, 0, 0}));     // 4097 wide
  auto b = parse_renderer_output({2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(b);
  EXPECT_EQ(std::tie(b->width, b->height), std::make_tuple(2u, 1u));
  EXPECT_EQ(b->pixels.size(), 8u);
}

// --- the commands -------------------------------------------------------------

struct Thumbnails : ::testing::Test {
  TempDir tmp;
  fs::path T = fs::canonical(tmp.path());
  TestApp app;
  fs::path cache = app.app().paths().cache_dir / "thumbs";

  void grant(const fs::path& p) { ASSERT_TRUE(zelk::testing::grant_path(app, p)); }
  Bytes thumb(const fs::path& p, json size = nullptr) {
    json args = {{"path", p.string()}};
    if (!size.is_null()) args["size"] = size;
    auto r = app.call("file_thumbnail", args);
    EXPECT_TRUE(r.has_value() && r->bytes) << (r ? "not bytes" : r.error());
    return r && r->bytes ? *r->bytes : Bytes{};
  }
  ThumbnailState& state() { return *app.app().state<ThumbnailState>(); }
  std::vector<std::string> cache_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::size_t count_suffix(std::string_view suffix) {
    auto files = cache_files();
    return std::count_if(files.begin(), files.end(), [&](const std::string& f) { return f.ends_with(suffix); });
  }
};

TEST_F(Thumbnails, FixturesRenderWithinTheLimitsAndComeBackFromTheCache) {
  run_tool(kConvert, {"-size", "600x300", "gradient:red-blue", (T / "wide.png").string()});
  run_tool(kConvert, {"-size", "40x80", "xc:green", (T / "small.gif").string()});
  run_tool(kConvert, {"-size", "300x300", "xc:#ff000080", (T / "half.webp").string()});
  // HEIC and AVIF through their picture loaders.
  run_tool(kConvert, {"-size", "120x60", "gradient:green-yellow", (T / "phone.heic").string()});
  run_tool(kConvert, {"-size", "60x90", "gradient:white-black", (T / "web.avif").string()});
  write_file(T / "page.pdf", one_page_pdf());
  struct Case {
    std::string name;
    std::uint32_t width, height;
  } cases[] = {{"wide.png", 256, 128}, {"small.gif", 40, 80}, {"half.webp", 256, 256},
               {"phone.heic", 120, 60}, {"web.avif", 60, 90}, {"page.pdf", 256, 128}};
  for (const auto& c : cases) {
    grant(T / c.name);
    Bytes png = thumb(T / c.name);
    auto info = png_info(png);
    EXPECT_EQ(std::tie(info.width, info.height), std::tie(c.width, c.height)) << c.name;
    EXPECT_EQ(info.colour, 6) << c.name;
    EXPECT_LE(png.size(), kThumbMaxPng) << c.name;
  }
  EXPECT_EQ(count_suffix(".png"), 6u);
  EXPECT_EQ(count_suffix(".none"), 0u);
  // Served from the cache: a renderer that would fail is never asked.
  Bytes first = thumb(T / "wide.png");
  script(T / "failing", "exit 1");
  state().tools.renderer = (T / "failing").string();
  EXPECT_EQ(thumb(T / "wide.png"), first);
  // Another size is another entry (and asks the renderer, which now fails: a marker).
  EXPECT_TRUE(thumb(T / "wide.png", 64).empty());
  EXPECT_EQ(count_suffix(".none"), 1u);
}

TEST_F(Thumbnails, PackagesCarryTheirOwnPicture) {
  run_tool(kConvert, {"-size", "90x120", "xc:orange", (T / "thumbnail.png").string()});
  // ODF: Thumbnails/thumbnail.png.
  fs::create_directories(T / "odt/Thumbnails");
  fs::copy_file(T / "thumbnail.png", T / "odt/Thumbnails/thumbnail.png");
  write_file(T / "odt/mimetype", "application/vnd.oasis.opendocument.text");
  // EPUB: the manifest item marked as the cover image, beside the package document.
  write_file(T / "epub/META-INF/container.xml",
             R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
             R"(<rootfile full-path="OEBPS/content.opf"/></rootfiles></container>)");
  write_file(T / "epub/OEBPS/content.opf",
             R"(<package xmlns="http://www.idpf.org/2007/opf"><manifest>)"
             R"(<item id="c" href="images/cover.png" media-type="image/png" properties="cover-image"/>)"
             R"(</manifest></package>)");
  fs::create_directories(T / "epub/OEBPS/images");
  fs::copy_file(T / "thumbnail.png", T / "epub/OEBPS/images/cover.png");
  // iWork: preview.jpg at the top (current versions), QuickLook/Thumbnail.jpg in older ones.
  write_file(T / "pages/Index/Document.iwa", "");
  run_tool(kConvert, {(T / "thumbnail.png").string(), (T / "pages/preview.jpg").string()});
  fs::create_directories(T / "key/QuickLook");
  run_tool(kConvert, {(T / "thumbnail.png").string(), (T / "key/QuickLook/Thumbnail.jpg").string()});
  write_file(T / "key/index.apxl", "<x/>");
  for (const char* name : {"odt", "epub", "pages", "key"}) {
    linux_fs::ChildRunOptions o;
    o.out_cap = 1 << 20;
    std::string out = (T / (std::string("book.") + name)).string();
    auto r = linux_fs::run_child("/bin/sh", {"-c", "cd \"$1\" && zip -qr \"$2\" .", "sh", (T / name).string(), out}, o);
    ASSERT_TRUE(std::get_if<linux_fs::ChildOutput>(&r) && std::get<linux_fs::ChildOutput>(r).success);
    grant(out);
    auto info = png_info(thumb(out));
    EXPECT_EQ(std::tie(info.width, info.height), std::make_tuple(90u, 120u)) << name;
  }
  // A package without a picture has only its icon: no bytes, and a marker.
  write_file(T / "plain/content.xml", "<x/>");
  run_tool("/bin/sh", {"-c", "cd \"$1\" && zip -qr \"$2\" .", "sh", (T / "plain").string(), (T / "plain.docx").string()});
  grant(T / "plain.docx");
  EXPECT_TRUE(thumb(T / "plain.docx").empty());
  EXPECT_EQ(count_suffix(".none"), 1u);
}

TEST_F(Thumbnails, HostileAndUnsupportedFilesAnswerNothing) {
  // A PNG whose header claims 100000 x 100000 pixels (a decompression bomb's
  // first bytes), a truncated PNG, and text posing as a JPEG.
  Bytes good;
  {
    auto png = encode_png_rgba(2, 2, Bytes(16, 0xff));
    ASSERT_TRUE(png);
    good = *png;
  }
  Bytes bomb = good;
  for (int i = 0; i < 2; ++i) {  // IHDR width and height at bytes 16 and 20
    bomb[16 + 4 * i] = 0;
    bomb[17 + 4 * i] = 0x01;
    bomb[18 + 4 * i] = 0x86;
    bomb[19 + 4 * i] = 0xA0;
  }
  const std::pair<std::string, std::string> files[] = {
      {"bomb.png", std::string(bomb.begin(), bomb.end())},
      {"cut.png", std::string(good.begin(), good.begin() + 30)},
      {"fake.jpg", "this is not a picture"},
      {"empty.png", ""},
  };
  for (const auto& [name, content] : files) {
    write_file(T / name, content);
    grant(T / name);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(thumb(T / name).empty()) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << name;
  }
  EXPECT_EQ(count_suffix(".none"), 4u);  // failed renderings are remembered

  // Refused before any rendering, no marker: unsupported kinds, a folder named
  // like a picture, a file over its limit (sparse, one byte more than 200 MiB).
  script(T / "spy", "echo called >> \"" + (T / "spy.log").string() + "\"; exit 1");
  state().tools.renderer = (T / "spy").string();
  write_file(T / "notes.txt", "text");
  fs::create_directories(T / "folder.jpg");
  write_file(T / "huge.jpg", "");
  fs::resize_file(T / "huge.jpg", kThumbImageLimit + 1);
  for (const char* name : {"notes.txt", "folder.jpg", "huge.jpg"}) {
    grant(T / name);
    EXPECT_TRUE(thumb(T / name).empty()) << name;
  }
  EXPECT_FALSE(fs::exists(T / "spy.log"));
  EXPECT_EQ(count_suffix(".none"), 4u);
  // Exactly the limit is handed to the renderer.
  fs::resize_file(T / "huge.jpg", kThumbImageLimit);
  EXPECT_TRUE(thumb(T / "huge.jpg").empty());
  EXPECT_TRUE(fs::exists(T / "spy.log"));
  EXPECT_EQ(count_suffix(".none"), 5u);

  // Not granted: the guard's refusal is the error.
  write_file(T / "other.png", std::string(good.begin(), good.end()));
  EXPECT_TRUE(err_text(app.call("file_thumbnail", {{"path", (T / "other.png").string()}})).starts_with("path_not_granted:"));
}

TEST_F(Thumbnails, StuckRenderersAreKilledAndRemembered) {
  const fs::path pid_file = T / "pid";
  script(T / "sleeper", "echo $$ > \"" + pid_file.string() + "\"; exec sleep 60");
  state().tools.renderer = (T / "sleeper").string();
  state().tools.time_limit = std::chrono::milliseconds(700);
  auto png = encode_png_rgba(1, 1, Bytes(4, 0xff));
  ASSERT_TRUE(png);
  write_file(T / "a.png", std::string(png->begin(), png->end()));
  grant(T / "a.png");
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(thumb(T / "a.png").empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  std::ifstream in(pid_file);
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(::kill(pid, 0), 0) << "the stuck renderer still runs";
  EXPECT_EQ(state().renders_in_flight.load(), 0u);
  EXPECT_EQ(count_suffix(".none"), 1u);
  // The marker answers at once, without the renderer.
  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(thumb(T / "a.png").empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

TEST_F(Thumbnails, CacheUsageAndClear) {
  auto usage = [&](const char* cmd) { return zelk::testing::ok_value(app.call(cmd)); };
  EXPECT_EQ(usage("thumb_cache_usage"), (json{{"bytes", 0}, {"count", 0}}));
  EXPECT_FALSE(fs::exists(cache));
  fs::create_directories(cache / ".tmp-scratch/inner");
  fs::create_directories(cache / "kept");
  write_file(cache / "a.png", "12345");
  write_file(cache / ".tmp-k-1.png", "123");
  write_file(cache / "UPPER.PNG", "1234567");
  write_file(cache / "k.none", "");
  write_file(cache / "other.txt", "x");
  fs::create_symlink(cache / "a.png", cache / "link.png");
  const json before = {{"bytes", 8}, {"count", 2}};
  EXPECT_EQ(usage("thumb_cache_usage"), before);
  EXPECT_EQ(usage("thumb_cache_clear"), before);
  EXPECT_EQ(cache_files(), std::vector<std::string>{"kept"});
  EXPECT_EQ(usage("thumb_cache_usage"), (json{{"bytes", 0}, {"count", 0}}));
}

// Requests wait in the render queue, not on command threads: with more
// requests than the command pool has threads, all stuck behind renderers
// that wait for a gate, another command still answers; three renderers run
// at a time; once the gate opens every request is answered.
TEST_F(Thumbnails, WaitingRequestsHoldNoCommandThread) {
  const fs::path gate = T / "gate", log = T / "started.log";
  script(T / "gated", "echo x >> \"" + log.string() + "\"; while [ ! -e \"" + gate.string() + "\" ]; do sleep 0.05; done; exit 3");
  state().tools.renderer = (T / "gated").string();
  state().tools.time_limit = std::chrono::seconds(60);
  auto png = encode_png_rgba(1, 1, Bytes(4, 0xff));
  ASSERT_TRUE(png);
  const unsigned requests = std::max(2u, std::thread::hardware_concurrency()) + 4;
  std::vector<fs::path> files;
  for (unsigned i = 0; i < requests; ++i) {
    files.push_back(T / ("p" + std::to_string(i) + ".png"));
    write_file(files.back(), std::string(png->begin(), png->end()));
    grant(files.back());
  }
  std::vector<std::future<Reply>> pending;
  for (const auto& f : files)
    pending.push_back(std::async(std::launch::async, [&, f] { return app.call("file_thumbnail", {{"path", f.string()}}); }));
  auto started = [&] {
    std::ifstream in(log);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  };
  for (int i = 0; i < 400 && (started() < kThumbPermits || state().renders.queued() + kThumbPermits < requests); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(started(), kThumbPermits);
  EXPECT_EQ(state().renders.queued(), requests - kThumbPermits);
  // Every request is in: the others queue without a thread of their own.
  EXPECT_TRUE(app.call("list_path_grants", json::object(), std::chrono::seconds(30)).has_value());
  EXPECT_EQ(started(), kThumbPermits);
  write_file(gate, "");
  for (auto& p : pending) {
    Reply r = p.get();
    ASSERT_TRUE(r.has_value() && r->bytes) << (r ? "not bytes" : r.error());
    EXPECT_TRUE(r->bytes->empty());
  }
  EXPECT_EQ(started(), requests);
  EXPECT_EQ(count_suffix(".none"), requests);
}

// A marker holds only under the decoders it was made with: a picture
// loader installed later (its list rewritten) brings the file back to the
// renderer; an empty marker of an older version is tried again too.
TEST_F(Thumbnails, MarkersRememberTheDecodersTheyWereMadeUnder) {
  const fs::path loaders = T / "loaders.cache", calls = T / "calls.log";
  write_file(loaders, "webp\n");
  state().tools.decoder_files = {loaders.string(), (T / "no-video-tool").string()};
  script(T / "counting", "echo x >> \"" + calls.string() + "\"; exit 3");
  state().tools.renderer = (T / "counting").string();
  write_file(T / "photo.heic", "not decodable without a loader");
  grant(T / "photo.heic");
  auto renderer_calls = [&] { return zelk::testing::read_file(calls).size() / 2; };
  EXPECT_TRUE(thumb(T / "photo.heic").empty());
  EXPECT_TRUE(thumb(T / "photo.heic").empty());
  EXPECT_EQ(renderer_calls(), 1u);
  ASSERT_EQ(count_suffix(".none"), 1u);
  // The loader list changes: one more try, and a marker for the new list.
  write_file(loaders, "webp\nheif\n");
  EXPECT_TRUE(thumb(T / "photo.heic").empty());
  EXPECT_TRUE(thumb(T / "photo.heic").empty());
  EXPECT_EQ(renderer_calls(), 2u);
  // An empty marker (as earlier versions wrote) holds nothing.
  for (const auto& f : cache_files())
    if (f.ends_with(".none")) write_file(cache / f, "");
  EXPECT_TRUE(thumb(T / "photo.heic").empty());
  EXPECT_EQ(renderer_calls(), 3u);
  // A rendering that succeeds (same file time, so the same key) replaces
  // the marker with the picture.
  state().tools.renderer.clear();
  run_tool(kConvert, {"-size", "20x10", "xc:blue", (T / "real.png").string()});
  const auto when = fs::last_write_time(T / "photo.heic");
  fs::copy_file(T / "real.png", T / "photo.heic", fs::copy_options::overwrite_existing);
  fs::last_write_time(T / "photo.heic", when);
  write_file(loaders, "webp\nheif\npng\n");
  auto info = png_info(thumb(T / "photo.heic"));
  EXPECT_EQ(std::tie(info.width, info.height), std::make_tuple(20u, 10u));
  EXPECT_EQ(count_suffix(".none"), 0u);
  EXPECT_EQ(count_suffix(".png"), 1u);
}
