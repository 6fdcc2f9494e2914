// The updater: minisign signatures checked against packages signed by the
// real minisign tool, the release information and version order, the
// package reader's refusals, the journaled install under a kill at every
// step, and the plugin against a TLS release server on loopback.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "commands/updater/install.h"
#include "commands/updater/minisign.h"
#include "commands/updater/release.h"
#include "commands/updater/updater.h"
#include "support/script_server.h"
#include "support/test_app.h"
#include "tests/support/files.h"

using namespace zelk;
using namespace zelk::updater;
using zelk::testing::ScriptServer;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
using zelk::testing::TestAppOptions;
namespace fs = std::filesystem;

namespace {

using zelk::testing::write_file;
using zelk::testing::read_file;

// Returns 0 only when the shell ran the command and it exited with 0, so callers compare with 0.
// The text goes to the shell as it stands, so paths put into it must hold no spaces or shell
// characters.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A minisign key pair made by the minisign tool itself.
struct KeyPair {
  // The paths of the two files, not their contents: the secret key is used only by the minisign
  // tool, which gets its path.
  fs::path pub, sec;
  // A minisign public key file has two lines, an untrusted comment and the key in base64. The
  // first is read and dropped, and the second is returned without its line end.
  std::string key_line() const {
    std::istringstream in(read_file(pub));
    std::string comment, line;
    std::getline(in, comment);
    std::getline(in, line);
    return line;
  }
};

// -W makes a key without a password, so that neither this call nor a later signing stops at a
// prompt. A failure is reported but does not end the test here, because the function has to return
// a value.
KeyPair make_keys(const TempDir& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  EXPECT_EQ(run("minisign -G -W -f -p " + k.pub.string() + " -s " + k.sec.string()), 0) << "minisign -G failed";
  return k;
}

// The signature file minisign writes for `data` ("-l": the legacy form).
std::string minisign_sign(const TempDir& dir, const KeyPair& keys, std::string_view data, bool legacy = false,
                          const std::string& comment = "timestamp:1 file:pkg.zip") {
  // Each call uses the same two file names in `dir`, so the signature is returned as text and
  // stays usable after the next call.
  const fs::path file = dir / "to-sign", sig = dir / "to-sign.minisig";
  write_file(file, data);
  // Without this, a failed run of the tool could leave the signature of an earlier call to be read
  // back as the result of this one.
  fs::remove(sig);
  // The trusted comment stands in single quotes for the shell, so `comment` must not contain one
  // itself. Without "-l" the tool signs a hash of the data, with it the data itself; the verifier
  // is tested with both.
  EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + keys.sec.string() + " -m " +
                file.string() + " -x " + sig.string() + " -t '" + comment + "'"),
            0);
  return read_file(sig);
}

// A zip built with libzip: entries of (name, bytes, unix mode; 0 = none).
struct Entry {
  std::string name, bytes;
  // The full Unix mode, file type bits included: 0100755 is a regular file with permissions 0755,
  // while 0120777 makes the entry a symbolic link.
  unsigned mode = 0100755;
};
// Builds the archive on disk and returns its bytes. Names go in unchecked, so a test can make
// packages that the reader has to refuse.
std::string make_zip(const TempDir& dir, const std::vector<Entry>& entries) {
  const fs::path path = dir / "made.zip";
  fs::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& e : entries) {
    // A trailing slash asks for a folder entry; its `bytes` and `mode` are not used.
    if (e.name.ends_with('/')) {
      zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // `entries` must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    // Zip keeps the Unix mode in the upper 16 bits of the external attributes, hence the shift.
    // With mode 0 the call is skipped and the entry keeps the attributes libzip gives it.
    if (e.mode) zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, e.mode << 16);
  }
  // The archive is written here and not before, so reading the file must come after this call.
  zip_close(z);
  return read_file(path);
}

// Maps each name directly in `dir` to its contents. A folder is entered as "<dir>", so a staging
// folder left behind makes a comparison with the expected files fail. File modes are not part of
// the result.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = e.is_directory() ? "<dir>" : read_file(e.path());
  return out;
}

}  // namespace

// --- signatures ------------------------------------------------------------------

TEST(UpdaterSignature, PackagesSignedByTheMinisignToolAreAcceptedOnlyWhenUntouched) {
  TempDir dir;
  const KeyPair keys = make_keys(dir, "maker"), other = make_keys(dir, "other");
  const std::string package = "the package bytes\n" + std::string(1000, 'x');
  // The plain text of the key file is the first accepted form and gives the key the other forms
  // are compared with.
  auto key = parse_minisign_key(read_file(keys.pub));
  ASSERT_TRUE(key) << key.error();
  // The configured form: the key file in base64, and the bare key line.
  for (const std::string& form : {encoding::base64_encode(read_file(keys.pub)), keys.key_line()}) {
    auto k = parse_minisign_key(form);
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->public_key, key->public_key);
  }

  // Damages only the fourth line of a signature file, the global signature, which covers the
  // package signature together with the trusted comment.
  auto flip_global = [](std::string sig) {
    std::istringstream in(sig);
    std::string l1, l2, l3, l4;
    std::getline(in, l1), std::getline(in, l2), std::getline(in, l3), std::getline(in, l4);
    // The new character always differs from the old one and is always valid base64, so the text
    // still parses and the refusal has to come from the verification.
    l4[5] = l4[5] == 'A' ? 'B' : 'A';
    return l1 + "\n" + l2 + "\n" + l3 + "\n" + l4 + "\n";
  };
  // Swaps in a text of the same length inside the trusted comment. The package signature stays
  // valid, so only the check of the global signature can notice the change.
  auto change_comment = [](std::string sig) {
    auto at = sig.find("file:pkg.zip");
    return sig.replace(at, 12, "file:pkg.ZIP");
  };
  std::string flipped = package;
  // Flips the lowest bit of one byte: the 'k' of "package" becomes 'j'. The length stays the same,
  // so only the contents can give it away.
  flipped[7] ^= 1;
  // `signature` and `data` are chosen separately, so that a signature can be paired with bytes it
  // was not made for. `error_part` is looked at only in refused cases.
  struct Case {
    const char* what;
    std::string signature, data;
    bool accepted;
    const char* error_part;
  } cases[] = {
      {"prehashed signature", minisign_sign(dir, keys, package), package, true, ""},
      {"legacy signature", minisign_sign(dir, keys, package, true), package, true, ""},
      {"signature in base64", encoding::base64_encode(minisign_sign(dir, keys, package)), package, true, ""},
      {"one flipped byte", minisign_sign(dir, keys, package), flipped, false, "does not match"},
      {"one byte more", minisign_sign(dir, keys, package), package + "\n", false, "does not match"},
      {"another key", minisign_sign(dir, other, package), package, false, "another key"},
      {"edited trusted comment", change_comment(minisign_sign(dir, keys, package)), package, false, "trusted comment"},
      {"damaged global signature", flip_global(minisign_sign(dir, keys, package)), package, false, "trusted comment"},
  };
  for (const auto& c : cases) {
    auto sig = parse_minisign_signature(c.signature);
    // Every case must parse, the refused ones too. Otherwise a parse error could pass for the
    // refusal that verify_minisign has to give.
    ASSERT_TRUE(sig) << c.what << ": " << sig.error();
    auto ok = verify_minisign(*key, *sig, c.data);
    EXPECT_EQ(ok.has_value(), c.accepted) << c.what;
    if (!c.accepted && !ok) {
      // The messages tell the causes apart: changed data, a signature by another key, and a
      // changed trusted comment or global signature. All of them must also contain the word
      // "signature".
      EXPECT_NE(ok.error().find(c.error_part), std::string::npos) << c.what << ": " << ok.error();
      EXPECT_NE(ok.error().find("signature"), std::string::npos) << c.what;
    }
  }
}

TEST(UpdaterSignature, MalformedKeysAndSignaturesAreRefused) {
  // 42 bytes is the right length for a minisign public key, but a real one starts with the
  // algorithm mark "Ed". This one passes a length check and must fail on the mark.
  const std::string not_ed = encoding::base64_encode(std::string(42, 'x'));
  // From nothing at all, through text that is not base64 and valid base64 of only a few bytes, to
  // the right length with the wrong algorithm mark.
  for (std::string_view key : {std::string_view(""), std::string_view("not base64!"), std::string_view("RWQ="),
                               std::string_view(not_ed)})
    EXPECT_FALSE(parse_minisign_key(key)) << key;
  // The first two have too few lines. The third has all four lines but far too few bytes in its
  // signatures, and the last lacks the "trusted comment:" prefix on its third line.
  for (std::string_view sig : {"", "untrusted comment: x\n", "untrusted comment: x\nRWQ=\ntrusted comment: t\nAAAA\n",
                               "untrusted comment: x\nline\nno trusted comment\nAAAA\n"})
    EXPECT_FALSE(parse_minisign_signature(sig)) << sig;
}

// --- release information -----------------------------------------------------------

TEST(UpdaterRelease, VersionsAreOrderedBySemanticVersionPrecedence) {
  // Numbers are compared as numbers, so 3.61.10 is above 3.61.9 and beta.2 below beta.10. A
  // pre-release is below its release, a numeric identifier below a word, and a shorter list below
  // a longer one with the same start. A leading "v" and build metadata do not count.
  struct Case {
    const char *a, *b;
    int order;  // sign of a - b
  } cases[] = {
      {"3.61.54", "3.61.54", 0},     {"3.61.55", "3.61.54", 1},         {"3.62.0", "3.61.54", 1},
      {"4.0.0", "3.99.99", 1},       {"3.61.10", "3.61.9", 1},          {"v3.61.54", "3.61.54", 0},
      {"3.61.54-beta.1", "3.61.54", -1}, {"3.61.54-beta.2", "3.61.54-beta.10", -1},
      {"3.61.54-alpha", "3.61.54-beta", -1}, {"3.61.54-1", "3.61.54-alpha", -1},
      {"3.61.54-beta", "3.61.54-beta.1", -1}, {"3.61.54+build.7", "3.61.54", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto o = compare_versions(*a, *b);
    // Folds the result to -1, 0 or 1, so that the table can give just the sign.
    EXPECT_EQ(o < 0 ? -1 : o > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  // Too few or too many numbers, a letter or a leading zero in a number, empty pre-release
  // identifiers and a letter outside ASCII.
  for (const char* bad : {"", "3.61", "3.61.54.1", "3.x.1", "03.1.1", "1.2.3-", "1.2.3-a..b", "1.2.3-é"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdaterRelease, ReleaseInformationNamesThePackageOfThisPlatform) {
  const std::string key = platform_key();
  // The code below relies on this prefix: substr(6) cuts off the six characters of "linux-" and
  // leaves the architecture.
  EXPECT_TRUE(key.starts_with("linux-"));
  EXPECT_EQ(expand_endpoint("https://r.example/latest?target={{target}}&arch={{arch}}"),
            "https://r.example/latest?target=linux&arch=" + key.substr(6));
  const json good = {{"version", "3.62.0"},
                     {"notes", "Fixes"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms", {{key, {{"url", "https://r.example/p.zip"}, {"signature", "sig"}}}}}};
  auto r = parse_release(good, key);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "3.62.0");
  EXPECT_EQ(r->url, "https://r.example/p.zip");
  EXPECT_EQ(r->notes, "Fixes");

  json other = good;
  // The entry itself is complete but filed under another platform, so the refusal can only come
  // from looking up the key.
  other["platforms"] = {{"windows-x86_64", good["platforms"][key]}};
  auto missing = parse_release(other, key);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("platforms` object"), std::string::npos) << missing.error();
  // Each copy lacks exactly one required field, so a refusal points to that field.
  json no_version = good;
  no_version.erase("version");
  EXPECT_FALSE(parse_release(no_version, key));
  json no_sig = good;
  no_sig["platforms"][key].erase("signature");
  EXPECT_FALSE(parse_release(no_sig, key));
}

// --- the package ------------------------------------------------------------------

TEST(UpdaterPackage, OnlyPlainFilesWithPlainNamesAreRead) {
  TempDir dir;
  // The three entries cover a mode with the execute bits, one without, and none given. The reader
  // keeps only the permission bits, so 0100755 becomes 0755, and the entry with no mode given must
  // come out as 0644.
  auto ok = read_update_package(make_zip(dir, {{"zelk", "main", 0100755}, {"zelk-pdf-text", "helper", 0100644},
                                               {"notes.txt", "n", 0}}));
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[0].mode, 0755u);
  EXPECT_EQ((*ok)[1].mode, 0644u);
  EXPECT_EQ((*ok)[2].mode, 0644u);
  EXPECT_EQ((*ok)[0].bytes, "main");

  // Entries without a mode here are regular files, so the first four cases and the backslash can
  // fail only by name. The link and the device have a plain name and must fail by their file type.
  // In the folder case a good entry stands beside the bad one: one bad entry refuses the whole
  // package.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  } refused[] = {
      {"a parent folder", {{"../zelk", "x"}}},
      {"a sub folder", {{"bin/zelk", "x"}}},
      {"an absolute name", {{"/usr/bin/zelk", "x"}}},
      {"a hidden name", {{".zelk-tmp-1-0", "x"}}},
      {"a folder entry", {{"zelk", "x"}, {"lib/", ""}}},
      {"a symbolic link", {{"zelk", "/etc/passwd", 0120777}}},
      {"a device", {{"zelk", "", 0060644}}},
      {"a backslash", {{"..\\zelk", "x"}}},
      {"no entries", {}},
  };
  for (const auto& c : refused) EXPECT_FALSE(read_update_package(make_zip(dir, c.entries))) << c.what;
  EXPECT_FALSE(read_update_package("not a zip at all"));
}

// --- the install ----------------------------------------------------------------------

namespace {

// The new set replaces both old files and adds a third, so an install has to replace as well as
// create. A mixture of the two sets equals neither map, which is how a half-done install is
// recognised.
const std::map<std::string, std::string> kOld = {{"zelk", "old main"}, {"zelk-pdf-text", "old helper"}};
const std::map<std::string, std::string> kNew = {
    {"zelk", "new main"}, {"zelk-pdf-text", "new helper"}, {"zelk-thumbnail", "new thumbnailer"}};

// The files come out in name order because kNew is a map: zelk, zelk-pdf-text, zelk-thumbnail.
// Tests that index into the list or depend on which file is last rely on this.
std::vector<PackageFile> new_files() {
  std::vector<PackageFile> out;
  for (const auto& [n, b] : kNew) out.push_back({n, b, 0755});
  return out;
}

void put_old(const fs::path& dir) {
  for (const auto& [n, b] : kOld) write_file(dir / n, b);
}

// Ends the process at its N-th file change, before the change happens: a kill
// at that moment.
class KillAt : public InstallOps {
 public:
  // `n` is the number of changes let through: with 0 the process ends before the first change,
  // with 2 it ends before the third.
  explicit KillAt(int n) : n_(n) {}
  // step() either ends the process or returns true, so the empty Status after the colon is never
  // returned, here and in the other overrides. It only gives the expression its second value.
  Status make_dir(const fs::path& p) override { return step() ? InstallOps::make_dir(p) : Status(); }
  Status write_new_file(const fs::path& p, std::string_view b, unsigned m) override {
    return step() ? InstallOps::write_new_file(p, b, m) : Status();
  }
  Status remove_tree(const fs::path& p) override { return step() ? InstallOps::remove_tree(p) : Status(); }
  Status rename(const fs::path& a, const fs::path& b) override { return step() ? InstallOps::rename(a, b) : Status(); }
  Status remove(const fs::path& p) override { return step() ? InstallOps::remove(p) : Status(); }

 private:
  bool step() {
    // _exit runs no destructors or exit handlers, so the child cleans up nothing, just as after a
    // kill. Code 9 keeps this end apart from 0 and 1, with which the child reports the result of
    // an install that returned.
    if (n_-- == 0) ::_exit(9);
    return true;
  }
  int n_;
};

}  // namespace

TEST(UpdaterInstall, AKillAtAnyStepLeavesTheOldFilesOrTheNewOnesAfterTheNextStart) {
  bool reached_end = false;
  // An install of k changes is killed at each of the steps 0 to k-1 and runs through at n = k,
  // which ends the loop. Each round starts in a fresh folder. The bound of 40 stops a run that
  // never completes.
  for (int n = 0; n < 40 && !reached_end; ++n) {
    TempDir program;
    put_old(program.path());
    // The install runs in a child because KillAt ends the whole process. Both processes see the
    // same folder, so the parent finds on disk what the child left.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillAt ops(n);
      auto ok = install_package(program.path(), new_files(), ops);
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that died from a signal has crashed, which is not the end KillAt brings about.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) reached_end = true;  // the install ran through
    // Code 1 means that install_package returned an error of its own, so the round would say
    // nothing about a kill.
    ASSERT_NE(WEXITSTATUS(status), 1) << "step " << n;

    // The next start.
    finish_interrupted_installs(program.path());
    auto files = folder_files(program.path());
    // The folder must equal one of the sets exactly. A missing file, a mixture or a leftover
    // staging folder fails both comparisons.
    EXPECT_TRUE(files == kOld || files == kNew) << "killed at step " << n << ": " << files.size() << " entries";
    if (reached_end) {
      // The check above would also accept the old files; after an install that ran through, only
      // the new ones are right.
      EXPECT_EQ(files, kNew);
    }
  }
  EXPECT_TRUE(reached_end);
}

TEST(UpdaterInstall, AnInstallReplacesTheFilesWithTheirModesAndLeavesNoStaging) {
  TempDir program;
  put_old(program.path());
  std::vector<PackageFile> files = new_files();
  // Index 1 is zelk-pdf-text. Its mode differs from the others, so an install that gave every file
  // the same mode would fail below.
  files[1].mode = 0644;
  ASSERT_TRUE(install_package(program.path(), files));
  EXPECT_EQ(folder_files(program.path()), kNew);
  // folder_files compares names and contents only, so the modes are read separately; the mask
  // drops the file type bits.
  struct stat st {};
  ASSERT_EQ(::stat((program / "zelk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((program / "zelk-pdf-text").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(UpdaterInstall, AFolderThatCannotBeWrittenChangesNothing) {
  TempDir program;
  put_old(program.path());
  // Root writes any folder; an immutable one refuses even root.
  const bool immutable = ::geteuid() == 0 && run("chattr +i " + program.path().string()) == 0;
  if (!immutable) ::chmod(program.path().c_str(), 0555);
  // Root passes over the permission bits set above, so without the immutable flag the install
  // would simply succeed and the test would prove nothing.
  if (::geteuid() == 0 && !immutable) GTEST_SKIP() << "no way to make a folder unwritable for root here";
  auto ok = install_package(program.path(), new_files());
  // The flag has to go before the mode can be set back and before the folder can be deleted. Both
  // are done ahead of the assertions, since a failed ASSERT leaves the test at once.
  if (immutable) run("chattr -i " + program.path().string());
  ::chmod(program.path().c_str(), 0755);
  ASSERT_FALSE(ok);
  EXPECT_NE(ok.error().find("not writable"), std::string::npos) << ok.error();
  EXPECT_EQ(folder_files(program.path()), kOld);

  // A package file whose name is a folder of the program's is refused up front.
  TempDir other;
  put_old(other.path());
  // The clash is on the last file of the package. Had the install begun replacing files before it
  // noticed, zelk would already be new, and the check of its old contents would fail.
  fs::create_directory(other / "zelk-thumbnail");
  auto clash = install_package(other.path(), new_files());
  ASSERT_FALSE(clash);
  EXPECT_EQ(read_file(other / "zelk"), "old main");
}

// --- the plugin against a release server ---------------------------------------------

namespace {

// Runs the plugin as an app would, with everything it touches in temporary folders. A test writes
// the settings and the release files, calls start(), then sends commands and looks at the program
// folder. The server is declared after the folders, so it is destroyed before them.
class UpdaterPlugin : public ::testing::Test {
 protected:
  TempDir certs, site, data, program, keysdir;
  KeyPair keys{}, other{};
  std::unique_ptr<ScriptServer> server;
  std::string package;

  void SetUp() override {
    keys = make_keys(keysdir, "maker");
    other = make_keys(keysdir, "other");
    // The script gets the certificate folder and the folder it serves. Tests steer it while it
    // runs, by writing files into `site`.
    server = std::make_unique<ScriptServer>("update_server.py", std::vector<std::string>{certs.path().string(), site.path().string()});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server.
    ASSERT_GT(server->port(), 0) << "the release server did not start";
    put_old(program.path());
    package = make_zip(keysdir, {{"zelk", "new main"}, {"zelk-pdf-text", "new helper"}, {"zelk-thumbnail", "new thumbnailer"}});
    write_file(site / "pkg.zip", package);
    fs::create_directories(data.path());
    // Makes the app accept the server's certificate, which no public authority has signed. Without
    // it the https requests to loopback would fail before reaching the updater's own checks.
    write_file(data / "network-settings.json", json{{"caFile", (certs / "ca.pem").string()}}.dump());
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(server->port()); }
  void settings(const std::string& endpoint, const std::string& pubkey) {
    // `programDir` sends the install to the temporary folder, away from the folder of the running
    // test program.
    write_file(data / std::string(kUpdaterSettingsFile),
               json{{"endpoint", endpoint}, {"pubkey", pubkey}, {"programDir", program.path().string()}}.dump());
  }
  // Describes a release for the running platform only. Nothing here ties the signature to the file
  // behind `url`, so tests can pair them wrongly on purpose.
  void release(const std::string& version, const std::string& url, const std::string& signature) {
    write_file(site / "latest",
               json{{"version", version},
                    {"notes", "Notes"},
                    {"pub_date", "2026-12-01T00:00:00Z"},
                    {"platforms", {{platform_key(), {{"url", url}, {"signature", signature}}}}}}
                   .dump());
  }
  // Gives single paths a fixed answer, such as {"/none": {"status": 204}}. Each call replaces the
  // whole table.
  void routes(const json& r) { write_file(site / "routes.json", r.dump()); }
  // Each call is a new start of the app on the same data folder. Version 3.61.54 is the running
  // version that the offered ones are measured against.
  std::unique_ptr<TestApp> start() {
    TestAppOptions o;
    o.data_dir = data.path();
    o.version = "3.61.54";
    return std::make_unique<TestApp>(std::move(o));
  }
  // The server's log has one JSON object per line, so the last element is the latest request.
  std::vector<json> request_log() {
    std::vector<json> out;
    std::istringstream in(read_file(site / "requests.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
};

}  // namespace

TEST_F(UpdaterPlugin, ASignedNewerVersionIsOfferedAndInstalledWithProgressEvents) {
  settings(base() + "/latest?target={{target}}&arch={{arch}}", encoding::base64_encode(read_file(keys.pub)));
  release("3.62.0", base() + "/pkg.zip", minisign_sign(keysdir, keys, package));
  auto app = start();
  auto found = app->call("plugin:updater|check", {{"headers", {{"X-Zelk-Channel", "beta"}}}});
  json update = zelk::testing::ok_value(found);
  ASSERT_TRUE(update.is_object()) << update.dump();
  EXPECT_EQ(update["version"], "3.62.0");
  EXPECT_EQ(update["currentVersion"], "3.61.54");
  EXPECT_EQ(update["body"], "Notes");
  auto log = request_log();
  ASSERT_FALSE(log.empty());
  // A header given to the check must reach the server, and the placeholders in the endpoint must
  // be filled in before the request is sent.
  EXPECT_EQ(log.back()["headers"]["X-Zelk-Channel"], "beta");
  EXPECT_EQ(log.back()["path"], "/latest?target=linux&arch=" + platform_key().substr(6));

  // `rid` is the handle that check returned; it tells the plugin which update is meant, so the
  // call needs no address or version.
  auto installed = app->call("plugin:updater|download_and_install", {{"rid", update["rid"]}});
  zelk::testing::ok_value(installed);
  EXPECT_EQ(folder_files(program.path()), kNew);
  std::vector<std::string> kinds;
  std::uint64_t total = 0;
  app->on_loop([] {});  // the events were posted before the answer
  for (const auto& e : app->backend().emitted())
    if (e.event == kDownloadEvent) {
      // The page reads "event" before "data".
      EXPECT_TRUE(e.text.starts_with(R"({"event":")" + e.payload["event"].get<std::string>() + R"(","data":)")) << e.text;
      kinds.push_back(e.payload["event"]);
      // The chunk lengths are increments, not running totals, so together they must give the
      // package size.
      if (e.payload["event"] == "Progress") total += e.payload["data"]["chunkLength"].get<std::uint64_t>();
      if (e.payload["event"] == "Started") {
        EXPECT_EQ(e.payload["data"]["contentLength"], package.size());
        EXPECT_EQ(e.text, R"({"event":"Started","data":{"contentLength":)" + std::to_string(package.size()) + "}}");
      }
    }
  // At least Started, one Progress and Finished.
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");
  EXPECT_EQ(total, package.size());
}

TEST_F(UpdaterPlugin, RefusedUpdatesLeaveTheProgramsFilesByteIdentical) {
  const std::string pub = encoding::base64_encode(read_file(keys.pub));
  std::string flipped = package;
  flipped[flipped.size() / 2] ^= 1;
  // The cases write the same files, so each is set up by a function called just before its own
  // run. Set up in advance, only the last case would remain.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* error_part;
  } cases[] = {
      {"a flipped byte",
       [&] {
         settings(base() + "/latest", pub);
         write_file(site / "bad.zip", flipped);
         // The signature is the right one for the untouched package, while the address leads to
         // the changed bytes.
         release("3.62.0", base() + "/bad.zip", minisign_sign(keysdir, keys, package));
       },
       "signature"},
      {"another key",
       [&] {
         settings(base() + "/latest", pub);
         release("3.62.0", base() + "/pkg.zip", minisign_sign(keysdir, other, package));
       },
       "signature"},
      {"no key configured",
       [&] {
         // The release itself is in order. Without a key the check still offers it, and the
         // install must refuse it.
         settings(base() + "/latest", "");
         release("3.62.0", base() + "/pkg.zip", minisign_sign(keysdir, keys, package));
       },
       "signature key"},
      {"a package over plain http",
       [&] {
         settings(base() + "/latest", pub);
         release("3.62.0", "http://127.0.0.1:" + std::to_string(server->port()) + "/pkg.zip",
                 minisign_sign(keysdir, keys, package));
       },
       "`https`"},
      {"a package redirected to http",
       [&] {
         settings(base() + "/latest", pub);
         // The release names an https address, so checking that one alone is not enough: the
         // target of the redirect has to be checked too.
         routes({{"/moved.zip", {{"status", 302}, {"location", "http://127.0.0.1:" + std::to_string(server->port()) + "/pkg.zip"}}}});
         release("3.62.0", base() + "/moved.zip", minisign_sign(keysdir, keys, package));
       },
       "not `https`"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto app = start();
    json update = zelk::testing::ok_value(app->call("plugin:updater|check"));
    // The check must succeed in every case, so that the refusal comes from the download or the
    // install.
    ASSERT_TRUE(update.is_object()) << c.what;
    auto r = app->call("plugin:updater|download_and_install", {{"rid", update["rid"]}});
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(zelk::testing::err_text(r).find(c.error_part), std::string::npos) << c.what << ": " << zelk::testing::err_text(r);
    EXPECT_EQ(folder_files(program.path()), kOld) << c.what;
    // Takes the redirect away again for later cases. In cases that set no routes the file does not
    // exist, and remove then just returns false.
    fs::remove(site / "routes.json");
  }
}

TEST_F(UpdaterPlugin, DownloadVerifiesAndHoldsThePackageUntilInstall) {
  const std::string pub = encoding::base64_encode(read_file(keys.pub));
  settings(base() + "/latest", pub);
  release("3.62.0", base() + "/pkg.zip", minisign_sign(keysdir, keys, package));
  auto app = start();
  json update = zelk::testing::ok_value(app->call("plugin:updater|check"));
  ASSERT_TRUE(update.is_object());
  const json rid = {{"rid", update["rid"]}};
  // A check only yields the description of the update. Install must refuse while no verified
  // package is held, and the same handle must still work for the download afterwards.
  auto early = app->call("plugin:updater|install", rid);
  ASSERT_FALSE(early);
  EXPECT_NE(zelk::testing::err_text(early).find("download it first"), std::string::npos) << zelk::testing::err_text(early);
  zelk::testing::ok_value(app->call("plugin:updater|download", rid));
  // Downloading alone must not touch the program folder.
  EXPECT_EQ(folder_files(program.path()), kOld);
  zelk::testing::ok_value(app->call("plugin:updater|install", rid));
  EXPECT_EQ(folder_files(program.path()), kNew);
  // The installed update is let go: installing it again needs a new check.
  auto again = app->call("plugin:updater|install", rid);
  ASSERT_FALSE(again);
  EXPECT_NE(zelk::testing::err_text(again).find("check for updates again"), std::string::npos);
  EXPECT_FALSE(app->call("plugin:updater|download", json{{"rid", "1"}}));
}

TEST_F(UpdaterPlugin, DownloadRefusesATamperedPackageAndInstallThenHasNothing) {
  settings(base() + "/latest", encoding::base64_encode(read_file(keys.pub)));
  release("3.62.0", base() + "/pkg.zip", minisign_sign(keysdir, other, package));
  auto app = start();
  json update = zelk::testing::ok_value(app->call("plugin:updater|check"));
  ASSERT_TRUE(update.is_object());
  const json rid = {{"rid", update["rid"]}};
  auto r = app->call("plugin:updater|download", rid);
  ASSERT_FALSE(r);
  EXPECT_NE(zelk::testing::err_text(r).find("signature"), std::string::npos) << zelk::testing::err_text(r);
  // A package that failed its signature check must not stay behind as downloaded, or this call
  // would install it.
  EXPECT_FALSE(app->call("plugin:updater|install", rid));
  EXPECT_EQ(folder_files(program.path()), kOld);
}

TEST_F(UpdaterPlugin, ChecksThatFindNoUpdateOrMayNotAsk) {
  const std::string pub = encoding::base64_encode(read_file(keys.pub));
  const std::string sig = minisign_sign(keysdir, keys, package);
  // The release carries a valid signature in every case, so none of the outcomes comes from it. In
  // the cases with a route or an http endpoint the version is newer, so a missing update cannot be
  // put down to the version there.
  struct Case {
    const char* what;
    std::string endpoint, version;
    json routes;
    const char* error_part;  // empty: no update (null)
  } cases[] = {
      {"the same version", base() + "/latest", "3.61.54", json::object(), ""},
      {"an older version", base() + "/latest", "3.60.0", json::object(), ""},
      {"a pre-release of the running version", base() + "/latest", "3.61.54-beta.1", json::object(), ""},
      {"nothing new (204)", base() + "/none", "3.62.0", {{"/none", {{"status", 204}}}}, ""},
      {"an http endpoint", "http://127.0.0.1:" + std::to_string(server->port()) + "/latest", "3.62.0", json::object(), "`https`"},
      {"an endpoint redirected to http", base() + "/old",  "3.62.0",
       {{"/old", {{"status", 301}, {"location", "http://127.0.0.1:" + std::to_string(server->port()) + "/latest"}}}}, "not `https`"},
      {"a server error", base() + "/broken", "3.62.0", {{"/broken", {{"status", 500}}}}, "status 500"},
  };
  for (const auto& c : cases) {
    settings(c.endpoint, pub);
    release(c.version, base() + "/pkg.zip", sig);
    // Written for every case, also when empty, which clears the routes of the case before.
    routes(c.routes);
    auto app = start();
    auto r = app->call("plugin:updater|check");
    // An empty `error_part` means that the check succeeds and answers null; otherwise it must fail
    // with that text.
    if (*c.error_part == 0) {
      EXPECT_TRUE(zelk::testing::ok_value(r).is_null()) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_NE(zelk::testing::err_text(r).find(c.error_part), std::string::npos) << c.what << ": " << zelk::testing::err_text(r);
    }
  }
}

TEST_F(UpdaterPlugin, AStartFinishesAnInstallAKilledRunLeftJournaled) {
  // A staging folder of a run that has ended, journaled, one file already moved.
  const fs::path staging = program / ".zelk-tmp-999999999-00000000000000aa";
  fs::create_directories(staging / kStagedFiles);
  write_file(staging / kStagedFiles / "zelk-pdf-text", "new helper");
  write_file(staging / kStagedFiles / "zelk-thumbnail", "new thumbnailer");
  // zelk is already in place and missing from the staging folder, yet the journal below still
  // lists it. Finishing must take such a file as moved instead of failing on it.
  write_file(program / "zelk", "new main");
  write_file(staging / kUpdateJournal, json{{"files", {"zelk", "zelk-pdf-text", "zelk-thumbnail"}}}.dump());
  // And one that never got its journal: dropped.
  const fs::path unfinished = program / ".zelk-tmp-999999998-00000000000000bb";
  fs::create_directories(unfinished / kStagedFiles);
  // If a folder without a journal were finished too, "half" would end up as zelk and the
  // comparison at the end would fail.
  write_file(unfinished / kStagedFiles / "zelk", "half");
  // The settings tell the start which program folder to look in. The key is empty, so finishing a
  // journaled install must not depend on one.
  settings(base() + "/latest", "");
  auto app = start();
  // No command was sent, so the start alone did the work. Equality also shows that both staging
  // folders are gone, since they would be listed as "<dir>".
  EXPECT_EQ(folder_files(program.path()), kNew);
}
