/*
 * Draws one page of a PDF by running a helper process and turns its output into JSON with a base64
 * PNG. A command call is resolved to an open descriptor, from a granted path or a vault hash, and
 * render_pdf_page lends that descriptor to the helper as standard input. parse_pdf_page_output
 * then splits the helper's bytes into information and bitmap and encodes the picture. The
 * descriptor has to stay open until the helper ends, and a fault on the way becomes a short error
 * text.
 */
#include "commands/pdf_pages.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/encoding.h"
#include "commands/common/module.h"
#include "commands/files_vault.h"
#include "commands/grants.h"
#include "commands/native_files.h"
#include "commands/thumbnails.h"
#include "platform/linux/child_run.h"

namespace zelk {

namespace {

// The helper's exit codes for the faults of the file itself.
constexpr int kExitUnreadable = 4;
constexpr int kExitLocked = 5;
constexpr int kExitNoSuchPage = 6;

// Least significant byte first: the bytes 10 01 00 00 (hex) give 272. The caller must make sure
// that four bytes are there from `at` on, as nothing is checked here.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

}  // namespace

std::optional<PdfPage> parse_pdf_page_output(const std::vector<std::uint8_t>& out) {
  if (out.size() < 4) return std::nullopt;
  const std::size_t info_len = le32(out, 0);
  // The cap is tested first, so adding 4 cannot overflow. With a length of 272 the JSON is bytes 4
  // to 275 and the bitmap starts at 276; fewer than 276 bytes in all means a cut-off output.
  if (info_len > kPdfPageMaxInfo || out.size() < 4 + info_len) return std::nullopt;
  PdfPage page;
  // Parsing without exceptions leaves a discarded value on bad JSON, which is not an object and so
  // is refused on the next line.
  page.info = json::parse(out.begin() + 4, out.begin() + 4 + static_cast<std::ptrdiff_t>(info_len), nullptr, false);
  if (!page.info.is_object() || !page.info.contains("pages") || !page.info.contains("words")) return std::nullopt;
  auto bitmap = parse_renderer_output(std::vector<std::uint8_t>(out.begin() + 4 + static_cast<std::ptrdiff_t>(info_len), out.end()));
  if (!bitmap) return std::nullopt;
  auto rgba = thumb_rgba(*bitmap);
  if (!rgba) return std::nullopt;
  auto png = encode_png_rgba(bitmap->width, bitmap->height, *rgba, kPdfPageMaxPng);
  if (!png) return std::nullopt;
  page.png = std::move(*png);
  return page;
}

Result<PdfPage> render_pdf_page(int fd, std::uint32_t page, std::uint32_t width, const PdfPageTools& tools) {
  linux_fs::ChildRunOptions o;
  // The largest output that can be well formed: the length, the JSON at its cap, the bitmap head
  // and four bytes for each pixel of the largest square.
  o.out_cap = 4 + kPdfPageMaxInfo + 8 + std::size_t{kThumbMaxSide} * kThumbMaxSide * 4;
  o.err_keep = 4096;
  o.time_limit = tools.time_limit;
  o.stdin_fd = fd;
  const std::string program = tools.renderer.empty() ? linux_fs::helper_program_path("zelk-pdf-page") : tools.renderer;
  const std::uint32_t w = std::clamp(width, kPdfPageMinWidth, kPdfPageMaxWidth);
  auto r = linux_fs::run_child(program, {std::to_string(page), std::to_string(w)}, o);
  if (std::holds_alternative<linux_fs::ChildMissing>(r)) return fail("pdf_failed:the page renderer is missing");
  if (std::holds_alternative<linux_fs::ChildTooLarge>(r)) return fail("pdf_failed:the page is too large");
  if (auto* f = std::get_if<linux_fs::ChildFailed>(&r)) return fail("pdf_failed:" + f->text);
  auto& out = std::get<linux_fs::ChildOutput>(r);
  switch (out.exit_code) {
    case 0: break;
    case kExitLocked: return fail(std::string(kPdfLocked));
    case kExitNoSuchPage: return fail(std::string(kPdfNoSuchPage));
    // A crash or a limit reached while reading is the file's fault as well.
    default: return fail(std::string(kPdfUnreadable));
  }
  auto parsed = parse_pdf_page_output(out.out);
  if (!parsed) return fail(std::string(kPdfUnreadable));
  return std::move(*parsed);
}

namespace {

// The file to draw: a granted path (through the descriptor the guard
// checked) or a vault blob by its hash.
Result<linux_fs::UniqueFd> pdf_source(CommandCall& c) {
  ZELK_TRY(path, c.opt<std::string>("path"));
  ZELK_TRY(hash, c.opt<std::string>("hash"));
  if (!*path && !*hash) return fail(missing_key_error(c.name, "path"));
  if (*path && *hash) return fail(invalid_args_error(c.name, "hash", "a path or a hash, not both"));
  if (*path) {
    ZELK_TRY(pool, command_pool(c));
    ZELK_TRY(opened, guard_open_granted(**pool, **path));
    return open_regular_for_reading(*opened);
  }
  ZELK_TRY(vault, vault_dir(c.app));
  ZELK_TRY(blob, vault_blob_path(*vault, **hash));
  // O_NOFOLLOW refuses a blob that is a link, and the type is read from the open descriptor, so
  // what is checked is what the helper reads. Each failure here gives the same text.
  linux_fs::UniqueFd fd(::open(blob->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("vault_missing");
  return fd;
}

// {"pages", "width", "height", "words", "image"}: the PNG as base64.
Reply cmd_pdf_render_page(CommandCall& c) {
  ZELK_TRY(page, c.arg<std::uint32_t>("page"));
  ZELK_TRY(width, c.arg<std::uint32_t>("width"));
  ZELK_TRY(fd, pdf_source(c));
  ZELK_TRY(rendered, render_pdf_page(fd->get(), *page, *width));
  json out = std::move(rendered->info);
  out["image"] = encoding::base64_encode(rendered->png);
  return Answer(std::move(out));
}

}  // namespace

// The PDF page module: one command, run on the blocking pool (the helper's
// run is its whole work).
const Module& pdf_pages_module() {
  static const Module module{"pdf_pages", {{"pdf_render_page", RunMode::Blocking, cmd_pdf_render_page}}, nullptr, {}};
  return module;
}

}  // namespace zelk
