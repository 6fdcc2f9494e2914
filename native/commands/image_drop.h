// Reading a dropped image without granting its path: the drop alone
// authorises one read within 60 s. Answers the bytes or a short code.
#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/app_states.h"
#include "framework/command.h"

namespace zelk {

inline constexpr std::uint64_t kDroppedImageMax = 26214400;  // 25 MiB, inclusive

// PNG, JPEG, GIF, WebP, BMP or AVIF by the first 12 bytes.
bool has_image_signature(std::span<const std::uint8_t> bytes);

// The command's body: "not_dropped", "not_image", "denied", "not_file",
// "too_large" or "io" on failure.
Result<std::vector<std::uint8_t>> read_dropped_image_bytes(DropAllowlist& list, std::string_view path,
                                                           std::chrono::steady_clock::time_point now,
                                                           std::span<const std::string> own_dirs = {});

}  // namespace zelk
