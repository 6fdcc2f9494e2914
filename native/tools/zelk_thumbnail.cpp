// Renders the thumbnail of one file and writes it to standard output, as a
// child process of the thumbnail commands (decoders of outside files stay
// out of the program's own process, under memory, processor-time and
// file-size limits; the parent kills it after 10 s).
//
//   zelk-thumbnail PATH SIZE
// Exit 0 with an 8-byte head (width, height: little-endian 32-bit) and the
// pixels, 4 bytes each in the order blue, green, red, alpha, colours
// premultiplied, rows top to bottom, fitted inside SIZE x SIZE. Exit 3 when
// the file has no thumbnail of its own (the caller shows the kind's icon),
// 2 on bad arguments.
//
// Images: gdk-pixbuf (its header read first: a picture over 100 million
// pixels or 65535 a side is refused before decoding). PDF: the first page
// through poppler. ODF, OOXML, EPUB and iWork (Pages, Keynote, Numbers):
// the picture the package carries (Thumbnails/thumbnail.png, the package's
// thumbnail relationship, the EPUB cover image, preview.jpg or, in older
// iWork files, QuickLook/Thumbnail.jpg). Videos: a frame through
// ffmpegthumbnailer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <pugixml.hpp>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include "child_process.h"

// Turns one file into a small picture and writes it as raw pixels for a parent process. main
// checks the size, sets the process limits and passes the path to render, which picks a decoder
// from the file's extension. Pictures from packages and frames from videos arrive as encoded bytes
// and go through decode_picture, while ordinary images go through render_image; both end in
// from_pixbuf. PDF pages are copied straight from poppler's image. A failed decoder gives an empty
// optional, so nothing reaches standard output until a complete Bitmap exists.
extern char** environ;

namespace {

constexpr int kNoThumbnail = 3;
// Both limits are needed: sides of 65535 alone would allow about 4.29 billion pixels.
constexpr std::uint64_t kMaxPixels = 100'000'000;
constexpr int kMaxSide = 65535;
// Counts encoded bytes; the decoded size is limited separately by kMaxPixels.
constexpr std::size_t kMaxEmbedded = 33'554'432;  // an embedded picture or a video frame

// Rows are packed without padding, so bgra holds exactly width * height * 4 bytes. emit sends no
// separate length, so the reader depends on this.
struct Bitmap {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;  // premultiplied
};

int emit(const Bitmap& b) {
  std::uint8_t head[8];
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first: a width of 300 (0x012C) is sent as 2C 01 00 00.
    head[i] = static_cast<std::uint8_t>(b.width >> (8 * i));
    head[4 + i] = static_cast<std::uint8_t>(b.height >> (8 * i));
  }
  return zelk::tools::write_all(head, 8) && zelk::tools::write_all(b.bgra.data(), b.bgra.size()) ? 0 : 1;
}

// The fitted size of a w x h picture inside size x size (never enlarged).
std::pair<int, int> fitted(int w, int h, int size) {
  if (w <= size && h <= size) return {w, h};
  // The longer side becomes size: 4000 x 3000 into 256 has scale 0.064 and gives 256 x 192. The
  // floor of 1 matters for thin pictures: 5000 x 3 would otherwise round to a height of 0.
  double scale = static_cast<double>(size) / std::max(w, h);
  return {std::max(1, static_cast<int>(w * scale + 0.5)), std::max(1, static_cast<int>(h * scale + 0.5))};
}

std::optional<Bitmap> from_pixbuf(GdkPixbuf* pb) {
  // The loop below reads one byte per channel in red, green, blue order, so other layouts are
  // refused. A null pixbuf ends here too.
  if (!pb || gdk_pixbuf_get_bits_per_sample(pb) != 8 || gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB)
    return std::nullopt;
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  // A row may be padded beyond w * channels bytes, so rows are found by stride and not by width.
  const int stride = gdk_pixbuf_get_rowstride(pb), channels = gdk_pixbuf_get_n_channels(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  Bitmap b{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  b.bgra.resize(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const guchar* row = px + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const guchar* p = row + static_cast<std::size_t>(x) * channels;
      // Without alpha a pixel may have only three bytes, and p[3] would then belong to the next
      // pixel or lie past the end.
      unsigned a = alpha ? p[3] : 255;
      // Adding 127 rounds to the nearest value: colour 100 at alpha 129 gives 13027 / 255 = 51,
      // where plain division would give 50.
      auto pre = [a](unsigned c) { return static_cast<std::uint8_t>((c * a + 127) / 255); };
      std::uint8_t* o = &b.bgra[(static_cast<std::size_t>(y) * w + x) * 4];
      o[0] = pre(p[2]);
      o[1] = pre(p[1]);
      o[2] = pre(p[0]);
      o[3] = static_cast<std::uint8_t>(a);
    }
  }
  return b;
}

// Refuses pictures whose declared size is hostile, then decodes scaled.
void on_size_prepared(GdkPixbufLoader* loader, int w, int h, gpointer user) {
  // Points at wanted in decode_picture. It carries the size limit in and, when the picture is
  // refused, -1 out.
  auto* size = static_cast<int*>(user);
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || static_cast<std::uint64_t>(w) * h > kMaxPixels) {
    *size = -1;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
    return;
  }
  auto [fw, fh] = fitted(w, h, *size);
  gdk_pixbuf_loader_set_size(loader, fw, fh);
}

std::optional<Bitmap> decode_picture(const std::vector<std::uint8_t>& bytes, int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  int wanted = size;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &wanted);
  GError* err = nullptr;
  // The size-prepared handler runs while the loader is being fed or closed, so wanted has its
  // final value before it is tested below.
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err);
  if (err) g_clear_error(&err);
  // Close stands first in the expression so that it runs even after a failed write; a loader has
  // to be closed before its last reference goes. It also reports data that ended too early.
  ok = gdk_pixbuf_loader_close(loader, &err) && ok;
  if (err) g_clear_error(&err);
  std::optional<Bitmap> out;
  // The loader owns this pixbuf, so its pixels are copied into the Bitmap before the loader is
  // released.
  if (ok && wanted > 0) out = from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader));
  g_object_unref(loader);
  return out;
}

std::optional<Bitmap> render_image(const char* path, int size) {
  int w = 0, h = 0;
  if (!gdk_pixbuf_get_file_info(path, &w, &h)) return std::nullopt;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || static_cast<std::uint64_t>(w) * h > kMaxPixels)
    return std::nullopt;
  GError* err = nullptr;
  // Capping the box at the picture's own sides prevents enlargement. With the aspect ratio kept,
  // 100 x 1000 at size 256 gets a box of 100 x 256 and comes out about 26 x 256.
  GdkPixbuf* pb = gdk_pixbuf_new_from_file_at_scale(path, std::min(w, size), std::min(h, size), TRUE, &err);
  if (err) g_clear_error(&err);
  if (!pb) return std::nullopt;
  // The file's orientation tag, as viewers show the picture.
  GdkPixbuf* turned = gdk_pixbuf_apply_embedded_orientation(pb);
  // The turned pixbuf is a reference of its own, even when no rotation was needed, so both it and
  // pb are released.
  auto out = from_pixbuf(turned ? turned : pb);
  if (turned) g_object_unref(turned);
  g_object_unref(pb);
  return out;
}

std::optional<Bitmap> render_pdf(const char* path, int size) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc || doc->is_locked() || doc->pages() < 1) return std::nullopt;
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  if (!page) return std::nullopt;
  poppler::rectf box = page->page_rect();
  const double longest = std::max(box.width(), box.height());
  // Written as negated comparisons so that a NaN side is refused as well as zero or a negative
  // one.
  if (!(box.width() > 0) || !(box.height() > 0) || !(longest > 0)) return std::nullopt;
  // Points are 1/72 inch. A page of 595 x 842 points at size 256 gives about 21.9 dpi, so roughly
  // 181 x 256 pixels. Unlike images, a page smaller than size is enlarged.
  const double dpi = 72.0 * size / longest;
  poppler::page_renderer r;
  r.set_render_hint(poppler::page_renderer::antialiasing, true);
  r.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  r.set_image_format(poppler::image::format_argb32);
  poppler::image img = r.render_page(page.get(), dpi, dpi);
  if (!img.is_valid() || img.width() <= 0 || img.height() <= 0 || img.width() > 4096 || img.height() > 4096)
    return std::nullopt;
  Bitmap b{static_cast<std::uint32_t>(img.width()), static_cast<std::uint32_t>(img.height()), {}};
  // Packed rows; the source rows may be longer than width * 4, hence the copy row by row.
  b.bgra.resize(std::size_t{b.width} * b.height * 4);
  // ARGB32 in native (little-endian) order is blue, green, red, alpha in memory.
  for (std::uint32_t y = 0; y < b.height; ++y)
    std::memcpy(&b.bgra[std::size_t{y} * b.width * 4], img.const_data() + std::size_t{y} * img.bytes_per_row(),
                std::size_t{b.width} * 4);
  return b;
}

// --- pictures carried inside zip packages -----------------------------------

struct Package {
  // Stays null when the archive cannot be opened. read then returns nothing, so callers need no
  // check after construction.
  zip_t* z = nullptr;
  explicit Package(const char* path) {
    int err = 0;
    z = zip_open(path, ZIP_RDONLY, &err);
  }
  ~Package() {
    // Closes the archive without writing anything back.
    if (z) zip_discard(z);
  }
  std::optional<std::vector<std::uint8_t>> read(const std::string& name) const {
    zip_stat_t st;
    // The declared unpacked size is checked before the buffer is allocated, so an entry cannot ask
    // for more than kMaxEmbedded.
    if (!z || zip_stat(z, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > kMaxEmbedded)
      return std::nullopt;
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    if (!f) return std::nullopt;
    std::vector<std::uint8_t> out(st.size);
    zip_int64_t got = zip_fread(f, out.data(), out.size());
    zip_fclose(f);
    // A short read counts as failure, so a partly filled buffer is not passed on.
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return std::nullopt;
    return out;
  }
  std::optional<pugi::xml_document> xml(const std::string& name) const {
    auto bytes = read(name);
    if (!bytes) return std::nullopt;
    pugi::xml_document doc;
    // load_buffer parses a copy of its own, so the document may outlive bytes.
    if (!doc.load_buffer(bytes->data(), bytes->size())) return std::nullopt;
    return doc;
  }
};

// "dir/of/file" + "../x.png" -> "dir/of/../x.png" resolved to "dir/x.png".
std::string join_package_path(const std::string& base_dir, const std::string& href) {
  // base_dir must be empty or end in a slash, as it is joined directly. A leading slash in href
  // means the package root, and base_dir is then ignored.
  std::string joined = href.starts_with('/') ? href.substr(1) : base_dir + href;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    std::string part = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      // A ".." at the root is dropped: "a/" with "../../x.png" gives "x.png".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::optional<std::vector<std::uint8_t>> ooxml_thumbnail(const Package& p) {
  if (auto rels = p.xml("_rels/.rels")) {
    for (auto rel : rels->document_element().children()) {
      std::string type = rel.attribute("Type").value();
      // Only the end of the type is compared, so the prefix may vary. A target that cannot be read
      // does not stop the search, and the fixed name below is the last resort.
      if (type.ends_with("/metadata/thumbnail"))
        if (auto bytes = p.read(join_package_path("", rel.attribute("Target").value()))) return bytes;
    }
  }
  return p.read("docProps/thumbnail.jpeg");
}

std::optional<std::vector<std::uint8_t>> epub_cover(const Package& p) {
  auto container = p.xml("META-INF/container.xml");
  if (!container) return std::nullopt;
  std::string opf_path;
  // local-name() matches the element whatever namespace or prefix the file uses.
  for (auto node : container->select_nodes("//*[local-name()='rootfile']")) {
    opf_path = node.node().attribute("full-path").value();
    if (!opf_path.empty()) break;
  }
  auto opf = p.xml(opf_path);
  if (!opf) return std::nullopt;
  // Item paths are relative to the folder of the package document: "OEBPS/content.opf" gives
  // "OEBPS/", with the slash join_package_path needs.
  const std::string dir = opf_path.find('/') == std::string::npos ? "" : opf_path.substr(0, opf_path.rfind('/') + 1);
  std::string cover_id;
  for (auto node : opf->select_nodes("//*[local-name()='meta']"))
    if (std::string(node.node().attribute("name").value()) == "cover") cover_id = node.node().attribute("content").value();
  for (auto node : opf->select_nodes("//*[local-name()='item']")) {
    auto item = node.node();
    // The added spaces make the search match a whole word in the list: "svg cover-image" matches,
    // "my-cover-image" does not.
    std::string props = std::string(" ") + item.attribute("properties").value() + " ";
    // Without the test for an empty cover_id, an item lacking an id would pass as the cover. The
    // first item matching either rule decides, even if its picture cannot be read.
    if (props.find(" cover-image ") != std::string::npos || (!cover_id.empty() && cover_id == item.attribute("id").value()))
      return p.read(join_package_path(dir, item.attribute("href").value()));
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> iwork_preview(const Package& p) {
  for (const char* name : {"preview.jpg", "QuickLook/Thumbnail.jpg"})
    if (auto bytes = p.read(name)) return bytes;
  return std::nullopt;
}

// --- video frames --------------------------------------------------------------

std::optional<Bitmap> render_video(const char* path, int size) {
  constexpr const char* kTool = "/usr/bin/ffmpegthumbnailer";
  if (::access(kTool, X_OK) != 0) return std::nullopt;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy made on its standard output by
  // dup2 stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The path is attached to its option, so a name starting with a dash is not taken for another
  // option.
  const std::string input = std::string("-i") + path, sz = "-s" + std::to_string(size);
  const char* argv[] = {kTool, input.c_str(), "-o-", "-cpng", sz.c_str(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kTool, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::vector<std::uint8_t> png;
  if (rc == 0) {
    std::uint8_t buf[65536];
    // The parent's write end is already closed, so the read reports the end once the child's copy
    // is gone.
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      if (png.size() + static_cast<std::size_t>(n) > kMaxEmbedded) {
        // Too much output drops everything gathered; the empty buffer makes the result a failure
        // below.
        png.clear();
        ::kill(pid, SIGKILL);
        break;
      }
      png.insert(png.end(), buf, buf + n);
    }
  }
  ::close(fds[0]);
  int status = 0;
  // Waited for even after a kill, so the child is reaped and its exit status is known.
  if (rc == 0) ::waitpid(pid, &status, 0);
  // rc is tested first because status means nothing when no child was started.
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || png.empty()) return std::nullopt;
  return decode_picture(png, size);
}

std::string lower_extension(const std::string& path) {
  // Looks only at the last path component, so a dot in a folder name is not mistaken for an
  // extension: "/a.b/file" gives "".
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool one_of(const std::string& ext, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* e) { return ext == e; });
}

std::optional<Bitmap> render(const char* path, int size) {
  const std::string ext = lower_extension(path);
  if (ext == "pdf") return render_pdf(path, size);
  if (one_of(ext, {"mp4", "m4v", "mov", "avi", "mkv", "3gp", "webm"})) return render_video(path, size);
  if (one_of(ext, {"odt", "ods", "odp", "docx", "xlsx", "pptx", "epub", "key", "pages", "numbers"})) {
    Package p(path);
    // ext is in the list above, so it is not empty and front() is valid. Once epub and the iWork
    // names are handled, only odt, ods and odp start with 'o'; docx, xlsx and pptx fall to the
    // last case.
    std::optional<std::vector<std::uint8_t>> picture =
        ext == "epub"                           ? epub_cover(p)
        : one_of(ext, {"key", "pages", "numbers"}) ? iwork_preview(p)
        : ext.front() == 'o'                    ? p.read("Thumbnails/thumbnail.png")
                                                : ooxml_thumbnail(p);
    if (!picture) return std::nullopt;
    return decode_picture(*picture, size);
  }
  // Stops these types before the image fallback below, which tries every other extension, or none,
  // as a picture.
  if (one_of(ext, {"doc", "xls", "ppt", "rtf"})) return std::nullopt;
  return render_image(path, size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: zelk-thumbnail PATH SIZE\n", stderr);
    return 2;
  }
  char* end = nullptr;
  long size = std::strtol(argv[2], &end, 10);
  // "256px" fails because text is left over; an empty argument parses as 0 and fails the range.
  // The range also makes the later cast to int exact.
  if (!end || *end != '\0' || size < 1 || size > 4096) {
    std::fputs("zelk-thumbnail: bad size\n", stderr);
    return 2;
  }
  // Has to precede render, which opens the file, so that the decoding runs under the limits.
  zelk::tools::limit_self(2ull << 30, 15);
  auto bitmap = render(argv[1], static_cast<int>(size));
  if (!bitmap) return kNoThumbnail;
  return emit(*bitmap);
}
