// Package trust and code bundles: self-signatures and maker attestations
// checked with keys made here, the trust decision against every kind of
// earlier record, the load-time tamper check, and the bundle loader's
// resolution and bounds.
#include <gtest/gtest.h>

#include "commands/plugin_engine/bundle.h"
#include "commands/plugin_engine/signature.h"
#include "commands/trust.h"
#include "commands/core_schema.h"
#include "base/sqlite.h"
#include "tests/support/plugin_packages.h"

using namespace zelk;
using namespace zelk::plugins;
using namespace zelk::testing;
namespace fs = std::filesystem;

namespace {

// An in-memory database with just the trust table. The tests build one inside each loop pass, so a
// row recorded for one case cannot decide the next.
struct Db {
  sqlite3* db = nullptr;
  Db() {
    sqlite3_open(":memory:", &db);
    // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and cannot
    // be used in a constructor.
    EXPECT_TRUE(sql::exec(db, kPluginTrustTable));
  }
  ~Db() { sqlite3_close(db); }
  // Records an earlier installation of the plugin that manifest() describes. A missing bundle
  // leaves the row without a content digest. A failing ASSERT here leaves only this helper, and
  // the calling test carries on.
  void prior(const std::string& level, std::optional<std::string> key, std::optional<std::string> bundle = std::nullopt) {
    ASSERT_TRUE(record_plugin_trust(db, "com.acme.tool", {level, key}, "0.9", std::string(64, 'a'), bundle));
  }
};

// The id must stay equal to the one in prior() and payload(), and the default version to the one
// in payload(), or the trust decision looks up no earlier row or refuses the attestation for
// naming another package.
PluginManifest manifest(std::optional<std::string> key, std::string version = "1.0.0") {
  PluginManifest m;
  m.id = "com.acme.tool";
  m.version = version;
  m.public_key = std::move(key);
  return m;
}

// Passed to decide_plugin_trust as the package's digest and written into payload() by default, so
// an unchanged payload matches the package.
const std::string kZipSha = sha256_hex("package bytes");

// Builds the attestation text; over replaces or adds single fields, so {"v", 2} changes the
// version and leaves the rest valid. The returned string is what gets signed, byte for byte.
std::string payload(const nlohmann::json& over = nlohmann::json::object()) {
  nlohmann::json p = {{"v", 1}, {"plugin_id", "com.acme.tool"}, {"version", "1.0.0"}, {"sha256", kZipSha}};
  for (auto it = over.begin(); it != over.end(); ++it) p[it.key()] = it.value();
  return p.dump();
}

}  // namespace

TEST(BundleSignature, StrictEncodingAndExactBytes) {
  TestKey key, other;
  const std::string bundle = "export default 1;\n";
  const std::string sig = key.sign_b64(bundle);
  std::string unpadded = sig;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  // The last symbol before "==" carries 4 unused bits: make them non-zero.
  std::string noncanonical = sig;
  noncanonical[noncanonical.size() - 3] = noncanonical[noncanonical.size() - 3] == 'A' ? 'B' : 'A';
  std::string changed = bundle;
  changed[0] = 'E';
  // The mark belongs to the signed bytes: added after signing it breaks the signature, while a
  // bundle signed with it passes. Stripping it before the check would turn both of those cases
  // around.
  const std::string bom = "\xEF\xBB\xBF" + bundle;
  struct Case {
    std::string name, pub, code, signature;
    bool ok;
  };
  // White space at either end of the key or signature is tolerated, as a signature file often ends
  // in a newline. Anything else around the base64 text, or missing padding, is refused.
  const Case cases[] = {
      {"plain", key.public_b64(), bundle, sig, true},
      {"trailing LF", key.public_b64(), bundle, sig + "\n", true},
      {"trailing CRLF", key.public_b64(), bundle, sig + "\r\n", true},
      {"spaces around key and signature", " " + key.public_b64() + "\t", bundle, "  " + sig, true},
      {"missing padding", key.public_b64(), bundle, unpadded, false},
      {"non-canonical trailing bits", key.public_b64(), bundle, noncanonical, false},
      {"other text around", key.public_b64(), bundle, "sig:" + sig, false},
      {"another key", other.public_b64(), bundle, sig, false},
      {"one byte changed", key.public_b64(), changed, sig, false},
      {"byte-order mark added", key.public_b64(), bom, sig, false},
      {"signed with the mark", key.public_b64(), bom, key.sign_b64(bom), true},
      {"empty key", "", bundle, sig, false},
      {"key of 31 bytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", bundle, sig, false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_bundle_signature(c.pub, c.code, c.signature), c.ok) << c.name;
}

TEST(PluginTrust, DigestsAndChecksum) {
  TempDir t;
  write_file(t / "abc", "abc");
  // The well-known SHA-256 test value for "abc", which also pins the output to lower-case hex.
  EXPECT_EQ(*file_sha256_hex(t / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An unreadable path gives no digest at all, so it cannot be mistaken for the digest of an empty
  // file.
  EXPECT_FALSE(file_sha256_hex(t / "missing"));

  Db db;
  auto upper = kZipSha;
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::optional<std::string> expected;
    bool ok;
  };
  // No expected checksum means no comparison, but an empty one is still an expectation and fails.
  // Dropping the first digit leaves 63 of 64, so a match on the tail alone is not enough. Letter
  // case does not matter.
  const Case cases[] = {{std::nullopt, true}, {kZipSha, true}, {upper, true}, {"", false}, {kZipSha.substr(1), false}};
  for (const auto& c : cases) {
    // With no maker keys, no attestation and an empty table, the checksum is the only thing left
    // that can refuse.
    auto d = decide_plugin_trust({}, db.db, manifest(std::nullopt), kZipSha, c.expected, std::nullopt);
    EXPECT_EQ(d.has_value(), c.ok) << c.expected.value_or("<none>");
    // error() may be read only on a refusal. A wrongly accepted case has already failed the
    // expectation above, so it is skipped here.
    if (!c.ok && !d) {
      EXPECT_EQ(d.error(), "Checksum không khớp — file có thể bị hỏng hoặc bị can thiệp");
    }
  }
}

TEST(PluginTrust, PriorRowAgainstAttestation) {
  TestKey maker, publisher, other_publisher;
  const std::string k = publisher.public_b64(), k2 = other_publisher.public_b64();
  const std::string maker_pub = maker.public_b64();
  // The vector holds views into maker_pub, so that string has to outlive it.
  const std::vector<std::string_view> makers{maker_pub};

  struct Prior {
    std::string name;
    std::optional<std::string> level, key;
  };
  // An empty level means no row is written at all, which differs from a row that says "unsigned".
  const Prior priors[] = {{"none", {}, {}}, {"unsigned", "unsigned", {}}, {"self_signed K", "self_signed", k}, {"verified", "verified", k}};
  struct Install {
    std::string name;
    bool attested;
    std::optional<std::string> manifest_key;
  };
  const Install installs[] = {
      {"attested, key K", true, k}, {"plain, key K", false, k}, {"plain, other key", false, k2}, {"plain, no key", false, {}}};
  // Expected level, or the refusal, for each prior row × installation.
  const std::string refuse_verified = "Plugin này đã được Zelk xác minh — bản cài mới phải có chữ ký Zelk";
  const std::string refuse_key = "Publisher key của plugin đã thay đổi so với lần cài trước — từ chối cài";
  // Rows follow priors and columns follow installs by index, so reordering either list means
  // reordering this table. For example expected[2][3], an earlier self_signed K and now no key, is
  // refused: dropping the key counts as changing it. In the last row even the same key K is not
  // enough without an attestation, and the refusal about verification comes before the one about
  // the key.
  const std::string expected[4][4] = {
      {"verified", "self_signed", "self_signed", "unsigned"},
      {"verified", "self_signed", "self_signed", "unsigned"},
      {"verified", "self_signed", refuse_key, refuse_key},
      {"verified", refuse_verified, refuse_verified, refuse_verified},
  };
  for (std::size_t p = 0; p < 4; ++p) {
    for (std::size_t i = 0; i < 4; ++i) {
      Db db;
      if (priors[p].level) db.prior(*priors[p].level, priors[p].key);
      std::optional<Attestation> att;
      if (installs[i].attested) {
        // The attestation names the same key as the manifest, since a key on one side only is
        // refused. An attested entry in installs therefore needs a manifest_key, which is
        // dereferenced here.
        std::string text = payload({{"publisher_key", *installs[i].manifest_key}});
        att = Attestation{text, maker.sign_b64(text)};
      }
      // No bundle signature is passed in, so "self_signed" here follows from the manifest naming a
      // key, and "unsigned" from its naming none.
      auto d = decide_plugin_trust(makers, db.db, manifest(installs[i].manifest_key), kZipSha, std::nullopt, att);
      // Level and refusal share one string, so a wrong acceptance shows up as a mismatch just like
      // a wrong message.
      EXPECT_EQ(d ? d->level : d.error(), expected[p][i]) << priors[p].name << " × " << installs[i].name;
      if (d) {
        EXPECT_EQ(d->publisher_key, installs[i].manifest_key);
      }
    }
  }
}

// Every case starts from an empty trust table, so no earlier row plays a part. Payloads with a
// wrong field are signed afresh by the maker, which takes them past the signature check to the
// check they are meant for.
TEST(PluginTrust, AttestationRefusals) {
  TestKey maker, stranger, publisher;
  const std::string maker_pub = maker.public_b64();
  const std::vector<std::string_view> makers{maker_pub};
  struct Case {
    std::string name;
    std::string payload;
    std::string signature;  // empty: signed by the maker
    std::optional<std::string> manifest_key;
    std::string expect;     // level or refusal
    std::vector<std::string_view> keys;
  };
  const std::string p = payload();
  std::string altered = p;
  // A space after the opening brace leaves the JSON equal in meaning but not in bytes. Verifying a
  // parsed and re-written payload would accept it; the signature has to be checked over the text
  // as received.
  altered.insert(1, " ");
  // Version 2 is well formed but unsupported, while "1" as text and -1 count as malformed. A
  // manifest key of blanks counts as no key, so it agrees with a null publisher_key.
  const Case cases[] = {
      {"accepted", p, "", {}, "verified", makers},
      {"signature with white space", p, "\n " + maker.sign_b64(p) + " \r\n", {}, "verified", makers},
      {"only the keys compiled in", p, "", {}, "Chữ ký Zelk của gói không hợp lệ — gói có thể đã bị can thiệp",
       {MAKER_PUBLIC_KEYS.begin(), MAKER_PUBLIC_KEYS.end()}},
      {"empty key list", p, "", {}, "Chữ ký Zelk của gói không hợp lệ — gói có thể đã bị can thiệp", {}},
      {"other plugin id", payload({{"plugin_id", "com.acme.other"}}), "", {},
       "Attestation dành cho com.acme.other@1.0.0, gói là com.acme.tool@1.0.0", makers},
      {"signed by a stranger", p, stranger.sign_b64(p), {}, "Chữ ký Zelk của gói không hợp lệ — gói có thể đã bị can thiệp", makers},
      {"payload re-indented after signing", altered, maker.sign_b64(p), {},
       "Chữ ký Zelk của gói không hợp lệ — gói có thể đã bị can thiệp", makers},
      {"version 2", payload({{"v", 2}}), "", {}, "Phiên bản attestation 2 không được hỗ trợ", makers},
      {"version as text", payload({{"v", "1"}}), "", {}, "Attestation sai định dạng: ", makers},
      {"negative version", payload({{"v", -1}}), "", {}, "Attestation sai định dạng: ", makers},
      {"other version", payload({{"version", "0.9.0"}}), "", {}, "Attestation dành cho com.acme.tool@0.9.0, gói là com.acme.tool@1.0.0", makers},
      {"other package", payload({{"sha256", sha256_hex("x")}}), "", {}, "Gói tải về khác gói Zelk đã duyệt (sha256 không khớp)", makers},
      {"key only in manifest", p, "", publisher.public_b64(), "publicKey trong plugin.json khác key Zelk đã duyệt", makers},
      {"null key on both sides", payload({{"publisher_key", nullptr}}), "", "   ", "verified", makers},
      {"trailing text", p + "x", "", {}, "Attestation sai định dạng: ", makers},
  };
  for (const auto& c : cases) {
    Db db;
    Attestation att{c.payload, c.signature.empty() ? maker.sign_b64(c.payload) : c.signature};
    auto d = decide_plugin_trust(c.keys, db.db, manifest(c.manifest_key), kZipSha, std::nullopt, att);
    std::string got = d ? d->level : d.error();
    // A prefix is compared because the malformed-attestation message goes on with details after
    // the colon.
    EXPECT_TRUE(got.starts_with(c.expect)) << c.name << ": " << got;
  }
}

TEST(PluginTrust, LoadTimeCheck) {
  const std::string code = "export default 2;";
  const std::string manifest = R"({"id":"com.acme.tool","permissions":["storage"],"sandbox":true})";
  // The same plugin asking for network access and leaving the sandbox: a change that a digest of
  // the code alone would not notice.
  const std::string widened = R"({"id":"com.acme.tool","permissions":["storage","network"],"sandbox":false})";
  std::string upper = sha256_hex(code);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::optional<std::string> level, bundle;
    std::optional<std::string> expect;
  };
  // Two kinds of recorded digest are accepted: the code alone, or manifest and code together.
  // Accepting only the second would report rows of the first kind as tampered. The self-signed row
  // holds the digest of different code and still answers "self_signed", so a mismatch matters for
  // verified rows only.
  const Case cases[] = {
      {"no row", {}, {}, {}},
      {"verified, same code", "verified", sha256_hex(code), "verified"},
      {"verified, upper-case digest", "verified", upper, "verified"},
      {"verified, changed code", "verified", sha256_hex(code + " "), "tampered"},
      {"verified manifest and code, unchanged", "verified", package_content_digest(manifest, code), "verified"},
      {"verified manifest and code, manifest widened", "verified", package_content_digest(widened, code), "tampered"},
      {"verified manifest and code, code changed", "verified", package_content_digest(manifest, code + " "), "tampered"},
      // Nothing was fingerprinted at installation, so nothing is verified now.
      {"verified without a code digest", "verified", {}, {}},
      {"self-signed", "self_signed", sha256_hex("other"), "self_signed"},
  };
  for (const auto& c : cases) {
    Db db;
    if (c.level) db.prior(*c.level, std::nullopt, c.bundle);
    EXPECT_EQ(current_bundle_trust(db.db, "com.acme.tool", manifest, code), c.expect) << c.name;
  }
}

class BundleLoader : public ::testing::Test {
 protected:
  // Members are initialised in the order declared, and each path is built from the one before, so
  // this order must stay.
  TempDir t;
  fs::path plugins = t / "plugins";
  fs::path dir = plugins / "com.acme.tool";

  // Writes plugin.json and then the files, with paths relative to the plugin's folder. It removes
  // nothing, so a test that loops over cases has to clear dir itself.
  void install(const nlohmann::json& extra, const std::vector<std::pair<std::string, std::string>>& files) {
    write_file(dir / "plugin.json", manifest_json("com.acme.tool", "1.0.0", extra).dump());
    for (const auto& [rel, data] : files) write_file(dir / rel, data);
  }
  // Folds both outcomes into one string: a load becomes "<loaded " plus the source, so a
  // comparison also shows which file was picked.
  std::string load_error() {
    auto b = load_plugin_bundle("com.acme.tool", plugins);
    return b ? "<loaded " + b->source + ">" : b.error();
  }
};

TEST_F(BundleLoader, ResolutionAndRefusals) {
  const std::string ts = "Plugin 'com.acme.tool' trỏ tới file TypeScript (index.ts) — hãy build và ship 'dist/index.js'. "
                         "Zelk không còn tự strip TypeScript.";
  struct Case {
    std::string name;
    nlohmann::json extra;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expect;
  };
  // With main index.js absent and both index.ts and dist/index.js present, index.ts is met first
  // and gives the TypeScript message. The extension is compared with its case, so x.TS is read as
  // it is. The limit is inclusive: 10485760 bytes load, 10485761 do not.
  const Case cases[] = {
      {"declared main", {}, {{"dist/index.js", "main"}}, "<loaded main>"},
      {"dist main missing, index.ts present", {}, {{"index.ts", "ts"}}, ts},
      {"index.ts main missing, dist present", {{"main", "index.ts"}}, {{"dist/index.js", "dist"}}, "<loaded dist>"},
      {"default order", {{"main", "index.js"}}, {{"index.ts", "ts"}, {"dist/index.js", "d"}}, ts},
      {"capital TS is read", {{"main", "x.TS"}}, {{"x.TS", "caps"}}, "<loaded caps>"},
      {"nothing there", {{"main", "lib/a.js"}}, {},
       "Plugin bundle not found at " + (t / "plugins/com.acme.tool/lib/a.js").string() + " (tried main='lib/a.js')"},
      {"main names a folder", {{"main", "lib"}}, {{"lib/x", "x"}}, "Failed to read plugin bundle — check file is valid UTF-8 JavaScript"},
      {"not UTF-8", {}, {{"dist/index.js", "\xff\xfe"}}, "Failed to read plugin bundle — check file is valid UTF-8 JavaScript"},
      {"exactly 10 MiB", {}, {{"dist/index.js", std::string(kMaxBundleBytes, 'a')}}, ""},
      {"one byte more", {}, {{"dist/index.js", std::string(kMaxBundleBytes + 1, 'a')}},
       "Plugin bundle too large (max 10 MB, got 10485761 bytes)"},
  };
  for (const auto& c : cases) {
    // A dist/index.js left from an earlier case would serve as the fallback for a later one and
    // hide a missing main.
    fs::remove_all(dir);
    install(c.extra, c.files);
    auto got = load_error();
    // An empty expectation means that any load will do. The text is cut to 80 characters so that a
    // failure does not print 10 MiB.
    if (c.expect.empty()) {
      EXPECT_TRUE(got.starts_with("<loaded")) << c.name << ": " << got.substr(0, 80);
    } else {
      EXPECT_EQ(got, c.expect) << c.name;
    }
  }
  // Joined to the plugins folder, an empty id would name the folder that holds all the plugins, so
  // it has a refusal of its own.
  EXPECT_EQ(load_plugin_bundle("", plugins).error(), "plugin_id must not be empty");
  EXPECT_EQ(load_plugin_bundle("com.acme.missing", plugins).error(),
            "Cannot read plugin.json for 'com.acme.missing' — plugin may not be installed");
}

TEST_F(BundleLoader, StaysInsideItsOwnFolder) {
  const std::string escape = "Plugin bundle path escapes its plugin directory — possible symlink attack";
  // Both targets exist, so a refusal cannot come from a missing file. This one also lies inside
  // the plugins folder, which shows that the boundary is the plugin's own folder and not its
  // parent.
  write_file(plugins / "com.acme.other/dist/index.js", "someone else's code");
  write_file(t / "outside.js", "outside");
  struct Case {
    std::string name;
    // A function and not a list of files, because links must be made after the loop has cleared
    // the folder.
    std::function<void()> arrange;
  };
  // The absolute main needs no "..": joining a path with an absolute one drops the left side, so
  // the result is outside.js itself.
  const Case cases[] = {
      {"main climbing into another plugin", [&] { install({{"main", "../com.acme.other/dist/index.js"}}, {}); }},
      {"link into another plugin", [&] {
         install({}, {});
         // install() was given no files, and create_symlink does not create missing parent
         // folders.
         fs::create_directories(dir / "dist");
         fs::create_symlink(plugins / "com.acme.other/dist/index.js", dir / "dist/index.js");
       }},
      {"link outside the plugins folder", [&] {
         install({}, {});
         fs::create_directories(dir / "dist");
         fs::create_symlink(t / "outside.js", dir / "dist/index.js");
       }},
      {"absolute main", [&] { install({{"main", (t / "outside.js").string()}}, {}); }},
  };
  for (const auto& c : cases) {
    // remove_all deletes a link and not what it points to, so the two target files survive for the
    // next case.
    fs::remove_all(dir);
    c.arrange();
    EXPECT_EQ(load_error(), escape) << c.name;
  }
}

TEST_F(BundleLoader, SignatureStatus) {
  TestKey key, other;
  const std::string code = "export default 3;";
  struct Case {
    std::string name;
    std::optional<std::string> public_key;
    // Either the text of the signature file, or the word "manifest" or "widened", which the loop
    // turns into a real signature. No value means no file is written.
    std::optional<std::string> sig;
    SignatureStatus expect;
  };
  const Case cases[] = {
      {"no signature file", key.public_b64(), {}, SignatureStatus::Unsigned},
      {"signed", key.public_b64(), "manifest", SignatureStatus::Signed},
      // The older form signs the code alone: the manifest is open to change.
      {"code alone signed", key.public_b64(), key.sign_b64(code), SignatureStatus::Unsigned},
      {"manifest changed after signing", key.public_b64(), "widened", SignatureStatus::Invalid},
      {"signature but no key", {}, key.sign_b64(code), SignatureStatus::Invalid},
      {"wrong key", other.public_b64(), "manifest", SignatureStatus::Invalid},
      {"empty key", "", key.sign_b64(code), SignatureStatus::Invalid},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    nlohmann::json extra = nlohmann::json::object();
    if (c.public_key) extra["publicKey"] = *c.public_key;
    install(extra, {{"dist/index.js", code}});
    std::optional<std::string> sig = c.sig;
    // Read back from disk after install(), because the signature covers the manifest's exact text.
    const std::string manifest = read_file(dir / "plugin.json");
    if (sig == "manifest") sig = key.sign_b64(signed_package_content(manifest, code)) + "\n";
    if (sig == "widened") {
      // Signs the manifest as installed and then rewrites it with wider rights, so the signature
      // is genuine but belongs to the earlier text.
      sig = key.sign_b64(signed_package_content(manifest, code));
      auto m = nlohmann::json::parse(manifest);
      m["permissions"] = {"network"};
      m["sandbox"] = false;
      write_file(dir / "plugin.json", m.dump());
    }
    if (sig) write_file(dir / "dist/index.js.sig", *sig);
    auto b = load_plugin_bundle("com.acme.tool", plugins);
    // A bad signature does not stop the load; it is only reported in signature_status, so every
    // case here must yield a bundle.
    ASSERT_TRUE(b) << c.name << ": " << b.error();
    EXPECT_EQ(b->signature_status, c.expect) << c.name;
  }
  // Loads the folder the last case left behind, so that case has to stay loadable.
  auto j = to_json(*load_plugin_bundle("com.acme.tool", plugins));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The order counts too: "source" before "signatureStatus" is not alphabetical, so to_json has to
  // return a JSON type that keeps insertion order, which plain nlohmann::json does not.
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "signatureStatus", "permissions", "version", "contentRating",
                                            "thirdPartyContent", "sandbox", "permissionReasons", "settings",
                                            "requiresPlugins"}));
}
