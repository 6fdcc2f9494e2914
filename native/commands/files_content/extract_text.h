// The extraction dispatcher and its worker: one file to an ExtractResult
// (its text in NFC, limited and flagged when cut, its kind, a status word),
// run on a "files-content" thread of its own under a 20 s deadline while
// the caller waits at most 22 s, with at most one indexing and two
// file_extract_text workers alive at once.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/files_content/extract.h"
#include "commands/files_content/pdf_text.h"
#include "base/result.h"

namespace zelk::files_content {

struct ExtractResult {
  std::string text;  // NFC; empty unless status is "ok"
  bool truncated = false;
  std::string kind;    // kind_name, or empty
  std::string status;  // "ok", "empty", "error", "executable", "unsupported", "not_file", "too_large", "timeout"
  bool operator==(const ExtractResult&) const = default;
};

ExtractResult empty_result(std::string_view status, DocKind kind);
// {"text", "truncated", "kind", "status"}, in that order.
nlohmann::ordered_json to_json(const ExtractResult& result);

inline constexpr std::uint64_t kExtractSizeLimit = 52428800;  // 50 MiB
inline constexpr std::uint64_t kPdfSizeLimit = 104857600;     // 100 MiB

// The first `limit` bytes of a regular file (fewer at its end).
Result<std::string> read_file_prefix(const std::string& path, std::uint64_t limit);

// Never fails: every failure is a status. Only the zip and PDF readers look
// at the deadline.
ExtractResult extract_text(const std::string& path, std::uint64_t max_chars,
                           std::chrono::steady_clock::time_point deadline, std::uint64_t pdf_cap,
                           const PdfEngine& pdf = default_pdf_engine());

// A counting semaphore whose permits travel with the work: a Permit holds
// the semaphore alive and gives its slot back when it goes, wherever that is.
class ExtractSemaphore : public std::enable_shared_from_this<ExtractSemaphore> {
 public:
  explicit ExtractSemaphore(unsigned permits) : free_(permits) {}
  class Permit {
   public:
    explicit Permit(std::shared_ptr<ExtractSemaphore> s) : sem_(std::move(s)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&&) noexcept = default;
    ~Permit();

   private:
    std::shared_ptr<ExtractSemaphore> sem_;
  };
  // Waits as long as it takes for a free slot.
  Permit acquire();
  unsigned available();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned free_;
};

// The two process-wide semaphores, made on first use.
struct ExtractSemaphores {
  std::shared_ptr<ExtractSemaphore> index = std::make_shared<ExtractSemaphore>(1);
  std::shared_ptr<ExtractSemaphore> file = std::make_shared<ExtractSemaphore>(2);
};

using ExtractCallback = std::function<void(const ExtractResult&)>;

struct ExtractTimes {
  std::chrono::milliseconds deadline{20000};  // the worker's, from its start
  std::chrono::milliseconds wait{22000};      // the caller's, from the thread's start
};

// Takes a permit, starts the worker thread with it and waits for the result:
// "timeout" after the wait, "error" when the worker ended without one, the
// system's text when no thread could be started.
Result<ExtractResult> extract_with_timeout(const std::string& path, const std::shared_ptr<ExtractSemaphore>& semaphore,
                                           ExtractCallback callback, std::uint64_t max_chars, std::uint64_t pdf_cap,
                                           const ExtractTimes& times = {}, const PdfEngine& pdf = default_pdf_engine());

}  // namespace zelk::files_content
