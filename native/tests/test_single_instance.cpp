// One instance per user over a Unix socket: the second process hands over
// its arguments and folder; the socket is owner-only; malformed or oversized
// messages are refused; a released instance lets the next process take over.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "platform/linux/single_instance.h"
#include "support/test_app.h"

using namespace zelk;
using namespace zelk::platform::linux_instance;

namespace {
std::unique_ptr<Instance> primary(const std::filesystem::path& dir) {
  auto got = acquire("app.test", {{"zelk"}, "/"}, dir);
  EXPECT_TRUE(got) << (got ? "" : got.error());
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Instance>>(*got));
  return std::move(std::get<std::unique_ptr<Instance>>(*got));
}
}  // namespace

TEST(SingleInstance, SecondStartHandsOverArgumentsAndFolder) {
  zelk::testing::TempDir tmp;
  auto inst = primary(tmp.path());
  struct stat st{};
  ASSERT_EQ(::stat(inst->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::promise<Handover> got;
  inst->listen([&](Handover h) { got.set_value(std::move(h)); });
  auto second = acquire("app.test", {{"zelk", "zelk://clip?d=x y"}, "/home/u/work"}, tmp.path());
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(std::holds_alternative<bool>(*second));
  auto h = got.get_future().get();
  EXPECT_EQ(h.args, (std::vector<std::string>{"zelk", "zelk://clip?d=x y"}));
  EXPECT_EQ(h.cwd, "/home/u/work");

  // After release the next process becomes the instance itself.
  inst->release();
  auto next = primary(tmp.path());
  EXPECT_TRUE(next);
}

TEST(SingleInstance, MessagesAreLengthLimitedAndWellFormed) {
  Handover h{{"zelk", "a\"b\n"}, "/x"};
  auto enc = encode(h);
  auto dec = decode(enc);
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->args, h.args);

  std::string big(4, '\0');
  big[0] = 0x7f;  // announces far more than the limit
  const std::string cases[] = {
      "",
      "\0\0\0",
      big,
      std::string("\0\0\0\x05", 4) + "[1,2]",
      std::string("\0\0\0\x02", 4) + "{}",
      std::string("\0\0\0\x10", 4) + "{}",  // length does not match
      std::string("\0\0\0\x16", 4) + R"({"args":[1],"cwd":"/"})",
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c)) << c.size();

  // A raw client that sends junk gets no handover, and the instance keeps listening.
  zelk::testing::TempDir tmp;
  auto inst = primary(tmp.path());
  std::promise<Handover> got;
  inst->listen([&](Handover x) { got.set_value(std::move(x)); });
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, inst->socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string junk = "\x7f\xff\xff\xffzzzz";
  ASSERT_GT(::write(fd, junk.data(), junk.size()), 0);
  char buf[4];
  EXPECT_LE(::read(fd, buf, sizeof buf), 0);  // closed without an answer
  ::close(fd);
  ASSERT_TRUE(acquire("app.test", {{"zelk", "after"}, "/"}, tmp.path()));
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get().args.back(), "after");
}

TEST(SingleInstance, RuntimeFolderMustBePrivate) {
  zelk::testing::TempDir tmp;
  auto open_dir = tmp / "open";
  std::filesystem::create_directories(open_dir);
  ::chmod(open_dir.c_str(), 0777);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", open_dir.c_str(), 1);
  auto dir = runtime_dir("app.zelk.test");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_NE(*dir, open_dir);  // a world-writable folder is not used
  struct stat st{};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  auto priv = tmp / "priv";
  std::filesystem::create_directories(priv);
  ::chmod(priv.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", priv.c_str(), 1);
  EXPECT_EQ(*runtime_dir("app.zelk.test"), priv);
  if (old)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, IdleConnectionsDoNotHoldBackASecondStart) {
  zelk::testing::TempDir tmp;
  auto inst = primary(tmp.path());
  std::promise<Handover> got;
  inst->listen([&](Handover x) { got.set_value(std::move(x)); });
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, inst->socket_path().c_str());
  // Connections that send nothing, or half a length, and stay open: more of
  // them than the listener keeps at once.
  std::vector<int> idle;
  for (int i = 0; i < 24; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (i % 2) {
      ASSERT_EQ(::write(fd, "\0\0", 2), 2);
    }
    idle.push_back(fd);
  }
  auto second = acquire("app.test", {{"zelk", "through"}, "/"}, tmp.path());
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<bool>(*second));
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get().args.back(), "through");
  for (int fd : idle) ::close(fd);
}
