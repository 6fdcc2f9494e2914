// The dispatcher, the worker thread and the semaphore.
#include "commands/files_content/extract_text.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "commands/files_content/decode.h"
#include "commands/files_content/office_text.h"
#include "commands/grants.h"
#include "base/fatal.h"
#include "base/posix.h"

namespace zelk::files_content {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound on the bytes worth reading for max_chars scalars. The division test comes first
// because the product could wrap; with per_char 4, max_chars 1000 gives 4004, and a value too
// large to multiply gives kExtractSizeLimit. The minimum keeps every read within that limit too.
std::uint64_t saturating_prefix(std::uint64_t max_chars, std::uint64_t per_char) {
  if (max_chars > (UINT64_MAX - 4) / per_char) return kExtractSizeLimit;
  return std::min(max_chars * per_char + 4, kExtractSizeLimit);
}

std::string nfc(std::string text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  // Text that is already NFC, or that ICU can't check, is returned unchanged, so normalization
  // never loses extracted text. The same holds below when the conversion itself fails.
  if (U_FAILURE(status) || normalizer->isNormalizedUTF8(text, status) || U_FAILURE(status)) return text;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  status = U_ZERO_ERROR;
  normalizer->normalizeUTF8(0, text, sink, nullptr, status);
  return U_SUCCESS(status) ? out : text;
}

}  // namespace

ExtractResult empty_result(std::string_view status, DocKind kind) {
  return {"", false, std::string(kind_name(kind)), std::string(status)};
}

nlohmann::ordered_json to_json(const ExtractResult& r) {
  nlohmann::ordered_json j;
  j["text"] = r.text;
  j["truncated"] = r.truncated;
  j["kind"] = r.kind;
  j["status"] = r.status;
  return j;
}

// Opens first and then checks the type on the descriptor, so the file tested is the file read even
// if the path is replaced in between. The buffer starts at the size fstat reports, capped by the
// limit, and a limit of 0 returns an empty string.
Result<std::string> read_file_prefix(const std::string& path, std::uint64_t limit) {
  // Non-blocking open: a FIFO in the file's place cannot hold the reader.
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(posix::os_error_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(posix::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(posix::os_error_text(EINVAL));
  std::string out;
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(st.st_size))));
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // The file may have grown since fstat; read on up to the limit.
      if (got >= limit) break;
      // Reached once the reported size has been read. For a 10-byte file and a limit of 4004 the
      // buffer grows to 4004, the next read returns 0, and the final resize cuts it back to 10.
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, got + 65536)));
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(posix::os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

ExtractResult extract_text(const std::string& path, std::uint64_t max_chars, Clock::time_point deadline,
                           std::uint64_t pdf_cap, const PdfEngine& pdf) {
  // Tested before the extension's kind, so an executable path is reported with an empty kind and
  // is never opened here.
  if (is_executable_path(path)) return empty_result("executable", DocKind::None);
  const DocKind kind = kind_from_extension(path);
  if (kind == DocKind::None) return empty_result("unsupported", DocKind::None);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return empty_result("not_file", kind);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A caller may lower the PDF limit through pdf_cap but can't raise it above kPdfSizeLimit.
  // Oversized files are turned away before any bytes are read.
  const std::uint64_t limit = kind == DocKind::Pdf ? std::min(pdf_cap, kPdfSizeLimit) : kExtractSizeLimit;
  if (size > limit) return empty_result("too_large", kind);

  TextSink sink(max_chars);
  std::optional<std::string> error;
  switch (kind) {
    case DocKind::Text:
    case DocKind::Html:
    case DocKind::Rtf: {
      // Markup gets 16 bytes per wanted character against 4 for plain text, since tags and control
      // words use up input without yielding text.
      auto bytes = read_file_prefix(path, saturating_prefix(max_chars, kind == DocKind::Text ? 4 : 16));
      if (!bytes) {
        error = bytes.error();
        break;
      }
      if (kind == DocKind::Rtf) {
        rtf_to_text(*bytes, sink);
      } else if (auto text = decode_text_bytes(*bytes)) {
        if (kind == DocKind::Html)
          html_to_text(*text, sink);
        else
          sink.push_str(*text);
      }
      // The sink can't know that only a prefix was read, so a read shorter than the stat size is
      // flagged here, even when the sink's own limit was not reached.
      if (bytes->size() < size) sink.mark_truncated();
      break;
    }
    case DocKind::Pdf:
      if (auto s = pdf_text(path, sink, deadline, pdf); !s) error = s.error();
      break;
    default:
      if (auto s = ooxml_odf_epub_text(path, kind, sink, deadline); !s) error = s.error();
      break;
  }
  auto taken = sink.take_text();
  std::string text = nfc(std::move(taken.text));
  // Text outranks an error: a reader that fails halfway still yields "ok" with what it had
  // collected. "error" is reported only when nothing came out, and "empty" keeps the truncated
  // flag, so a cut file without text in its prefix can be told apart.
  if (!text.empty()) return {std::move(text), taken.truncated, std::string(kind_name(kind)), "ok"};
  if (error) return empty_result("error", kind);
  ExtractResult empty = empty_result("empty", kind);
  empty.truncated = taken.truncated;
  return empty;
}

ExtractSemaphore::Permit::~Permit() {
  // A moved-from permit holds no semaphore and must not give back a slot, otherwise one acquire
  // would free two.
  if (!sem_) return;
  {
    std::lock_guard lock(sem_->mutex_);
    ++sem_->free_;
  }
  sem_->cv_.notify_one();
}

ExtractSemaphore::Permit ExtractSemaphore::acquire() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return free_ > 0; });
  --free_;
  // The permit shares ownership through shared_from_this, so the semaphore must itself be owned by
  // a shared_ptr.
  return Permit(shared_from_this());
}

unsigned ExtractSemaphore::available() {
  std::lock_guard lock(mutex_);
  return free_;
}

Result<ExtractResult> extract_with_timeout(const std::string& path, const std::shared_ptr<ExtractSemaphore>& semaphore,
                                           ExtractCallback callback, std::uint64_t max_chars, std::uint64_t pdf_cap,
                                           const ExtractTimes& times, const PdfEngine& pdf) {
  // Taken before the clock is read, so time spent queueing for a slot counts against neither the
  // caller's wait nor the worker's deadline.
  auto permit = std::make_unique<ExtractSemaphore::Permit>(semaphore->acquire());
  std::promise<ExtractResult> promise;
  std::future<ExtractResult> result = promise.get_future();
  const auto started = Clock::now();
  try {
    // Everything the worker uses is copied or moved in, because it may outlive this call after a
    // timeout. If the thread can't start, destroying the closure gives the permit back.
    std::thread worker([path, max_chars, pdf_cap, pdf, deadline_after = times.deadline, permit = std::move(permit),
                        callback = std::move(callback), promise = std::move(promise)]() mutable {
      pthread_setname_np(pthread_self(), "files-content");
      // A fatal error in here ends this thread only: the hooks still run
      // (the crash marker records it), the promise goes unfulfilled, and
      // the permit is given back as the thread ends.
      CommandScope scope;
      try {
        const ExtractResult r = extract_text(path, max_chars, Clock::now() + deadline_after, pdf_cap, pdf);
        // Runs before the promise is set, so a caller that receives the result knows the callback
        // has finished. It also runs when the caller has already timed out, so a late result still
        // reaches it.
        if (callback) callback(r);
        promise.set_value(r);
      } catch (const FatalInCommand&) {
      } catch (const std::exception& e) {
        report_fatal(FatalInfo{e.what(), __FILE__, __LINE__});
      } catch (...) {
        report_fatal(FatalInfo{"unknown exception", __FILE__, __LINE__});
      }
    });
    worker.detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  // Giving up does not stop the worker: it keeps its permit until it ends, so a stuck extraction
  // goes on occupying a slot.
  if (result.wait_until(started + times.wait) != std::future_status::ready)
    return empty_result("timeout", DocKind::None);
  try {
    return result.get();
  } catch (const std::future_error&) {
    return empty_result("error", DocKind::None);
  }
}

}  // namespace zelk::files_content
