// PDF pages for the preview through the real application: a two-page
// Vietnamese document made by an office suite (tests/fixtures/documents),
// each page drawn with its words, by path and by vault copy; the guard's
// refusal; a locked, a damaged and a fake PDF, a page past the end; widths
// out of range; and stand-in helpers that hang or answer garbage.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "commands/pdf_pages.h"
#include "platform/linux/fs_open.h"
#include "tests/support/files.h"
#include "tests/support/grants.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::ok_value;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
namespace fs = std::filesystem;

namespace {

using zelk::testing::write_file;

const fs::path kDocuments = fs::path(ZELK_SOURCE_DIR) / "native/tests/fixtures/documents";

// The width and height of a PNG, from its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  // Each byte passes through unsigned char before it is widened, because a plain char of 0x80 or
  // more may be negative and would fill the upper bits. The bytes 00 00 02 58 give 2 * 256 + 88 =
  // 600.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(png[at])} << 24 | std::uint32_t{static_cast<unsigned char>(png[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(png[at + 2])} << 8 | static_cast<unsigned char>(png[at + 3]);
  };
  // be32(20) reads up to index 23, so 24 bytes is the least length that can be read. Shorter or
  // foreign data gives {0, 0}, which fails the width checks below instead of reading past the end.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  return {be32(16), be32(20)};
}

// A word is an array with its text at index 4, after four numbers. The texts are joined with
// nothing between them, so a phrase with spaces is found only if the words bring their own spaces.
std::string page_text(const json& page) {
  std::string text;
  for (const auto& w : page["words"]) text += w[4].get<std::string>();
  return text;
}

// The helper is started as a program, so it needs both the shell line and the execute bit.
// fs::permissions replaces the whole mode by default, leaving rights to the owner alone.
void script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
}

struct PdfPages : ::testing::Test {
  TempDir tmp;
  // Members are initialised in order of declaration, so tmp must stay above this one: canonical()
  // fails on a folder that does not exist yet. It resolves symbolic links, so the granted folder
  // and the paths sent in calls are spelt alike.
  fs::path T = fs::canonical(tmp.path());
  TestApp app;

  void SetUp() override {
    for (const char* name : {"sample.pdf", "locked.pdf"}) fs::copy_file(kDocuments / name, T / name);
    write_file(T / "fake.pdf", "this is a text file named like a PDF");
    const std::string whole = zelk::testing::read_file(T / "sample.pdf");
    // The first third keeps the opening of the file but loses its end, where a PDF has its
    // cross-reference data and trailer.
    write_file(T / "cut.pdf", whole.substr(0, whole.size() / 3));
    // The grant covers the folder, so the files made here and those added later pass the guard. A
    // test of the refusal has to put its file in another folder.
    ASSERT_TRUE(zelk::testing::grant_path(app, T));
  }
  // The source holds either a path or a vault hash. It is copied before page and width are added,
  // so one source serves several calls; index counts from 0.
  Reply page(const json& source, std::uint32_t index, std::uint32_t width = 600) {
    json args = source;
    args["page"] = index;
    args["width"] = width;
    return app.call("pdf_render_page", args);
  }
};

}  // namespace

TEST_F(PdfPages, BothPagesDrawnWithTheirWords) {
  const json source = {{"path", (T / "sample.pdf").string()}};
  const std::string texts[] = {"Trang thứ nhất của tệp PDF", "Trang thứ hai của tệp PDF"};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const json p = ok_value(page(source, i));
    EXPECT_EQ(p["pages"], 2);
    EXPECT_GT(p["width"].get<double>(), 0);
    EXPECT_NE(page_text(p).find(texts[i]), std::string::npos) << page_text(p);
    for (const auto& w : p["words"]) {
      ASSERT_EQ(w.size(), 5u);
      // The first four numbers of a word are fractions of the page, not pixels, so the same ranges
      // hold at whatever width the page is drawn.
      for (int k = 0; k < 4; ++k) EXPECT_TRUE(w[k].get<double>() >= 0 && w[k].get<double>() <= 1) << w;
    }
    auto png = encoding::base64_decode(p["image"].get<std::string>());
    ASSERT_TRUE(png.has_value());
    const auto [w, h] = png_size(std::string(png->begin(), png->end()));
    EXPECT_EQ(w, 600u);
    // The picture keeps the page's proportions.
    EXPECT_NEAR(static_cast<double>(h), 600.0 * p["height"].get<double>() / p["width"].get<double>(), 2.0);
  }
  // Widths outside 64..2048 are brought inside.
  for (auto [asked, drawn] : {std::pair{10u, 64u}, std::pair{100000u, 2048u}}) {
    auto png = encoding::base64_decode(ok_value(page(source, 0, asked))["image"].get<std::string>());
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png_size(std::string(png->begin(), png->end())).first, drawn) << asked;
  }
}

TEST_F(PdfPages, AVaultCopyIsDrawnByItsHash) {
  const json stored = ok_value(app.call("vault_store", {{"path", (T / "sample.pdf").string()}, {"maxTotalBytes", 1 << 30}}));
  // With the original gone, the page can only come from the stored copy.
  fs::remove(T / "sample.pdf");
  const json p = ok_value(page({{"hash", stored["hash"]}}, 1));
  EXPECT_NE(page_text(p).find("Trang thứ hai"), std::string::npos);
  // Sixty-four letters have the form of a hash but name nothing stored, while "nope" fails on its
  // form. The two errors must stay distinct.
  EXPECT_EQ(err_text(page({{"hash", std::string(64, 'a')}}, 0)), "vault_missing");
  EXPECT_EQ(err_text(page({{"hash", "nope"}}, 0)), "invalid_hash");
}

TEST_F(PdfPages, RefusalsAndFilesThatAreNoReadablePdf) {
  TempDir other;
  write_file(other / "elsewhere.pdf", zelk::testing::read_file(T / "sample.pdf"));
  struct Case {
    json source;
    std::uint32_t page;
    std::string expect;
  } cases[] = {
      {{{"path", (T / "sample.pdf").string()}}, 2, "pdf_page_out_of_range"},
      {{{"path", (T / "locked.pdf").string()}}, 0, "pdf_locked"},
      {{{"path", (T / "fake.pdf").string()}}, 0, "pdf_unreadable"},
      {{{"path", (T / "cut.pdf").string()}}, 1, "pdf_unreadable"},
      {{{"path", T.string()}}, 0, "Is a directory (os error 21)"},
      {json::object(), 0, "command pdf_render_page missing required key path"},
  };
  // Pages count from 0, so index 2 is the first one past the end of the two-page sample.
  for (const auto& c : cases) EXPECT_EQ(err_text(page(c.source, c.page)), c.expect) << c.source;
  EXPECT_TRUE(err_text(page({{"path", (other / "elsewhere.pdf").string()}}, 0)).starts_with("path_not_granted:"));
}

TEST(PdfPageHelper, HangingOrGarbledHelpersAreStopped) {
  TempDir tmp;
  // exec puts sleep in the place of the shell, so stopping the helper's process ends the sleep too
  // and leaves no child behind.
  script(tmp / "sleeper", "exec sleep 60");
  script(tmp / "garbage", "printf 'not a page'");
  script(tmp / "crash", "kill -SEGV $$");
  write_file(tmp / "a.pdf", "%PDF-1.4");
  linux_fs::UniqueFd fd(::open((tmp / "a.pdf").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  struct Case {
    std::string helper, expect;
  } cases[] = {
      {"sleeper", "pdf_failed:timeout"},
      {"garbage", "pdf_unreadable"},
      {"crash", "pdf_unreadable"},
      {"missing", "pdf_failed:the page renderer is missing"},
  };
  for (const auto& c : cases) {
    // The limit of 700 ms is far below the 60 seconds of the sleeper, so that case ends by the
    // timeout. The helper called "missing" is not written anywhere in the folder.
    PdfPageTools tools{(tmp / c.helper).string(), std::chrono::milliseconds(700)};
    auto r = render_pdf_page(fd.get(), 0, 300, tools);
    EXPECT_EQ(r ? "drawn" : r.error(), c.expect) << c.helper;
  }
}
