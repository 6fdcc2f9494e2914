// Thumbnails of granted files, kept in an on-disk cache ("thumbs" in the
// application cache folder): "{key}.png" after a rendering, an empty
// "{key}.none" after a failed or stuck one, so neither is tried again until
// the file changes. The key is the SHA-256 of the canonical path, the
// modification time in nanoseconds and the clamped size.
//
// The program decodes nothing itself: our own renderer (zelk-thumbnail) runs
// as a child process under resource limits and is killed after 10 s. It
// answers a premultiplied BGRA bitmap, which is made straight-alpha RGBA and
// written as a PNG without ancillary chunks (at most 4 MiB, at most 4096
// pixels a side). Three requests run at a time, in the order they arrived;
// at most six renderers run at once.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/command.h"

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
// RGBA8 PNG, not interlaced, no ancillary chunk.
Result<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                  const std::vector<std::uint8_t>& rgba);

// The renderer's output: an 8-byte head (width, height, little-endian 32-bit)
// then the pixels; none when it is malformed.
std::optional<ThumbBitmap> parse_renderer_output(const std::vector<std::uint8_t>& out);

// The renderer and its time limit; tests put stand-ins here.
struct ThumbnailTools {
  std::string renderer;  // empty: zelk-thumbnail beside this program
  std::chrono::milliseconds time_limit{kThumbRenderLimit};
};

// Admits holders in the order in which they asked.
class FifoPermits {
 public:
  explicit FifoPermits(unsigned permits) : available_(permits) {}
  void acquire();
  void release();
  // Holders and waiters that asked and have not been admitted yet.
  std::uint64_t waiting();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned available_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t admitted_ = 0;
};

// Process-wide, registered at start-up.
struct ThumbnailState {
  FifoPermits permits{kThumbPermits};
  std::atomic<unsigned> renders_in_flight{0};
  std::atomic<std::uint64_t> tmp_counter{0};
  ThumbnailTools tools;
};

// The whole decision: executable, kind, metadata and limit, cache, marker,
// rendering, conversion, caching. Empty bytes: no thumbnail.
std::vector<std::uint8_t> make_thumbnail(ThumbnailState& state, const std::filesystem::path& cache_dir,
                                         const std::string& canonical_path, std::uint32_t size);
ThumbCacheUsage measure_thumb_cache(const std::filesystem::path& folder);
ThumbCacheUsage clear_thumb_cache(const std::filesystem::path& folder);

}  // namespace zelk
