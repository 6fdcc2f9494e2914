// The extraction dispatcher, the PDF child, the worker and file_extract_text:
// statuses and size limits on files made here, the committed documents of
// every kind (tests/fixtures/documents, made by its make.sh), a PDF engine
// that aborts, hangs or floods, the deadline and the permits.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/files_content/extract_text.h"
#include "commands/grants.h"
#include "base/fatal.h"
#include "tests/support/grants.h"
#include "tests/support/plugin_packages.h"
#include "tests/support/test_app.h"

namespace zelk::files_content {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelk::testing::TempDir;
using zelk::testing::write_file;
using Clock = std::chrono::steady_clock;

// Built from the source directory, so the documents are found whatever directory the test is
// started in.
const fs::path kDocuments = fs::path(ZELK_SOURCE_DIR) / "native/tests/fixtures/documents";

// Finds a helper program in the directory of the running test binary, through Linux's
// /proc/self/exe link, so the working directory does not matter.
fs::path beside_self(const char* name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

// The mode is handed to the helper as its only argument and selects how it behaves. grace is the
// time it is given past the deadline before it is killed.
PdfEngine fake_engine(std::string mode, std::chrono::milliseconds grace = 10s) {
  return {beside_self("fake_pdf_engine"), {std::move(mode)}, grace};
}

// The deadline is given as a duration and turned into a point in time at the call, so each
// extraction gets its full span.
ExtractResult extract(const fs::path& path, std::uint64_t max_chars = 200000, std::uint64_t pdf_cap = kPdfSizeLimit,
                      const PdfEngine& pdf = default_pdf_engine(), std::chrono::milliseconds deadline = 20s) {
  return extract_text(path.string(), max_chars, Clock::now() + deadline, pdf_cap, pdf);
}

// Growing the file with resize_file fills it with zero bytes without writing them, which keeps the
// large files cheap. Their content therefore counts as binary when it is read.
void sized_file(const fs::path& path, std::uint64_t size) {
  write_file(path, "");
  fs::resize_file(path, size);
}

// Counts fatal-error reports (the crash marker's road) while it lives.
class FatalCounter {
 public:
  FatalCounter() {
    // The counter is static because the hook is a plain function without an object. It is cleared
    // before the hook goes in, so counts from an earlier instance do not carry over.
    calls_ = 0;
    previous_ = set_fatal_hook(&FatalCounter::hook);
  }
  ~FatalCounter() { set_fatal_hook(previous_); }
  static int count() { return calls_.load(); }

 private:
  static void hook(const FatalInfo&) { ++calls_; }
  // Atomic because a report can come from a worker thread while the test thread reads the count.
  static inline std::atomic<int> calls_{0};
  FatalHook previous_;
};

TEST(ExtractText, StatusesAndLimits) {
  TempDir dir;
  // A directory with a text extension: the name gives it a kind, but it must still answer
  // not_file.
  fs::create_directories(dir / "notes.txt");
  // The limit itself is still accepted and one byte more is refused.
  sized_file(dir / "exact.txt", kExtractSizeLimit);
  sized_file(dir / "over.txt", kExtractSizeLimit + 1);
  sized_file(dir / "over.pdf", kPdfSizeLimit + 1);
  // One byte above 31457280, which is 30 * 1024 * 1024 and the PDF cap its case passes.
  sized_file(dir / "index-cap.pdf", 31457281);
  // The x sits at offset 405, past the 404 bytes read for a limit of 100 characters. Only spaces
  // are seen, so the result is empty and yet truncated.
  write_file(dir / "spaces.txt", std::string(405, ' ') + "x");
  write_file(dir / "long.txt", std::string(1000, 'a'));
  write_file(dir / "binary.txt", "ab" + std::string(1, '\0') + "cd");
  write_file(dir / "page.html", "<p>Hello</p><script>x</script><p>World &amp; you</p>");
  write_file(dir / "viet.txt", "Vie\xECt Vie\xECt");  // windows-1258 tone marks, composed by NFC
  write_file(dir / "broken.docx", "not a zip");
  write_file(dir / "blank.md", " \n\t ");

  struct Case {
    fs::path path;
    std::uint64_t max_chars;
    std::uint64_t pdf_cap;
    ExtractResult want;
  };
  // The kind comes from the name alone, so it is filled in even for a missing file, and it stays
  // empty for names that are not supported. The over.pdf row passes a cap of twice kPdfSizeLimit
  // to show that the cap cannot raise the fixed limit.
  const std::vector<Case> cases = {
      {dir / "setup.exe", 100, kPdfSizeLimit, {"", false, "", "executable"}},
      {dir / "README", 100, kPdfSizeLimit, {"", false, "", "unsupported"}},
      {dir / "notes.txt", 100, kPdfSizeLimit, {"", false, "text", "not_file"}},
      {dir / "missing.rtf", 100, kPdfSizeLimit, {"", false, "rtf", "not_file"}},
      {dir / "exact.txt", 100, kPdfSizeLimit, {"", true, "text", "empty"}},  // read (binary), not too large
      {dir / "over.txt", 100, kPdfSizeLimit, {"", false, "text", "too_large"}},
      {dir / "over.pdf", 100, kPdfSizeLimit * 2, {"", false, "pdf", "too_large"}},
      {dir / "index-cap.pdf", 100, 31457280, {"", false, "pdf", "too_large"}},
      {dir / "spaces.txt", 100, kPdfSizeLimit, {"", true, "text", "empty"}},  // 404 bytes read: only spaces
      {dir / "long.txt", 100, kPdfSizeLimit, {std::string(100, 'a'), true, "text", "ok"}},
      {dir / "binary.txt", 100, kPdfSizeLimit, {"", false, "text", "empty"}},
      {dir / "page.html", 100, kPdfSizeLimit, {"Hello\nWorld & you", false, "html", "ok"}},
      {dir / "viet.txt", 100, kPdfSizeLimit, {"Vi\u00E9t Vi\u00E9t", false, "text", "ok"}},
      {dir / "broken.docx", 100, kPdfSizeLimit, {"", false, "docx", "error"}},
      {dir / "blank.md", 100, kPdfSizeLimit, {"", false, "text", "empty"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract(c.path, c.max_chars, c.pdf_cap), c.want) << c.path;
  // Comparing the dumped text also pins the order of the keys.
  EXPECT_EQ(to_json(extract(dir / "page.html")).dump(),
            R"({"text":"Hello\nWorld & you","truncated":false,"kind":"html","status":"ok"})");
}

// Looks for characteristic pieces instead of the whole text. Pieces with a line break, such as the
// table cells in the docx, also check where breaks are placed.
TEST(ExtractText, CommittedDocumentsOfEveryKind) {
  struct Case {
    const char* file;
    const char* kind;
    std::vector<std::string> holds;
  };
  const std::vector<Case> cases = {
      {"sample.docx", "docx", {"Báo cáo quý", "Xin chào thế giới", "Táo\n12", "Chú thích cuối trang"}},
      {"sample.odt", "odf", {"Báo cáo quý", "Xin chào thế giới", "Chú thích cuối trang"}},
      {"sample.epub", "epub", {"Báo cáo quý", "Xin chào thế giới"}},
      {"sample.pptx", "pptx", {"Trang một", "Nội dung trang hai", "Ghi chú trang một"}},
      {"sample.xlsx", "xlsx", {"Số lượng", "Chuối"}},
      {"sample.rtf", "rtf", {"Tiếng Việt có dấu\nDòng hai"}},
      {"sample.pdf", "pdf", {"Trang thứ nhất của tệp PDF\nTrang thứ hai của tệp PDF"}},
      {"empty-password.pdf", "pdf", {"Trang thứ nhất", "Trang thứ hai"}},
  };
  for (const auto& c : cases) {
    const ExtractResult r = extract(kDocuments / c.file);
    EXPECT_EQ(r.status, "ok") << c.file;
    EXPECT_EQ(r.kind, c.kind) << c.file;
    for (const auto& piece : c.holds) EXPECT_NE(r.text.find(piece), std::string::npos) << c.file << ": " << r.text;
  }
  // The slides come before their notes; a password-locked PDF has no text.
  const std::string slides = extract(kDocuments / "sample.pptx").text;
  // Both strings were found in the loop above, so this compares two real positions.
  EXPECT_LT(slides.find("Nội dung trang hai"), slides.find("Ghi chú trang một"));
  // A PDF that cannot be opened without its password answers empty, not error.
  EXPECT_EQ(extract(kDocuments / "locked.pdf"), (ExtractResult{"", false, "pdf", "empty"}));
  const std::string pdf = extract(kDocuments / "sample.pdf").text;
  EXPECT_FALSE(pdf.ends_with("\n"));
}

// The engine runs as a child process, so its abort, hang or flood can spoil only the document at
// hand. Pages delivered before the failure are kept and still count as ok, while a failure without
// any good page is an error.
TEST(PdfText, AFailingEngineCostsOnlyTheDocument) {
  TempDir dir;
  write_file(dir / "doc.pdf", "%PDF-1.4 whatever the engine makes of it");
  write_file(dir / "text.pdf", "this is no PDF");
  FatalCounter fatal;
  struct Case {
    const char* name;
    PdfEngine engine;
    ExtractResult want;
    std::chrono::milliseconds deadline = 20s;
  };
  // The hanging engine ends at about 2 s + 300 ms = 2.3 s, well inside the 5 s checked for each
  // case.
  const std::vector<Case> cases = {
      {"aborts on page 2", fake_engine("abort-on-2"), {"page one", false, "pdf", "ok"}},
      // Page 2 starts before the deadline and never ends: killed at the
      // deadline plus the grace. The deadline leaves room for a slow start
      // of the child (a loaded machine, a sanitizer build) before page 1.
      {"hangs on page 2", fake_engine("hang-on-2", 300ms), {"page one", false, "pdf", "ok"}, 2s},
      {"floods", fake_engine("flood"), {"", false, "pdf", "error"}},
      {"answers garbage", fake_engine("garbage"), {"", false, "pdf", "error"}},
      {"two good pages", fake_engine("pages"), {"page one\npage two", false, "pdf", "ok"}},
      {"no engine at all", PdfEngine{dir / "nowhere", {}, 1s}, {"", false, "pdf", "error"}},
  };
  for (const auto& c : cases) {
    const auto started = Clock::now();
    EXPECT_EQ(extract(dir / "doc.pdf", 1000, kPdfSizeLimit, c.engine, c.deadline), c.want) << c.name;
    EXPECT_LT(Clock::now() - started, 5s) << c.name;
  }
  // Uses the default engine, which has to reject content that is no PDF.
  EXPECT_EQ(extract(dir / "text.pdf"), (ExtractResult{"", false, "pdf", "error"}));
  // None of it reached the fatal-error hooks: nothing crashed here.
  EXPECT_EQ(FatalCounter::count(), 0);
  // The sink's limit and the deadline stop between pages.
  TextSink sink(3);
  // Filling the sink is a normal end and not a failure: pdf_text returns true with the first three
  // characters of "page one".
  EXPECT_TRUE(pdf_text((dir / "doc.pdf").string(), sink, Clock::now() + 20s, fake_engine("pages")));
  EXPECT_EQ(sink.take_text().text, "pag");
  TextSink late(100);
  // With a deadline already past, no page is started. This too returns true, with no text and no
  // truncation mark.
  EXPECT_TRUE(pdf_text((dir / "doc.pdf").string(), late, Clock::now() - 1s, fake_engine("pages")));
  auto taken = late.take_text();
  EXPECT_EQ(taken.text, "");
  EXPECT_FALSE(taken.truncated);
}

// Follows one permit through a success, a timeout and a failure. The parts share the semaphore, so
// each relies on the one before giving its permit back.
TEST(ExtractWorker, TimeoutPermitsAndFailures) {
  TempDir dir;
  write_file(dir / "slow.pdf", "%PDF");
  write_file(dir / "a.txt", "alpha");
  // With a single permit, a worker that still holds it blocks the next request, which makes the
  // holding observable.
  auto sem = std::make_shared<ExtractSemaphore>(1);

  // The callback sees the result on the worker thread before the caller.
  std::atomic<bool> called{false};
  auto ok = extract_with_timeout((dir / "a.txt").string(), sem, [&](const ExtractResult& r) {
    called = r.text == "alpha";
  }, 100, kPdfSizeLimit);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text, "alpha");
  EXPECT_TRUE(called);

  // A hanging extraction answers "timeout" with no kind; its worker keeps
  // the permit until it ends (here when the engine is killed), and only then
  // can the next request start.
  const ExtractTimes quick{1000ms, 200ms};
  const auto started = Clock::now();
  auto slow = extract_with_timeout((dir / "slow.pdf").string(), sem, nullptr, 100, kPdfSizeLimit, quick,
                                   fake_engine("hang-on-2", 500ms));
  ASSERT_TRUE(slow);
  EXPECT_EQ(*slow, (ExtractResult{"", false, "", "timeout"}));
  EXPECT_EQ(sem->available(), 0u);
  auto next = extract_with_timeout((dir / "a.txt").string(), sem, nullptr, 100, kPdfSizeLimit, quick);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text, "alpha");
  // The second request had to wait for the kill at about 1500 ms. The bound is set 100 ms lower to
  // leave room for timing differences.
  EXPECT_GE(Clock::now() - started, 1400ms);

  // A failure on the worker thread ends that thread alone, reaches the
  // fatal-error hooks once, and answers "error" at once.
  FatalCounter fatal;
  const auto t0 = Clock::now();
  // The text was extracted without trouble; the exception comes from the callback, so this shows
  // that the worker covers caller code as well.
  auto failed = extract_with_timeout((dir / "a.txt").string(), sem, [](const ExtractResult&) {
    throw std::runtime_error("callback failed");
  }, 100, kPdfSizeLimit);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, (ExtractResult{"", false, "", "error"}));
  // The answer has to come from the failure itself and not from waiting until a time limit runs
  // out.
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_EQ(FatalCounter::count(), 1);
  // The answer can arrive before the worker has given back its permit, so the test polls for up to
  // 100 * 10 ms = 1 s.
  for (int i = 0; i < 100 && sem->available() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sem->available(), 1u);
}

TEST(FileExtractText, TheCommand) {
  TempDir tmp;
  // Grants and error messages contain the path, so it is resolved first and a symlinked temporary
  // directory makes no difference.
  const fs::path files = fs::canonical(tmp.path());
  zelk::testing::TestApp app;
  write_file(files / "note.md", "# Tiêu đề\n\nNội dung");
  write_file(files / "secret.txt", "not granted");
  // The copy gets an upper-case extension, so the command is also checked for ignoring case in the
  // kind.
  fs::copy_file(kDocuments / "sample.docx", files / "report.DOCX");
  ASSERT_TRUE(zelk::testing::grant_path(app, files / "note.md"));
  ASSERT_TRUE(zelk::testing::grant_path(app, files / "report.DOCX"));
  using zelk::testing::err_text;
  using zelk::testing::ok_value;
  // The blank line between heading and body folds into a single line break, as the sink does with
  // every run of whitespace.
  EXPECT_EQ(ok_value(app.call("file_extract_text", {{"path", (files / "note.md").string()}})),
            (nlohmann::json{{"text", "# Tiêu đề\nNội dung"}, {"truncated", false}, {"kind", "text"}, {"status", "ok"}}));
  // A limit of 0 is raised to 1 by the command, so the first character still comes back.
  EXPECT_EQ(ok_value(app.call("file_extract_text", {{"path", (files / "note.md").string()}, {"maxChars", 0}}))["text"],
            "#");
  const auto docx = ok_value(app.call("file_extract_text", {{"path", (files / "report.DOCX").string()}}));
  EXPECT_EQ(docx["kind"], "docx");
  EXPECT_NE(docx["text"].get<std::string>().find("Xin chào thế giới"), std::string::npos);
  EXPECT_EQ(err_text(app.call("file_extract_text", {{"path", (files / "secret.txt").string()}})),
            "path_not_granted:" + (files / "secret.txt").string());
  // A missing path and a negative maxChars must both be answered with an error, whose wording is
  // left open here.
  EXPECT_FALSE(err_text(app.call("file_extract_text", json::object())).empty());
  EXPECT_FALSE(err_text(app.call("file_extract_text", {{"path", "x"}, {"maxChars", -1}})).empty());
}

}  // namespace
}  // namespace zelk::files_content
