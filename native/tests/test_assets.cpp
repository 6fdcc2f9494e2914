// The embedded store as the program serves it: lookup, MIME types, the
// policy header with every script hash and fresh style nonces, 404s.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "config/app_config.h"
#include "framework/assets.h"

using namespace zelk::assets;

namespace {

// Compresses text into a Brotli stream. The size variable works both ways: it goes in as the
// capacity of out and comes back as the length written, so out must be cut to it afterwards. Empty
// text still yields a stream of its own, which the empty-file case relies on.
std::vector<std::uint8_t> pack(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Builds a small store in memory. The file entries hold raw pointers into blobs, so the fixture
// must outlive any index made from it, and blobs must not be changed after construction. The page
// texts need only last until the constructor returns, because pack writes them into new buffers.
struct Fixture {
  std::vector<std::vector<std::uint8_t>> blobs;
  std::vector<EmbeddedFile> files;
  std::vector<std::string_view> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  std::vector<std::string_view> no_inline;
  std::vector<InlineHashes> inline_hashes;
  EmbeddedStore store;

  explicit Fixture(std::vector<std::pair<std::string_view, std::string_view>> content) {
    blobs.reserve(content.size());
    for (auto& [path, text] : content) {
      blobs.push_back(pack(text));
      // The last two numbers are the compressed length and the original length, in that order.
      files.push_back({path, mime_for(path), blobs.back().data(), blobs.back().size(), text.size()});
    }
    inline_hashes.push_back({"/index.html", no_inline});
    // Assigned last, once files and inline_hashes have their final contents.
    store = {files, hashes, inline_hashes};
  }
};

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self' blob:; style-src 'self' 'unsafe-inline'";

}  // namespace

// Paths are matched exactly: "/" alone stands for the index page, ".." is not resolved and case
// matters, so "/ASSETS/app.js" is a 404. The policy header is expected on HTML pages served with
// 200 and on nothing else, the plain-text 404 included.
TEST(Assets, ServesFilesWithTheirTypesAndRefusesUnknownPaths) {
  Fixture fx({{"/index.html", "<html></html>"},
              {"/assets/app.js", "console.log(1)"},
              {"/assets/app.css", "body{}"},
              {"/empty.txt", ""}});
  AssetIndex index(fx.store);
  struct Case {
    std::string_view path;
    int status;
    std::string_view type;
    std::string_view body;
  };
  const Case cases[] = {
      {"/index.html", 200, "text/html", "<html></html>"},
      {"/", 200, "text/html", "<html></html>"},
      {"/assets/app.js", 200, "text/javascript", "console.log(1)"},
      {"/assets/app.css", 200, "text/css", "body{}"},
      {"/empty.txt", 200, "text/plain", ""},
      {"/missing.js", 404, "text/plain", "Not Found"},
      {"/assets/../index.html", 404, "text/plain", "Not Found"},
      {"/ASSETS/app.js", 404, "text/plain", "Not Found"},
  };
  for (const auto& c : cases) {
    auto res = serve(index, c.path, {kPolicy, "zelkapp://localhost"});
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.content_type, c.type) << c.path;
    EXPECT_EQ(std::string(res.body.begin(), res.body.end()), c.body) << c.path;
    // The position matters as well as the name, since the other tests read the policy as
    // headers.at(0).
    bool has_csp = !res.headers.empty() && res.headers[0].first == "Content-Security-Policy";
    EXPECT_EQ(has_csp, c.type == "text/html" && c.status == 200) << c.path;
  }
}

TEST(Assets, HtmlPolicyListsEveryScriptHashAndAFreshNoncePerStyle) {
  std::string page = "<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\">a{}</style><style nonce=\"" +
                     std::string(kStyleNoncePlaceholder) + "\">b{}</style>";
  Fixture fx({{"/sandbox.html", page}, {"/index.html", "<p></p>"}});
  AssetIndex index(fx.store);
  int counter = 0;
  // The nonce source is replaced by a counter, which makes the served page and policy predictable:
  // n1 for the first style, n2 for the second.
  ServeOptions opt{kPolicy, "zelkapp://localhost", [&] { return "n" + std::to_string(++counter); }};

  auto first = serve(index, "/sandbox.html", opt);
  std::string body(first.body.begin(), first.body.end());
  EXPECT_EQ(body, "<style nonce=\"n1\">a{}</style><style nonce=\"n2\">b{}</style>");
  // The application's origin is added to script-src and style-src, followed by the script hashes
  // in one and a nonce per style in the other. The nonces have to be the same ones, in the same
  // order, as those written into the body.
  EXPECT_EQ(first.headers.at(0).second,
            "default-src 'self'; script-src 'self' blob: zelkapp://localhost 'sha256-AAA=' 'sha256-BBB='; "
            "style-src 'self' 'unsafe-inline' zelkapp://localhost 'nonce-n1' 'nonce-n2'");

  // The counter keeps running, so a second request must produce other nonces in both header and
  // body. A page stored with its nonces already filled in would fail here.
  auto second = serve(index, "/sandbox.html", opt);
  EXPECT_NE(second.headers.at(0).second, first.headers.at(0).second);
  EXPECT_NE(std::string(second.body.begin(), second.body.end()), body);

  // A page without placeholders gets no nonce at all.
  auto plain = serve(index, "/index.html", opt);
  EXPECT_EQ(plain.headers.at(0).second.find("nonce"), std::string::npos);
}

// The directives of a served policy, each with its sources.
std::map<std::string, std::vector<std::string>> directives(std::string_view policy) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in{std::string(policy)};
  std::string part;
  while (std::getline(in, part, ';')) {
    std::istringstream words(part);
    std::string name, source;
    // Empty parts, such as the one between two semicolons, are skipped. A directive without
    // sources keeps an empty list, and one that appears twice has its sources gathered into a
    // single list.
    if (!(words >> name)) continue;
    auto& list = out[name];
    while (words >> source) list.push_back(source);
  }
  return out;
}

TEST(Assets, FramePageIsServedUnderItsOwnPolicyThatReachesNoNetwork) {
  Fixture fx({{"/sandbox.html", "<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\">a{}</style>"},
              {"/index.html", "<p></p>"}});
  AssetIndex index(fx.store);
  const auto& config = zelk::config::app_config();
  ServeOptions opt{config.csp, "zelkapp://localhost"};
  // Only the frame page is served under this policy; the end of the test checks that the index
  // page still gets config.csp.
  opt.frame_policy = config.sandbox_csp;

  auto frame = directives(serve(index, "/sandbox.html", opt).headers.at(0).second);
  // Every fetch directive, and default-src for those the policy leaves out.
  for (std::string name : {"default-src", "script-src", "style-src", "img-src", "font-src", "media-src", "connect-src",
                           "frame-src", "object-src", "form-action", "base-uri", "child-src", "worker-src",
                           "manifest-src", "prefetch-src"}) {
    // Follows the fallback browsers use for fetch directives. If the policy had no default-src
    // either, at() would throw and fail the test.
    const auto& sources = frame.contains(name) ? frame.at(name) : frame.at("default-src");
    for (const auto& s : sources) {
      EXPECT_NE(s, "https:") << name;
      EXPECT_NE(s, "http:") << name;
      EXPECT_NE(s, "*") << name;
      EXPECT_EQ(s.find("://localhost:"), std::string::npos) << name << " " << s;
      EXPECT_NE(s, "'unsafe-eval'") << name;
    }
  }
  // These have to be written out in the policy, as at() throws for a missing one. That matters
  // most for form-action and base-uri, which browsers do not derive from default-src.
  for (std::string name : {"connect-src", "frame-src", "object-src", "form-action", "base-uri", "default-src"})
    EXPECT_EQ(frame.at(name), std::vector<std::string>{"'none'"}) << name;
  auto has = [&](const std::string& d, const std::string& s) {
    return std::ranges::find(frame.at(d), s) != frame.at(d).end();
  };
  EXPECT_TRUE(has("script-src", "zelkapp://localhost"));
  EXPECT_TRUE(has("script-src", "'sha256-AAA='"));
  EXPECT_TRUE(has("style-src", "zelkapp://localhost"));
  // The style nonce is there, so inline styles without it are refused.
  EXPECT_TRUE(std::ranges::any_of(frame.at("style-src"), [](const std::string& s) { return s.starts_with("'nonce-"); }));

  // The start page keeps the application's policy.
  auto page = directives(serve(index, "/index.html", opt).headers.at(0).second);
  EXPECT_EQ(page.at("connect-src"), (std::vector<std::string>{"'self'", "https:", "http://localhost:11434"}));
}

// Two equal values would let a nonce from one response be valid in another. The length is checked
// too, so a shortened nonce is noticed.
TEST(Assets, RealNoncesDiffer) {
  auto a = random_nonce(), b = random_nonce();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_NE(a, b);
}

// The policy is taken apart and joined again with "; ", so empty directives and extra spaces
// disappear. A source that is already present is not added twice: adding "a" to "script-src a"
// changes nothing. With nothing to add, a tidy policy comes back as it was.
TEST(Assets, ExtendPolicy) {
  struct Case {
    std::string_view policy;
    std::vector<std::pair<std::string, std::string>> add;
    std::string_view expected;
  };
  const Case cases[] = {
      {"default-src 'self'", {}, "default-src 'self'"},
      {"default-src 'self'; script-src 'self'", {{"script-src", "'sha256-x'"}},
       "default-src 'self'; script-src 'self' 'sha256-x'"},
      // A directive the policy lacks starts from default-src, so adding a
      // nonce never widens or narrows what default-src allowed.
      {"default-src 'self' data:", {{"style-src", "'nonce-a'"}}, "default-src 'self' data:; style-src 'self' data: 'nonce-a'"},
      {"script-src a;;  style-src  b ", {{"script-src", "a"}}, "script-src a; style-src b"},
  };
  for (const auto& c : cases) EXPECT_EQ(extend_policy(c.policy, c.add), c.expected) << c.policy;
}

// The extension decides first, whatever its case. Without one the content is examined, so "/blob"
// is a PNG when it starts with the PNG signature and application/octet-stream when there are no
// bytes to look at.
TEST(Assets, MimeByExtensionThenContent) {
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  struct Case {
    std::string_view path;
    std::span<const std::uint8_t> content;
    std::string_view mime;
  };
  const Case cases[] = {
      {"/a.JS", {}, "text/javascript"},  {"/a.mjs", {}, "text/javascript"}, {"/x.wasm", {}, "application/wasm"},
      {"/icon.svg", {}, "image/svg+xml"}, {"/blob", png, "image/png"},       {"/blob", {}, "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for(c.path, c.content), c.mime) << c.path;
}

// The digest of "abc" is a standard SHA-256 test value. The single quotes belong to the result,
// because a policy only accepts a hash source with them.
TEST(Assets, ScriptHashIsBase64Sha256) {
  std::string_view abc = "abc";
  EXPECT_EQ(sha256_source({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(Assets, DamagedStreamIsAnErrorNotACrash) {
  const std::uint8_t junk[] = {1, 2, 3, 4};
  // The entry claims 10 original bytes behind four that are not a Brotli stream; decompress has to
  // report that through its result.
  EmbeddedFile f{"/x.js", "text/javascript", junk, sizeof junk, 10};
  EXPECT_FALSE(decompress(f));
}
