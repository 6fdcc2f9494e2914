/*
 * Reads an image the user has dropped on the window and answers its bytes. The path is made
 * canonical and opened once, and the checks that follow use that path and descriptor: extension,
 * recent drop, sensitive folder, file type, size and finally the signature in the content. No row
 * of path_grants is needed, because the drop itself stands in for the grant. The order matters,
 * since consulting the drop list uses the entry up.
 */
#include "commands/image_drop.h"
#include "commands/common/module.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include "commands/files_drop.h"
#include "commands/grants.h"
#include "commands/common/mime_types.h"
#include "commands/native_files.h"
#include "commands/common/path_parts.h"
#include "platform/linux/fs_open.h"

namespace zelk {

namespace {

constexpr std::string_view kImageExtensions[] = {"jpg", "jpeg", "jfif", "png", "gif", "webp", "bmp", "avif"};

// The length is tested before the compare, so a short buffer answers false and is not read past
// its end.
bool starts(std::span<const std::uint8_t> b, std::size_t at, std::string_view text) {
  return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

// Gives the reader a fixed text for the size limit, which read_dropped_image_bytes compares to
// tell this case from other read errors.
std::string too_large(std::uint64_t) { return "too_large"; }

}  // namespace

bool has_image_signature(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  auto bytes_start = [&](std::span<const std::uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
  };
  if (bytes_start(kPng) || bytes_start(kJpeg)) return true;
  if (b.size() >= 6 && (starts(b, 0, "GIF87a") || starts(b, 0, "GIF89a"))) return true;
  // Bytes 4 to 7 of a RIFF file hold its size and vary, so they are skipped.
  if (b.size() >= 12 && starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return true;
  if (b.size() >= 14 && starts(b, 0, "BM")) return true;
  // An AVIF file starts with a box whose first four bytes are its length; the type follows at 4
  // and the brand at 8.
  return b.size() >= 12 && starts(b, 4, "ftyp") && (starts(b, 8, "avif") || starts(b, 8, "avis"));
}

Result<std::vector<std::uint8_t>> read_dropped_image_bytes(DropAllowlist& list, std::string_view path,
                                                           std::chrono::steady_clock::time_point now,
                                                           std::span<const std::string> own_dirs) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return fail("not_dropped");
  auto opened = linux_fs::open_canonical(std::string(path));
  if (!opened) return fail("not_dropped");
  // Judged by name before the drop is consulted, so a drop of another kind stays usable.
  auto ext = path_extension(opened->path);
  // A missing extension becomes an empty text, which is not in the table and so ends as
  // "not_image".
  const std::string lower = ext ? unicode_lower(*ext) : std::string();
  if (std::find(std::begin(kImageExtensions), std::end(kImageExtensions), lower) == std::end(kImageExtensions))
    return fail("not_image");
  // The drop is looked up by the canonical path, so the list has to hold that form as well.
  if (!take_recent_drop(list, opened->path, now)) return fail("not_dropped");
  if (is_sensitive_path(opened->path, own_dirs)) return fail("denied");
  auto st = linux_fs::stat_fd(opened->fd.get());
  if (!st || !S_ISREG(st->st_mode)) return fail("not_file");
  // Read through the descriptor that was checked, never the name again.
  auto bytes = read_opened_file(*opened, {kDroppedImageMax, true, too_large});
  if (!bytes) return fail(bytes.error() == "too_large" ? "too_large" : "io");
  // The extension is only a claim; a text file renamed to .png is stopped here.
  if (!has_image_signature(*bytes)) return fail("not_image");
  return bytes;
}

namespace {

Reply cmd_read_dropped_image(CommandCall& c) {
  // The time is taken before the work is queued, so waiting for a blocking thread doesn't age the
  // drop.
  const auto now = std::chrono::steady_clock::now();
  ZELK_TRY(path, c.arg<std::string>("path"));
  auto list = c.state<DropAllowlist>();
  if (!list) return fail("not_dropped");
  std::vector<std::string> own;
  // Without a pool the list stays empty, and is_sensitive_path still applies its own table.
  if (auto pool = c.state<DbPool>()) own = own_dirs_of(*pool);
  // The lambda refers to locals of this function, which works because run hands back the finished
  // reply before they go away.
  return c.app.blocking().run([&]() -> Reply {
    ZELK_TRY(bytes, read_dropped_image_bytes(*list, *path, now, own));
    return Answer::binary(std::move(*bytes));
  });
}

}  // namespace

const Module& image_drop_module() {
  static const Module module{
      "image_drop",
      {
        {"read_dropped_image", RunMode::Task, cmd_read_dropped_image},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
