// Thumbnails of granted files, kept in an on-disk cache ("thumbs" in the
// application cache folder): "{key}.png" after a rendering, a "{key}.none"
// marker after a failed or stuck one, so neither is tried again until the
// file changes. The key is the SHA-256 of the canonical path, the
// modification time in nanoseconds and the clamped size. A marker holds the
// fingerprint of the decoders installed when it was made (the picture
// loaders' list and the video frame tool): once a decoder is added, the file
// is tried again.
//
// The program decodes nothing itself: our own renderer (zelk-thumbnail) runs
// as a child process under resource limits and is killed after 10 s. It
// answers a premultiplied BGRA bitmap, which is made straight-alpha RGBA and
// written as a PNG without ancillary chunks (at most 4 MiB, at most 4096
// pixels a side). Requests wait in a queue of their own, in the order they
// arrived, and three render workers of their own take them: a waiting
// request holds no thread of the command pool, so other commands go on
// while many thumbnails are asked for. At most six renderers run at once.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/command.h"
#include "framework/executors.h"

namespace zelk {

inline constexpr std::uint32_t kThumbDefaultSize = 256;
inline constexpr std::uint32_t kThumbMinSize = 32;
inline constexpr std::uint32_t kThumbMaxSize = 512;
inline constexpr std::uint32_t kThumbMaxSide = 4096;
inline constexpr std::size_t kThumbMaxPng = 4194304;
inline constexpr unsigned kThumbPermits = 3;
inline constexpr unsigned kThumbMaxRenders = 6;
inline constexpr std::chrono::seconds kThumbRenderLimit{10};
inline constexpr std::uint64_t kThumbImageLimit = 209715200;   // images and documents
inline constexpr std::uint64_t kThumbVideoLimit = 4294967296;  // videos

// What a renderer hands back: rows top to bottom, 4 bytes a pixel in the
// order blue, green, red, alpha, colours premultiplied by alpha.
struct ThumbBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct ThumbCacheUsage {
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  bool operator==(const ThumbCacheUsage&) const = default;
};

enum class ThumbKind { Image, Document, Video };

// The kind of a file by the extension after its last dot (ASCII case
// folded); none for other, missing or non-UTF-8 extensions.
std::optional<ThumbKind> thumb_kind(std::string_view file_name);
std::uint32_t clamp_thumb_size(std::uint32_t size);
std::string thumb_cache_key(std::string_view canonical_path, std::uint64_t mtime_ns, std::uint32_t size);

// Straight-alpha RGBA from the renderer's bitmap (an all-transparent bitmap
// becomes opaque); fails when the size and the pixels disagree.
Result<std::vector<std::uint8_t>> thumb_rgba(const ThumbBitmap& bitmap);
// RGBA8 PNG, not interlaced, no ancillary chunk, of at most `max_bytes`.
Result<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                  const std::vector<std::uint8_t>& rgba,
                                                  std::size_t max_bytes = kThumbMaxPng);

// The renderer's output: an 8-byte head (width, height, little-endian 32-bit)
// then the pixels; none when it is malformed.
std::optional<ThumbBitmap> parse_renderer_output(const std::vector<std::uint8_t>& out);

// The files whose state names the installed decoders: the picture
// loaders' cache (rewritten whenever a loader is installed or removed) and
// the video frame tool.
std::vector<std::string> default_decoder_files();
// A fingerprint of the files' presence, sizes and modification times.
std::string decoder_fingerprint(const std::vector<std::string>& files);

// The renderer, its time limit and the decoder files; tests put stand-ins here.
struct ThumbnailTools {
  std::string renderer;  // empty: zelk-thumbnail beside this program
  std::chrono::milliseconds time_limit{kThumbRenderLimit};
  std::vector<std::string> decoder_files = default_decoder_files();
};

// Process-wide, registered at start-up. The render workers come last, so
// they stop (queued requests dropped, running ones finished) before the rest
// of the state goes.
struct ThumbnailState {
  std::atomic<unsigned> renders_in_flight{0};
  std::atomic<std::uint64_t> tmp_counter{0};
  ThumbnailTools tools;
  BlockingPool renders{kThumbPermits, std::chrono::seconds(10), "thumb-render"};

  ThumbnailState() = default;
  ThumbnailState(const ThumbnailState&) = delete;
  ThumbnailState& operator=(const ThumbnailState&) = delete;
  ~ThumbnailState() { renders.drop_queued(); }
};

// The whole decision: executable, kind, metadata and limit, cache, marker,
// rendering, conversion, caching. Empty bytes: no thumbnail.
std::vector<std::uint8_t> make_thumbnail(ThumbnailState& state, const std::filesystem::path& cache_dir,
                                         const std::string& canonical_path, std::uint32_t size);
ThumbCacheUsage measure_thumb_cache(const std::filesystem::path& folder);
ThumbCacheUsage clear_thumb_cache(const std::filesystem::path& folder);

}  // namespace zelk
