/*
 * Turns a file into a PNG thumbnail by running a helper program on it, and keeps the results in a
 * cache folder. A request passes the path guard, waits in a render queue, and then looks for a
 * cached PNG, then for a marker of an earlier failure, before a render is started. The renderer's
 * raw pixels are parsed, converted to straight RGBA and encoded with libpng in memory. Success
 * leaves a PNG under a key made of path, modification time and size; failure leaves a marker tied
 * to the decoders present. Two further commands measure and empty that folder.
 */
#include "commands/thumbnails.h"
#include "base/ascii.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <fstream>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/log.h"
#include "commands/common/module.h"
#include "commands/grants.h"
#include "framework/app.h"
#include "platform/linux/child_run.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "desktop_lib::commands::thumbnails";

struct KindRow {
  std::string_view ext;
  ThumbKind kind;
};
// Extensions stand here in lower case and without the dot, because thumb_kind lower-cases the
// name's extension and compares for equality; a row in upper case would not match.
constexpr KindRow kKinds[] = {
    {"jpg", ThumbKind::Image},     {"jpeg", ThumbKind::Image},    {"jfif", ThumbKind::Image},
    {"png", ThumbKind::Image},     {"gif", ThumbKind::Image},     {"bmp", ThumbKind::Image},
    {"tif", ThumbKind::Image},     {"tiff", ThumbKind::Image},    {"ico", ThumbKind::Image},
    {"webp", ThumbKind::Image},    {"heic", ThumbKind::Image},    {"heif", ThumbKind::Image},
    {"avif", ThumbKind::Image},    {"pdf", ThumbKind::Document},  {"doc", ThumbKind::Document},
    {"docx", ThumbKind::Document}, {"xls", ThumbKind::Document},  {"xlsx", ThumbKind::Document},
    {"ppt", ThumbKind::Document},  {"pptx", ThumbKind::Document}, {"odt", ThumbKind::Document},
    {"ods", ThumbKind::Document},  {"odp", ThumbKind::Document},  {"rtf", ThumbKind::Document},
    {"key", ThumbKind::Document},  {"pages", ThumbKind::Document}, {"numbers", ThumbKind::Document},
    {"epub", ThumbKind::Document}, {"mp4", ThumbKind::Video},     {"m4v", ThumbKind::Video},
    {"mov", ThumbKind::Video},     {"avi", ThumbKind::Video},     {"mkv", ThumbKind::Video},
    {"3gp", ThumbKind::Video},     {"webm", ThumbKind::Video},
};

// Documents share the image limit; video has its own.
std::uint64_t kind_limit(ThumbKind k) { return k == ThumbKind::Video ? kThumbVideoLimit : kThumbImageLimit; }

std::string renderer_path(const ThumbnailTools& tools) {
  return tools.renderer.empty() ? linux_fs::helper_program_path("zelk-thumbnail") : tools.renderer;
}

// Busy stands apart from Failed because it says nothing about the file: make_thumbnail leaves no
// marker for it, so a later request tries again.
enum class RenderOutcome { Bitmap, Failed, Timeout, Busy };

struct Rendering {
  RenderOutcome outcome;
  ThumbBitmap bitmap;
};

// One renderer run, counted against the renders in flight. The child is
// killed with its process group when the time limit passes, so a stuck
// decoder never outlives its request.
Rendering render(ThumbnailState& state, const std::string& path, std::uint32_t size) {
  // fetch_add returns the count before this call. With a limit of 4, callers that see 0 to 3 go
  // on, while one that sees 4 takes its increment back and leaves.
  if (state.renders_in_flight.fetch_add(1) >= kThumbMaxRenders) {
    state.renders_in_flight.fetch_sub(1);
    return {RenderOutcome::Busy, {}};
  }
  linux_fs::ChildRunOptions o;
  // The largest bitmap accepted: 8 header bytes, then 4 bytes for each pixel of a square with the
  // maximum side.
  o.out_cap = 8 + std::size_t{kThumbMaxSide} * kThumbMaxSide * 4;
  o.err_keep = 4096;
  o.time_limit = state.tools.time_limit;
  auto result = linux_fs::run_child(renderer_path(state.tools), {path, std::to_string(size)}, o);
  state.renders_in_flight.fetch_sub(1);
  // A missing renderer is reported as Busy, not Failed, so files asked for meanwhile get no
  // failure marker and work once the program is there.
  if (std::holds_alternative<linux_fs::ChildMissing>(result)) return {RenderOutcome::Busy, {}};
  if (auto* f = std::get_if<linux_fs::ChildFailed>(&result))
    return {f->text == "timeout" ? RenderOutcome::Timeout : RenderOutcome::Failed, {}};
  auto* out = std::get_if<linux_fs::ChildOutput>(&result);
  if (!out || !out->success) return {RenderOutcome::Failed, {}};
  auto bitmap = parse_renderer_output(out->out);
  if (!bitmap) return {RenderOutcome::Failed, {}};
  return {RenderOutcome::Bitmap, std::move(*bitmap)};
}

// Gives nullopt when the file cannot be opened or a read fails. An empty file gives an empty
// vector, which the caller has to tell apart itself.
std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// A marker holds the decoder fingerprint it was made under; one made under
// other decoders (or an empty one of an older version) no longer holds.
void write_marker(const fs::path& p, const std::string& fingerprint) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << fingerprint;
}

bool marker_holds(const fs::path& p, const std::string& fingerprint) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  // Room for one byte more than the fingerprint, so a longer file that merely begins with it is
  // noticed. For 64 characters, up to 65 bytes are read, and 65 bytes do not compare equal.
  std::string text(fingerprint.size() + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text == fingerprint;
}

// Writes under a temporary name in the same folder and then renames, so a reader of the final name
// does not meet a half-written PNG. The number `n` keeps simultaneous renders of one key from
// sharing a temporary file. Errors are not reported, as the caller already holds the bytes.
void cache_png(const fs::path& dir, const std::string& key, std::uint64_t n, const std::vector<std::uint8_t>& png) {
  fs::path tmp = dir / (".tmp-" + key + "-" + std::to_string(n) + ".png");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closing flushes what is still buffered, so a write error such as a full disk can show in the
    // check that follows.
    out.close();
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(tmp, dir / (key + ".png"), ec);
  if (ec) fs::remove(tmp, ec);
}

// Collects libpng's output up to `max` bytes. The flag outlives the jump out of libpng and tells
// encode_png_rgba which error text to give.
struct PngSink {
  std::vector<std::uint8_t> bytes;
  std::size_t max = 0;
  bool too_large = false;
};

// The limit is tested before the bytes are added, so the vector does not grow past it. png_error
// does not return: it reaches png_quiet_error, which jumps back to the setjmp in encode_png_rgba.
void png_write_to(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->bytes.size() + length > sink->max) {
    sink->too_large = true;
    png_error(png, "too large");
  }
  sink->bytes.insert(sink->bytes.end(), data, data + length);
}

// Given instead of null, for which libpng would install its own flush that treats the io pointer
// as a stdio FILE; here that pointer is a PngSink.
void png_flush_nothing(png_structp) {}

// libpng would print its messages; the outcome is all that matters here.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet_warning(png_structp, png_const_charp) {}

}  // namespace

// Goes by what follows the last dot, ignoring ASCII case: "a.tar.JPG" is an image, and so is a
// file named just ".png". No dot, or nothing after it, gives nullopt.
std::optional<ThumbKind> thumb_kind(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || !encoding::validate_utf8(ext)) return std::nullopt;
  const std::string lower = ascii_lower(ext);
  for (const auto& row : kKinds)
    if (row.ext == lower) return row.kind;
  return std::nullopt;
}

std::uint32_t clamp_thumb_size(std::uint32_t size) { return std::clamp(size, kThumbMinSize, kThumbMaxSize); }

// The zero bytes keep the fields apart: without them time 12 with size 3 would hash the same as
// time 1 with size 23. A changed modification time gives a new key, so an outdated PNG is no
// longer found. Pass the clamped size, so that requests beyond the limits share one entry.
std::string thumb_cache_key(std::string_view canonical, std::uint64_t mtime_ns, std::uint32_t size) {
  std::string material(canonical);
  material.push_back('\0');
  material += std::to_string(mtime_ns);
  material.push_back('\0');
  material += std::to_string(size);
  crypto::Sha256Stream h;
  h.update({reinterpret_cast<const std::uint8_t*>(material.data()), material.size()});
  return h.hex();
}

// Converts the renderer's BGRA pixels, with colours premultiplied by alpha, into the straight RGBA
// that PNG stores.
Result<std::vector<std::uint8_t>> thumb_rgba(const ThumbBitmap& b) {
  // Up to 3 stray bytes at the end are ignored: a 2x1 bitmap needs 8 bytes, so 10 are accepted and
  // 12 refused.
  const std::size_t usable = b.pixels.size() / 4 * 4;
  if (b.width == 0 || b.height == 0 || usable != std::size_t{b.width} * b.height * 4)
    return fail("bitmap size does not match its pixels");
  // If every alpha byte is zero, the channel is taken as unused and the picture made opaque;
  // otherwise it would come out fully invisible.
  bool any_alpha = false;
  for (std::size_t i = 3; i < usable; i += 4)
    if (b.pixels[i] != 0) {
      any_alpha = true;
      break;
    }
  std::vector<std::uint8_t> out(usable);
  for (std::size_t i = 0; i < usable; i += 4) {
    unsigned blue = b.pixels[i], green = b.pixels[i + 1], red = b.pixels[i + 2], alpha = b.pixels[i + 3];
    if (!any_alpha) {
      alpha = 255;
    } else if (alpha > 0 && alpha < 255) {
      // Divides alpha back out, rounding to nearest: colour 64 at alpha 128 gives (64 * 255 + 64)
      // / 128 = 128. The cap handles a colour larger than its alpha, such as 200 at alpha 100,
      // which would give 510 and wrap in a byte.
      auto straight = [alpha](unsigned c) { return std::min(255u, (c * 255 + alpha / 2) / alpha); };
      red = straight(red);
      green = straight(green);
      blue = straight(blue);
    }
    out[i] = static_cast<std::uint8_t>(red);
    out[i + 1] = static_cast<std::uint8_t>(green);
    out[i + 2] = static_cast<std::uint8_t>(blue);
    out[i + 3] = static_cast<std::uint8_t>(alpha);
  }
  return out;
}

// Expects tightly packed rows, top row first, 4 bytes per pixel. Fails on a size out of range, a
// buffer of another length, or output beyond `max_bytes`.
Result<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                  const std::vector<std::uint8_t>& rgba, std::size_t max_bytes) {
  if (width == 0 || height == 0 || width > kThumbMaxSide || height > kThumbMaxSide ||
      rgba.size() != std::size_t{width} * height * 4)
    return fail("bitmap size out of range");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &png_quiet_error, &png_quiet_warning);
  if (!png) return fail("png: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("png: out of memory");
  }
  PngSink sink;
  sink.max = max_bytes;
  // `rows` and `sink` are built before setjmp, so a jump back skips no destructor and both are
  // released normally when the function returns.
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(rgba.data() + std::size_t{y} * width * 4);
  // libpng reports errors by longjmp; nothing above owns resources that need
  // unwinding between here and png_write_end.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail(sink.too_large ? "png too large" : "png encoding failed");
  }
  png_set_write_fn(png, &sink, &png_write_to, &png_flush_nothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The move is needed because `bytes` is a member of a local; a plain return would copy it.
  return std::move(sink.bytes);
}

// Reads two little-endian 32-bit numbers, width then height, and takes the rest as pixels: bytes
// 0, 1, 0, 0 mean 256. Whether the pixel count fits the size is left to thumb_rgba.
std::optional<ThumbBitmap> parse_renderer_output(const std::vector<std::uint8_t>& out) {
  if (out.size() < 8) return std::nullopt;
  auto u32 = [&](std::size_t at) {
    // Each byte is widened before the shift; as a plain int, a top byte of 128 or more shifted by
    // 24 would not fit.
    return std::uint32_t{out[at]} | std::uint32_t{out[at + 1]} << 8 | std::uint32_t{out[at + 2]} << 16 |
           std::uint32_t{out[at + 3]} << 24;
  };
  ThumbBitmap b{u32(0), u32(4), {}};
  if (b.width < 1 || b.width > kThumbMaxSide || b.height < 1 || b.height > kThumbMaxSide) return std::nullopt;
  b.pixels.assign(out.begin() + 8, out.end());
  return b;
}

// These files stand for the decoders installed: a change to one of them changes the fingerprint
// and makes old failure markers void.
std::vector<std::string> default_decoder_files() {
  std::vector<std::string> files;
  // The renderer reads the loader list the environment names, as gdk-pixbuf does.
  const char* own = std::getenv("GDK_PIXBUF_MODULE_FILE");
  // A variable that is set but empty counts as unset.
  files.emplace_back(own && *own ? own : ZELK_PIXBUF_LOADERS_CACHE);
  files.emplace_back("/usr/bin/ffmpegthumbnailer");
  return files;
}

// Hashes each path with its size and modification time, or the word "absent", so installing,
// updating or removing a decoder each gives another value. The contents are not read, and the
// order of the list matters.
std::string decoder_fingerprint(const std::vector<std::string>& files) {
  std::string material;
  for (const auto& f : files) {
    struct stat st {};
    material += f;
    material.push_back('\0');
    if (::stat(f.c_str(), &st) == 0)
      material += std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    else
      material += "absent";
    material.push_back('\0');
  }
  crypto::Sha256Stream h;
  h.update({reinterpret_cast<const std::uint8_t*>(material.data()), material.size()});
  return h.hex();
}

// An empty result means no thumbnail, whatever the reason. The checks on name, type and size come
// before the cache lookup, so a file that fails them gets no marker.
std::vector<std::uint8_t> make_thumbnail(ThumbnailState& state, const fs::path& cache_dir,
                                         const std::string& canonical, std::uint32_t requested) {
  const std::uint32_t size = clamp_thumb_size(requested);
  if (is_executable_path(canonical)) return {};
  auto kind = thumb_kind(fs::path(canonical).filename().string());
  if (!kind) return {};
  struct stat st {};
  // stat follows links, so the type, size and time are those of the target. Folders, pipes and
  // devices stop here and do not reach the renderer.
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<std::uint64_t>(st.st_size) > kind_limit(*kind)) return {};
  // Times before 1970 are negative and all become 0 in the key.
  const std::int64_t ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  const std::string key = thumb_cache_key(canonical, ns < 0 ? 0 : static_cast<std::uint64_t>(ns), size);
  const fs::path png_path = cache_dir / (key + ".png");
  const fs::path none_path = cache_dir / (key + ".none");
  // An empty cached file counts as missing and is made again.
  if (auto cached = read_whole(png_path); cached && !cached->empty()) return std::move(*cached);
  // Worked out after the PNG lookup, so a cache hit does not need to stat the decoders.
  const std::string decoders = decoder_fingerprint(state.tools.decoder_files);
  if (marker_holds(none_path, decoders)) return {};
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return {};
  const std::uint64_t n = state.tmp_counter.fetch_add(1);

  Rendering r = render(state, canonical, size);
  if (r.outcome == RenderOutcome::Timeout)
    logging::warn(kTarget, "[thumbnails] Shell tạo ảnh thu nhỏ quá {}s — bỏ qua tệp",
                  std::chrono::duration_cast<std::chrono::seconds>(kThumbRenderLimit).count());
  // Has to come before the marker is written, or a file turned away merely because of load would
  // be remembered as one that cannot be drawn.
  if (r.outcome == RenderOutcome::Busy) return {};
  std::vector<std::uint8_t> png;
  if (r.outcome == RenderOutcome::Bitmap) {
    auto rgba = thumb_rgba(r.bitmap);
    if (rgba) {
      if (auto encoded = encode_png_rgba(r.bitmap.width, r.bitmap.height, *rgba)) png = std::move(*encoded);
    }
  }
  // A failed or timed-out render, pixels that do not fit their size and a failed encoding all end
  // here. The file is not tried again until it, the size asked for or the decoders change.
  if (png.empty()) {
    write_marker(none_path, decoders);
    return {};
  }
  // A marker may remain from other decoders; it no longer applies now that a picture exists.
  fs::remove(none_path, ec);
  cache_png(cache_dir, key, n, png);
  return png;
}

// Counts regular files ending in ".png" directly in the folder, which includes temporary ones but
// not markers. A folder that cannot be opened gives zeros.
ThumbCacheUsage measure_thumb_cache(const fs::path& folder) {
  ThumbCacheUsage u;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return u;
  for (const auto& entry : it) {
    if (entry.path().extension() != ".png") continue;
    std::error_code e;
    // is_regular_file follows links, so links need a test of their own.
    if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
    auto bytes = entry.file_size(e);
    if (e) continue;
    u.bytes += bytes;
    ++u.count;
  }
  return u;
}

// Returns the usage measured before the removal, not a tally of what was deleted. Failure markers
// go too, so files that failed earlier get another try.
ThumbCacheUsage clear_thumb_cache(const fs::path& folder) {
  const ThumbCacheUsage before = measure_thumb_cache(folder);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return before;
  // The names are gathered first, because it is unspecified whether a directory iterator notices
  // entries removed during the walk.
  std::vector<fs::path> entries;
  for (const auto& entry : it) entries.push_back(entry.path());
  for (const auto& p : entries) {
    std::error_code e;
    // Looks at the entry itself, so a link to a folder is removed as a link and its target stays.
    auto status = fs::symlink_status(p, e);
    if (e) continue;
    if (fs::is_directory(status)) {
      // Folders without the temporary prefix are left in place.
      if (p.filename().string().starts_with(".tmp-")) fs::remove_all(p, e);
      continue;
    }
    fs::remove(p, e);
  }
  return before;
}

namespace {

Result<fs::path> thumbs_cache_dir(const App& app) {
  // With an empty base the result would be the relative path "thumbs", under whatever the working
  // directory is.
  if (app.paths().cache_dir.empty()) return fail("could not name the application cache folder");
  return app.paths().cache_dir / "thumbs";
}

Result<std::shared_ptr<ThumbnailState>> thumbnail_state(const CommandCall& c) {
  auto s = c.state<ThumbnailState>();
  if (!s) return fail(std::string("state not managed for field `state` on command `") + std::string(c.name) + "`");
  return s;
}

json usage_json(const ThumbCacheUsage& u) { return json{{"bytes", u.bytes}, {"count", u.count}}; }

// The guard and the cache folder in the command's task; then the request
// joins the render queue and the task ends: a render worker answers it.
Reply cmd_file_thumbnail(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(size, c.opt<std::uint32_t>("size"));
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(canonical, guard_granted_path(**pool, *path));
  ZELK_TRY(dir, thumbs_cache_dir(c.app));
  ZELK_TRY(state, thumbnail_state(c));
  ThumbnailState* s = state->get();
  // The job holds a plain pointer because its queue is a member of that same state; a shared_ptr
  // in the job would let the state keep itself alive.
  s->renders.spawn([s, dir = std::move(*dir), canonical = std::move(*canonical), wanted = size->value_or(kThumbDefaultSize),
                    responder = c.defer(), name = c.name] {
    responder.answer_with(run_command_body(name, [&]() -> Reply { return Answer::binary(make_thumbnail(*s, dir, canonical, wanted)); }));
  });
  // Not the thumbnail: the responder taken by c.defer() delivers that later from the worker.
  return Answer{};
}

Reply cmd_thumb_cache_usage(CommandCall& c) {
  ZELK_TRY(dir, thumbs_cache_dir(c.app));
  // The folder is walked through the blocking runner; the lambda borrows `dir` from this frame, so
  // it must finish before the command returns.
  return c.app.blocking().run([&]() -> Reply { return Answer(usage_json(measure_thumb_cache(*dir))); });
}

Reply cmd_thumb_cache_clear(CommandCall& c) {
  ZELK_TRY(dir, thumbs_cache_dir(c.app));
  return c.app.blocking().run([&]() -> Reply { return Answer(usage_json(clear_thumb_cache(*dir))); });
}

}  // namespace

// The thumbnails module: the three commands and their shared state (the
// render queue and its workers, the renderings in flight, the renderer's path).
const Module& thumbnails_module() {
  // Built on the first call and shared afterwards. The state registered in the callback is the one
  // thumbnail_state looks up; without it file_thumbnail would fail.
  static const Module module{"thumbnails",
                             {
                                 {"file_thumbnail", RunMode::Task, cmd_file_thumbnail},
                                 {"thumb_cache_usage", RunMode::Task, cmd_thumb_cache_usage},
                                 {"thumb_cache_clear", RunMode::Task, cmd_thumb_cache_clear},
                             },
                             [](AppBuilder& b, const AppContext&) { b.manage(std::make_shared<ThumbnailState>()); },
                             {}};
  return module;
}

}  // namespace zelk
