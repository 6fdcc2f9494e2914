// A stand-in for the PDF text child that misbehaves on purpose, speaking
// the same frames: "abort-on-2" answers page 1 and aborts when page 2 is
// asked for, "hang-on-2" never answers page 2, "flood" announces a page
// larger than any answer may be, "garbage" answers with an unknown frame.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "commands/files_content/pdf_frames.h"

namespace {

using namespace zelk::files_content::pdf_frames;

void send(Kind kind, const std::string& payload = {}) {
  const std::string frame = frame_head(kind, payload.size()) + payload;
  if (::write(1, frame.data(), frame.size()) < 0) std::_Exit(1);
}

bool request() {
  char c;
  return ::read(0, &c, 1) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "garbage") {
    send(static_cast<Kind>('?'));
    return 0;
  }
  send(Kind::Opened);
  if (!request()) return 0;
  if (mode == "flood") {
    send(Kind::Page, std::string(0, ' '));
    const std::string head = frame_head(Kind::Page, kMaxPayload + 1u);
    if (request() && ::write(1, head.data(), head.size()) < 0) return 1;
    ::pause();
    return 0;
  }
  send(Kind::Page, "page one");
  if (!request()) return 0;
  if (mode == "abort-on-2") std::abort();
  if (mode == "hang-on-2") {
    for (;;) ::pause();
  }
  send(Kind::Page, "page two");
  if (request()) send(Kind::NoMorePages);
  return 0;
}
