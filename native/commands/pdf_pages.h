// PDF pages for the files preview: one page of a granted file, or of its
// copy in the vault, drawn by our own helper (zelk-pdf-page: the PDF library
// in a child process under resource limits, killed after 20 s) and made a
// PNG here, with the page's words and their boxes, so that the page can lay
// a selectable text layer over the picture. The helper reads the file as its
// standard input, the very descriptor the guard checked; the page's policy
// needs nothing new (the picture is an image), and the library's memory is
// the child's, given back when it ends.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/command.h"

namespace zelk {

inline constexpr std::uint32_t kPdfPageMinWidth = 64;
inline constexpr std::uint32_t kPdfPageMaxWidth = 2048;
inline constexpr std::size_t kPdfPageMaxPng = 16777216;
inline constexpr std::size_t kPdfPageMaxInfo = 8388608;  // the words' JSON
inline constexpr std::chrono::milliseconds kPdfPageTimeLimit{20000};

// Error texts the page tells apart.
inline constexpr std::string_view kPdfUnreadable = "pdf_unreadable";
inline constexpr std::string_view kPdfLocked = "pdf_locked";
inline constexpr std::string_view kPdfNoSuchPage = "pdf_page_out_of_range";

struct PdfPageTools {
  std::string renderer;  // empty: zelk-pdf-page beside this program
  std::chrono::milliseconds time_limit{kPdfPageTimeLimit};
};

struct PdfPage {
  json info;  // pages, width and height (points), words ([x, y, w, h, text], fractions of the page)
  std::vector<std::uint8_t> png;
};

// The helper's output: a 4-byte length, the JSON, then the bitmap (an 8-byte
// head and premultiplied BGRA pixels); none when it is malformed.
std::optional<PdfPage> parse_pdf_page_output(const std::vector<std::uint8_t>& out);

// Page `page` (from 0) of the PDF open as `fd`, `width` pixels wide (clamped
// to 64..2048). Fails with kPdfUnreadable, kPdfLocked, kPdfNoSuchPage or
// "pdf_failed:" and the reason (a time-out, the helper missing).
Result<PdfPage> render_pdf_page(int fd, std::uint32_t page, std::uint32_t width, const PdfPageTools& tools = {});

}  // namespace zelk
