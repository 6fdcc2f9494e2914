// The frames of the PDF text child's answers: one kind byte and a 32-bit
// little-endian payload length, then the payload. The parent sends one byte
// per page it wants; the child answers Opened, Locked or Failed once, then
// Page, PageFailed or NoMorePages per request.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::files_content::pdf_frames {

enum class Kind : char {
  Opened = 'O',       // parsed and readable; pages may be asked for
  Locked = 'L',       // encrypted, and the empty password does not open it
  Failed = 'E',       // unreadable or no PDF; the payload says why
  Page = 'P',         // one page's text, UTF-8
  PageFailed = 'S',   // that page could not be rendered
  NoMorePages = 'D',
};

inline constexpr std::size_t kHeadSize = 5;
// No page's text is read beyond this; a larger frame ends the child.
inline constexpr std::uint32_t kMaxPayload = 64u << 20;

inline std::string frame_head(Kind kind, std::size_t size) {
  const auto n = static_cast<std::uint32_t>(size);
  return {static_cast<char>(kind), static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
          static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
}

inline std::uint32_t frame_size(const char* head) {
  auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])); };
  return b(1) | (b(2) << 8) | (b(3) << 16) | (b(4) << 24);
}

}  // namespace zelk::files_content::pdf_frames
