// Renders one page of a PDF for the preview, as a child process of the PDF
// page command: the PDF library reads the user's file only in this process,
// under memory, processor-time and file-size limits (the parent kills it
// after 20 s). The file is standard input, a descriptor the parent opened
// after the path guard; nothing is opened by name.
//
//   zelk-pdf-page PAGE WIDTH
// PAGE counts from 0; WIDTH is the wanted width in pixels (the height
// follows the page, neither side above 4096). Exit 0 with: a 4-byte
// little-endian length and that many bytes of JSON {"pages", "width",
// "height" (the page in points), "words": [[x, y, w, h, text], ...]} (each
// word's box as fractions of the page, its text with the space or line
// break that follows it), then an 8-byte head (width, height: little-endian
// 32-bit) and the pixels, 4 bytes each in the order blue, green, red, alpha,
// premultiplied, rows top to bottom. Exit 4 when the file is no readable
// PDF, 5 when it is locked by a password, 6 when the page does not exist,
// 2 on bad arguments.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "child_process.h"

namespace {

constexpr int kUnreadable = 4;
constexpr int kLocked = 5;
constexpr int kNoSuchPage = 6;
constexpr int kMaxSide = 4096;
constexpr std::size_t kMaxWords = 20000;

void quiet(const std::string&, void*) {}

double rounded(double v) { return std::round(v * 10000.0) / 10000.0; }

bool parse_number(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return end && *end == '\0' && end != text && out >= low && out <= high;
}

// The page's words as boxes in fractions of the page, top-left origin, each
// with what follows it: a space, a line break when the next word starts
// lower down, or nothing.
nlohmann::json page_words(const poppler::page& page, double width_pt, double height_pt) {
  nlohmann::json words = nlohmann::json::array();
  std::vector<poppler::text_box> boxes = page.text_list();
  for (std::size_t i = 0; i < boxes.size() && words.size() < kMaxWords; ++i) {
    const poppler::rectf b = boxes[i].bbox();
    const poppler::byte_array utf8 = boxes[i].text().to_utf8();
    std::string text(utf8.begin(), utf8.end());
    if (text.empty()) continue;
    if (i + 1 < boxes.size()) {
      const poppler::rectf next = boxes[i + 1].bbox();
      if (next.top() >= b.bottom() - b.height() * 0.25)
        text += '\n';
      else if (boxes[i].has_space_after())
        text += ' ';
    }
    words.push_back({rounded(b.left() / width_pt), rounded(b.top() / height_pt), rounded(b.width() / width_pt),
                     rounded(b.height() / height_pt), std::move(text)});
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  long page_index = 0, width = 0;
  if (argc != 3 || !parse_number(argv[1], 0, 1000000, page_index) || !parse_number(argv[2], 16, kMaxSide, width)) {
    std::fputs("usage: zelk-pdf-page PAGE WIDTH\n", stderr);
    return 2;
  }
  zelk::tools::limit_self(2ull << 30, 20);
  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file("/proc/self/fd/0"));
  if (!doc) return kUnreadable;
  if (doc->is_locked() && doc->unlock("", "")) return kLocked;
  const int pages = doc->pages();
  // A file the library could only repair into nothing is no readable PDF.
  if (pages < 1) return kUnreadable;
  if (page_index >= pages) return kNoSuchPage;
  std::unique_ptr<poppler::page> page(doc->create_page(static_cast<int>(page_index)));
  if (!page) return kUnreadable;
  const poppler::rectf box = page->page_rect();
  const double w_pt = box.width(), h_pt = box.height();
  if (!(w_pt > 0) || !(h_pt > 0)) return kUnreadable;
  // The wanted width, unless the height would pass the largest side.
  double dpi = 72.0 * static_cast<double>(width) / w_pt;
  dpi = std::min(dpi, 72.0 * kMaxSide / h_pt);

  poppler::page_renderer r;
  r.set_render_hint(poppler::page_renderer::antialiasing, true);
  r.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  r.set_image_format(poppler::image::format_argb32);
  poppler::image img = r.render_page(page.get(), dpi, dpi);
  if (!img.is_valid() || img.width() <= 0 || img.height() <= 0 || img.width() > kMaxSide || img.height() > kMaxSide)
    return kUnreadable;

  const std::string head = nlohmann::json{{"pages", pages}, {"width", rounded(w_pt)}, {"height", rounded(h_pt)},
                                          {"words", page_words(*page, w_pt, h_pt)}}
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::uint8_t len[4], size[8];
  const auto iw = static_cast<std::uint32_t>(img.width()), ih = static_cast<std::uint32_t>(img.height());
  for (int i = 0; i < 4; ++i) {
    len[i] = static_cast<std::uint8_t>(head.size() >> (8 * i));
    size[i] = static_cast<std::uint8_t>(iw >> (8 * i));
    size[4 + i] = static_cast<std::uint8_t>(ih >> (8 * i));
  }
  if (!zelk::tools::write_all(len, 4) || !zelk::tools::write_all(head.data(), head.size()) ||
      !zelk::tools::write_all(size, 8))
    return 1;
  // ARGB32 in native (little-endian) order is blue, green, red, alpha in memory.
  for (std::uint32_t y = 0; y < ih; ++y)
    if (!zelk::tools::write_all(img.const_data() + std::size_t{y} * img.bytes_per_row(), std::size_t{iw} * 4)) return 1;
  return 0;
}
