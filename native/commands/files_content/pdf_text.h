// PDF text. The PDF library runs in a child process of our own (the
// zelk-pdf-text program beside the running one), under resource limits,
// one page at a time on request, its page texts coming back over a socket.
// A crash, an abort or a hang inside the library ends only the child: the
// pages read before it stay in the sink, a warning is logged, and the
// application neither crashes nor records a crash.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/files_content/extract.h"
#include "base/result.h"

namespace zelk::files_content {

struct PdfEngine {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  // A page still rendering when the deadline passes is given this long
  // before the child is killed (a page once started is finished, but not
  // for ever).
  std::chrono::milliseconds grace{10000};
};

// zelk-pdf-text in the folder of the running program.
PdfEngine default_pdf_engine();

// The text of each page in order, a line break between pages, until the
// sink is full or the deadline has passed (both checked between pages).
// An encrypted file that the empty password does not open gives no text and
// no error. Fails when the file cannot be opened, is no readable PDF, or the
// child dies or stops answering (the pages before it are kept).
Status pdf_text(const std::string& path, TextSink& sink, std::chrono::steady_clock::time_point deadline,
                const PdfEngine& engine);

}  // namespace zelk::files_content
