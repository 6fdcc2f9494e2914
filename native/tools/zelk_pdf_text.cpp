// The PDF text child: parses one PDF with the PDF library in a process of
// its own, so that a crash, a runaway allocation or an endless loop inside
// the library costs only this process. The parent opens the file and hands
// it over as descriptor 3, sends one byte on standard input for each page it
// wants, and reads framed answers on standard output (see
// commands/files_content/pdf_frames.h). Standard error is the null device.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "base/process_start.h"
#include "commands/files_content/pdf_frames.h"

namespace {

using namespace zelk::files_content::pdf_frames;

void quiet(const std::string&, void*) {}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send(Kind kind, std::string_view payload = {}) {
  const std::string head = frame_head(kind, payload.size());
  return write_all(1, head.data(), head.size()) && write_all(1, payload.data(), payload.size());
}

bool wait_for_request() {
  char c;
  for (;;) {
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

}  // namespace

int main() {
  zelk::set_process_defaults();
  poppler::set_debug_error_function(quiet, nullptr);
  // The whole file, kept alive for as long as the document that reads it.
  std::vector<char> data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(3, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return send(Kind::Failed, "the file could not be read") ? 0 : 1;
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  ::close(3);
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) return send(Kind::Failed, "the file is too large") ? 0 : 1;
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) return send(Kind::Failed, "the file is not a readable PDF") ? 0 : 1;
  // A locked document is not null; unlock answers whether it is still locked.
  if (doc->is_locked() && doc->unlock("", "")) return send(Kind::Locked) ? 0 : 1;
  if (!send(Kind::Opened)) return 1;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    if (!wait_for_request()) return 0;
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) {
      if (!send(Kind::PageFailed)) return 1;
      continue;
    }
    const poppler::byte_array text = page->text().to_utf8();
    if (!send(Kind::Page, std::string_view(text.data(), text.size()))) return 1;
  }
  if (wait_for_request()) send(Kind::NoMorePages);
  return 0;
}
