// The file vault on real files: hashes compared with sha256sum, the quota
// table, the 2 GiB boundary on sparse files, leftovers, store and sweep
// running together, previews, opening copies and export, and the hostile
// cases (devices, FIFOs, links planted at destinations, path tricks).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/files_vault.h"
#include "commands/grants.h"
#include "tests/support/files.h"
#include "tests/support/grants.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::member_names;
using zelk::testing::ok_value;
using zelk::testing::ordered_value;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
namespace fs = std::filesystem;

namespace {

using zelk::testing::write_file;
using zelk::testing::read_file;

// Drives the vault's commands on real files in a temporary folder, then checks both the replies
// and what is left on disk. Expected hashes are the first 64 characters printed by the system's
// sha256sum, so the vault's own hashing does not judge itself. The fixture gives a test its own
// app and a granted source folder. Sources go in through its store helper, and the blobs are then
// looked at through usage, sweep, preview, opening and export, or directly at their path, which is
// a folder named by the first two hash digits and then the full hash.
std::string sha256sum(const fs::path& p) {
  std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[65] = {};
  std::size_t n = f ? std::fread(buf, 1, 64, f) : 0;
  if (f) ::pclose(f);
  return std::string(buf, n);
}

// Members initialise in declaration order: T is computed from tmp and vault from app, so neither
// pair can be swapped.
class Vault : public ::testing::Test {
 protected:
  TempDir tmp;
  // The canonical form has no symbolic links left in it, so paths built from T can be compared as
  // text with the paths the commands answer.
  fs::path T = fs::canonical(tmp.path());
  TestApp app;
  fs::path vault = app.data_dir() / "files-vault";

  // Without this grant the stores below would be refused for their path before reaching the rule
  // under test.
  void SetUp() override { ASSERT_TRUE(zelk::testing::grant_path(app, T)); }
  // The default quota is 2^40 bytes (1 TiB), far above what these tests store, so quota matters
  // only where a test passes its own limit.
  Reply store(const fs::path& p, std::uint64_t max = 1ull << 40) {
    return app.call("vault_store", {{"path", p.string()}, {"maxTotalBytes", max}});
  }
  // Looks only at the top level of the vault, not inside the shard folders, and gives an empty
  // list when the vault was not created. Tests expect it empty after successes and refusals alike.
  std::vector<std::string> tmp_files() {
    std::vector<std::string> out;
    if (fs::exists(vault))
      for (const auto& e : fs::directory_iterator(vault))
        if (is_vault_temp_name(e.path().filename().string())) out.push_back(e.path().filename());
    return out;
  }
};

}  // namespace

TEST_F(Vault, StoresOnceUnderTheContentHash) {
  write_file(T / "a.txt", "hello vault");
  write_file(T / "copy.txt", "hello vault");
  write_file(T / "empty", "");
  json first = ok_value(store(T / "a.txt"));
  EXPECT_EQ(first, (json{{"hash", sha256sum(T / "a.txt")}, {"size", 11}, {"already", false}}));
  // The path differs but the bytes are equal, so the second store finds the first one's blob.
  EXPECT_EQ(ok_value(store(T / "copy.txt"))["already"], true);
  // The text the page gets keeps the record's field order.
  EXPECT_EQ(member_names(ordered_value(app.call_raw("vault_store", {{"path", (T / "copy.txt").string()}, {"maxTotalBytes", 1u << 30}}))),
            (std::vector<std::string>{"hash", "size", "already"}));
  // For a hash starting with "ab" the blob would be vault/ab/ab..., with the full hash repeated as
  // the file name.
  const std::string h = first["hash"];
  EXPECT_EQ(read_file(vault / h.substr(0, 2) / h), "hello vault");
  EXPECT_EQ(ok_value(store(T / "empty"))["hash"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Three files went in but two blobs exist: the copy adds nothing, and the empty file adds one to
  // the count and 0 to the bytes (11 + 0).
  EXPECT_EQ(ok_value(app.call("vault_usage")), (json{{"bytes", 11}, {"count", 2}}));
  EXPECT_TRUE(tmp_files().empty());
}

TEST_F(Vault, QuotaTable) {
  write_file(T / "900", std::string(900, 'n'));
  write_file(T / "200", std::string(200, 't'));
  write_file(T / "100", std::string(100, 'o'));
  write_file(T / "empty", "");
  // The rows share one vault and run in order, so each depends on the bytes stored before it. The
  // error reads vault_full:used:limit. With 900 bytes used, 200 more would make 1100 and is
  // refused at 1000, while 100 more makes exactly 1000 and fits: the limit is inclusive. The empty
  // file fits even a limit of 0.
  struct Case {
    fs::path file;
    std::uint64_t max;
    std::string expect;  // "stored", "already" or the error
  } cases[] = {
      {T / "empty", 0, "stored"},
      {T / "100", 0, "vault_full:0:0"},
      {T / "900", 1000, "stored"},
      {T / "200", 1000, "vault_full:900:1000"},
      {T / "100", 1000, "stored"},
      // Over quota: only what is already stored is accepted, with no copy made.
      {T / "900", 10, "already"},
      {T / "200", 10, "vault_full:1000:10"},
  };
  for (const auto& c : cases) {
    auto r = store(c.file, c.max);
    // A refusal has to be sorted out first, because only a successful reply carries the "already"
    // field.
    std::string got = !r ? err_text(r) : ok_value(r)["already"].get<bool>() ? "already" : "stored";
    EXPECT_EQ(got, c.expect) << c.file << " max " << c.max;
  }
  // The total is 0 + 900 + 100 bytes in three blobs; the refused stores and the repeated one added
  // nothing.
  EXPECT_EQ(ok_value(app.call("vault_usage")), (json{{"bytes", 1000}, {"count", 3}}));
  EXPECT_TRUE(tmp_files().empty());
}

TEST_F(Vault, TwoGibBoundaryOnSparseFiles) {
  // Truncating an empty file upwards makes it sparse, so it reports over 2 GiB without that much
  // data being written. Both start one byte above the limit; "exact" is cut back to the limit
  // further down.
  for (auto [name, size] : {std::pair{"exact", kVaultMaxFile + 1}, std::pair{"over", kVaultMaxFile + 1}}) {
    std::ofstream(T / name).close();
    ASSERT_EQ(::truncate((T / name).c_str(), static_cast<off_t>(size)), 0);
  }
  // The error carries the size of the file, 2147483648 + 1, not the limit.
  EXPECT_EQ(err_text(store(T / "over")), "file_too_large:2147483649");
  // Exactly 2 GiB passes the size test; stored over quota it is only hashed.
  ASSERT_EQ(::truncate((T / "exact").c_str(), static_cast<off_t>(kVaultMaxFile)), 0);
  // Getting the quota error instead of file_too_large shows that the size limit itself is still an
  // accepted size.
  EXPECT_EQ(err_text(store(T / "exact", 0)), "vault_full:0:0");
  EXPECT_TRUE(tmp_files().empty());
}

TEST_F(Vault, OnlyRegularFilesAreStored) {
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((T / "fifo").c_str(), 0600), 0);
  fs::create_directories(T / "folder");
  EXPECT_EQ(err_text(store(T / "fifo")), "Chỉ đọc được file thường");
  EXPECT_EQ(err_text(store(T / "folder")), "is_directory");
  // A link to a device outside the grant is refused by the guard; the device itself is never read.
  fs::create_symlink("/dev/zero", T / "zero");
  EXPECT_FALSE(store(T / "zero").has_value());
  EXPECT_FALSE(fs::exists(vault / "82"));
}

TEST_F(Vault, SweepAndItsLeftovers) {
  write_file(T / "a", "a");
  write_file(T / "b", "b");
  // Each source is one byte long, which makes the byte totals below equal to the blob counts.
  const std::string ha = ok_value(store(T / "a"))["hash"], hb = ok_value(store(T / "b"))["hash"];
  // Of the entries planted from here on, only this one is a regular file with a temporary name at
  // the root, and it is the only one the sweep is expected to delete. The folder with a similar
  // name must survive.
  write_file(vault / ".tmp-1-2", "left by a crash");
  fs::create_directories(vault / ".tmp-folder");
  write_file(vault / ha, "a hash name at the root");
  write_file(vault / "zz" / ha, "in the wrong shard");
  write_file(vault / ha.substr(0, 2) / "deeper" / ha, "too deep");
  // The same hash in capitals, used twice: as a file name in its own shard and as an entry of the
  // keep list.
  std::string upper = hb;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  write_file(vault / upper.substr(0, 2) / upper, "upper");
  // Usage counts only blobs whose name and place both fit the layout, so the planted files add
  // nothing to the two real ones.
  EXPECT_EQ(ok_value(app.call("vault_usage")), (json{{"bytes", 2}, {"count", 2}}));
  // Upper case and odd lengths protect nothing.
  EXPECT_EQ(ok_value(app.call("vault_gc", {{"keep", {ha, upper, ha.substr(1)}}})), (json{{"removed", 1}, {"freed", 1}}));
  // Only the blob of "a" was named in a valid form. The blob of "b" goes, since its capital
  // spelling in the list does not match it, and accounts for the one removal and one byte freed.
  // The deleted leftover is in neither figure.
  EXPECT_TRUE(fs::exists(vault / ha.substr(0, 2) / ha));
  EXPECT_FALSE(fs::exists(vault / hb.substr(0, 2) / hb));
  EXPECT_FALSE(fs::exists(vault / ".tmp-1-2"));
  EXPECT_TRUE(fs::exists(vault / ".tmp-folder"));
  EXPECT_TRUE(fs::exists(vault / ha) && fs::exists(vault / "zz" / ha) && fs::exists(vault / ha.substr(0, 2) / "deeper" / ha));
}

TEST_F(Vault, NoVaultFolderIsCreatedByUsageOrSweep) {
  EXPECT_EQ(ok_value(app.call("vault_usage")), (json{{"bytes", 0}, {"count", 0}}));
  EXPECT_EQ(ok_value(app.call("vault_gc", {{"keep", json::array()}})), (json{{"removed", 0}, {"freed", 0}}));
  EXPECT_FALSE(fs::exists(vault));
}

TEST_F(Vault, StoreAndSweepTogetherNeverLoseACommittedBlob) {
  // The sweep keeps every hash the stores will produce, so only a sweep
  // reaching into a store's copy or commit could make one fail or vanish.
  std::vector<std::string> keep;
  for (int i = 0; i < 30; ++i) {
    const fs::path f = T / ("f" + std::to_string(i));
    // The letters repeat after 26 files, but every length differs, so files 0 and 26 (both all
    // "a") still hash differently and the final count can be 30.
    write_file(f, std::string(300000 + i, static_cast<char>('a' + i % 26)));
    keep.push_back(sha256sum(f));
  }
  std::atomic<bool> stop{false};
  std::thread sweeper([&] {
    while (!stop) (void)app.call("vault_gc", {{"keep", keep}});
  });
  for (int i = 0; i < 30; ++i) {
    auto r = store(T / ("f" + std::to_string(i)));
    ASSERT_TRUE(r.has_value()) << err_text(r);
    EXPECT_EQ(ok_value(r)["hash"], keep[i]);
  }
  // The flag must be set before the join, or the sweeper would loop on and the join would not
  // return.
  stop = true;
  sweeper.join();
  // Checked after the join, when no sweep can still be running and what exists is final.
  for (const auto& h : keep) EXPECT_TRUE(fs::exists(vault / h.substr(0, 2) / h)) << h;
  EXPECT_EQ(ok_value(app.call("vault_usage"))["count"], 30);
}

TEST(VaultNames, SanitizeFileName) {
  // Leading dots and spaces are dropped, then separators and control characters become "_". So
  // "../../etc/passwd" loses its first two dots and each slash turns into "_", giving
  // "_.._etc_passwd". A trailing dot stays, long names are cut to 180 characters, and a name with
  // nothing left becomes "file".
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "file"}, {"   ", "file"}, {"...", "file"}, {".hidden.txt", "hidden.txt"}, {"a/b:c?.txt", "a_b_c_.txt"},
      {" report.pdf ", "report.pdf"}, {"tab\t", "tab_"}, {"dot.", "dot."}, {"CON", "CON"},
      {"../../etc/passwd", "_.._etc_passwd"}, {std::string(200, 'x'), std::string(180, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
  for (const char* bad : {"ABC", "", "xyz"}) EXPECT_EQ(vault_blob_path("/v", bad).error(), "invalid_hash");
  // 63 and 65 digits sit on either side of the one accepted length, 64.
  EXPECT_EQ(vault_blob_path("/v", std::string(63, 'a')).error(), "invalid_hash");
  EXPECT_EQ(vault_blob_path("/v", std::string(65, 'a')).error(), "invalid_hash");
  EXPECT_EQ(*vault_blob_path("/v", std::string(64, 'a')), fs::path("/v/aa") / std::string(64, 'a'));
}

TEST_F(Vault, PreviewOpenAndExport) {
  write_file(T / "photo.png", "not really a png but bytes");
  const std::string h = ok_value(store(T / "photo.png"))["hash"];
  // Well formed but not stored, so it passes the hash check and gets as far as the lookup.
  const std::string missing(64, 'e');
  // Folds bytes and errors into one string; the "err:" prefix keeps a refusal from being mistaken
  // for content.
  auto preview = [&](json args) {
    auto r = app.call("vault_read_preview", args);
    return r ? std::string(r->bytes->begin(), r->bytes->end()) : "err:" + err_text(r);
  };
  EXPECT_EQ(preview({{"hash", h}}), "not really a png but bytes");
  EXPECT_EQ(preview({{"hash", h}, {"maxBytes", 3}}), "not");
  // A limit of 0 means no bytes, unlike a left-out limit, which gives this whole blob.
  EXPECT_EQ(preview({{"hash", h}, {"maxBytes", 0}}), "");
  EXPECT_EQ(preview({{"hash", missing}, {"maxBytes", 3}}), "err:vault_missing");
  EXPECT_EQ(preview({{"hash", "ABC"}}), "err:invalid_hash");

  // Opening: executable kinds and names without an extension are refused first.
  for (const char* name : {"setup.exe", "", "README"})
    EXPECT_EQ(err_text(app.call("vault_open", {{"hash", missing}, {"name", name}})), "executable_blocked") << name;
  EXPECT_EQ(ok_value(app.call("vault_open", {{"hash", h}, {"name", "../../Ảnh.png"}})), json(nullptr));
  const fs::path root = app.app().paths().cache_dir / "zelk-vault-open";
  const fs::path copy = root / h / "_.._Ảnh.png";
  // Exactly one path was handed to the system: the refused names above opened nothing.
  EXPECT_EQ(app.backend().opened_paths(), (std::vector<std::string>{copy.string()}));
  EXPECT_EQ(read_file(copy), "not really a png but bytes");
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A copy changed to other bytes of the same size is replaced, never reused.
  write_file(copy, "NOT REALLY A PNG BUT BYTES");
  ASSERT_TRUE(app.call("vault_open", {{"hash", h}, {"name", "../../Ảnh.png"}}));
  EXPECT_EQ(read_file(copy), "not really a png but bytes");
  // A link planted at the destination is refused and nothing goes through it.
  fs::create_symlink(T / "planted-target.png", root / h / "link.png");
  EXPECT_EQ(err_text(app.call("vault_open", {{"hash", h}, {"name", "link.png"}})), "Không ghi qua liên kết tượng trưng");
  // The link dangles, so a write that followed it would have created this file.
  EXPECT_FALSE(fs::exists(T / "planted-target.png"));

  // Export: the hash is checked before any dialog; then the destination.
  EXPECT_EQ(err_text(app.call("vault_export", {{"hash", "nope"}, {"name", "x"}})), "invalid_hash");
  EXPECT_TRUE(app.backend().shown_file_dialogs().empty());
  fs::create_directories(T / "out/folder");
  write_file(T / "out/existing.png", "old");
  fs::create_symlink(T / "outside.png", T / "out/link.png");
  // An empty pick stands for a cancelled dialog, which is a success with a null value. The other
  // rows are the path chosen by the user, and a success answers that same path.
  struct Case {
    std::optional<std::string> pick;
    std::string hash;
    std::string expect;
  } cases[] = {
      {std::nullopt, h, "ok:null"},
      {(T / "out/new.png").string(), h, "ok:" + (T / "out/new.png").string()},
      {(T / "out/existing.png").string(), h, "ok:" + (T / "out/existing.png").string()},
      {(T / "out/run.exe").string(), h, "executable_blocked"},
      {(T / "out/folder").string(), h, "invalid_path"},
      {(T / "out/link.png").string(), h, "invalid_path"},
      {(T / "out/none/x.png").string(), h, "No such file or directory (os error 2)"},
      {"/proc/self/x.png", h, "Truy cập file trong thư mục nhạy cảm bị chặn"},
      {(T / "out/late.png").string(), missing, "vault_missing"},
  };
  for (const auto& c : cases) {
    // Queues one dialog answer for the next call, so it has to be set anew for each row.
    app.backend().script_file_answers({c.pick ? std::optional(std::vector<std::string>{*c.pick}) : std::nullopt});
    auto r = app.call("vault_export", {{"hash", c.hash}, {"name", "Ảnh.png"}});
    EXPECT_EQ(r ? "ok:" + (ok_value(r).is_null() ? std::string("null") : ok_value(r).get<std::string>()) : err_text(r), c.expect)
        << (c.pick ? *c.pick : "cancel");
  }
  EXPECT_EQ(app.backend().shown_file_dialogs().back().default_path, "Ảnh.png");
  EXPECT_EQ(read_file(T / "out/existing.png"), "not really a png but bytes");
  // An export for sharing gets the user's usual mode (the umask's), not the
  // vault's owner-only one.
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  // Both a new file and a replaced one are checked. With a umask of 022, for example, the expected
  // mode is 0644.
  for (const char* name : {"out/new.png", "out/existing.png"})
    EXPECT_EQ(static_cast<mode_t>(fs::status(T / name).permissions() & fs::perms::all), 0666 & ~umask_now) << name;
  EXPECT_FALSE(fs::exists(T / "outside.png"));
  // Refusing the name must also leave no file behind at the chosen path.
  EXPECT_FALSE(fs::exists(T / "out/run.exe"));
}
