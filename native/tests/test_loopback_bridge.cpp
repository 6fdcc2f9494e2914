// The headless runner's loopback bridge (zelk-commands --serve), driven over
// real HTTP on 127.0.0.1: it listens on loopback only, at the port it
// prints; every path refuses a request without the launch token, and the
// bridge path refuses what the desktop bridge refuses; a call is answered as
// the desktop bridge answers it; events sent to the page arrive on the event
// stream; a drop through the control path reaches the page as the window's
// drop event does.
#ifdef ZELK_TEST_HOOKS
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/test_app.h"

using zelk::json;
using zelk::testing::TempDir;

namespace {

// The origin handed to the runner as the page's own. Nothing here connects to port 1; the text
// only has to match the Origin header, so the same address with port 2 counts as another origin.
constexpr const char* kPageOrigin = "http://127.0.0.1:1";

// The runner serving the bridge, its input held open until the object goes.
class ServingRunner {
 public:
  // Starts the runner as a child process and blocks until it has printed its first line, a JSON
  // object with the port and the launch token. The tests can therefore connect as soon as the
  // object exists.
  explicit ServingRunner(const std::filesystem::path& data_dir) {
    // The runner is looked up beside the test program itself, so the working directory does not
    // matter.
    auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zelk-commands";
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      // The child must drop its copy of the writing end of its own input. If it kept it, closing
      // the parent's end would never give the runner an end of input, and the destructor would
      // wait forever.
      close(in[1]);
      close(out[0]);
      std::string e = exe.string(), d = data_dir.string();
      execl(e.c_str(), e.c_str(), "--data-dir", d.c_str(), "--serve", kPageOrigin, static_cast<char*>(nullptr));
      // _exit ends a child whose exec failed without running the exit handlers or flushing the
      // buffers it inherited from the test program.
      _exit(127);
    }
    close(in[0]);
    // With the parent's copy of the writing end closed, a runner that dies without printing ends
    // the read loop below instead of blocking it.
    close(out[1]);
    input_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    // With exceptions off, a line that is not JSON becomes a discarded value and the constructor
    // still completes.
    ready_ = json::parse(line, nullptr, false);
  }
  // The input is closed before the wait because its end is what lets the runner finish. In the
  // tests the runner is declared after its TempDir, so it is destroyed first and the process is
  // gone before the folder is removed.
  ~ServingRunner() {
    close(input_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const json& ready() const { return ready_; }
  // Zero when the key is missing, which the tests catch with ASSERT_GT before they connect.
  int port() const { return ready_.value("bridge", 0); }
  std::string token() const { return ready_.value("token", std::string()); }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  json ready_;
};

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void send_text(int fd, const std::string& text) {
  // MSG_NOSIGNAL turns a connection closed by the runner into a failed send; a SIGPIPE would end
  // the whole test program.
  EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// A status of 0 means that the answer did not begin with an HTTP/1.1 status line.
struct Response {
  int status = 0;
  std::string head;
  std::string body;
};

// One request on its own connection, read to the end.
Response http(int port, const std::string& method, const std::string& path,
              const std::vector<std::string>& headers, const std::string& body = {}) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n", method, path);
  for (const auto& h : headers) text += h + "\r\n";
  // The length is sent for an empty body too, so the runner knows where the request ends without
  // the connection being closed.
  text += fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body;
  int fd = connect_to(port);
  send_text(fd, text);
  std::string all;
  char buf[4096];
  // Reads until the runner closes the connection, so this helper suits only answers that end. The
  // event stream stays open and is read by hand in its own test.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  close(fd);
  Response r;
  auto end = all.find("\r\n\r\n");
  // Without a blank line in the answer, end is npos: the whole text lands in head and body stays
  // empty.
  r.head = all.substr(0, end);
  if (end != std::string::npos) r.body = all.substr(end + 4);
  // The prefix has nine characters, so the code is at 9 to 11: "HTTP/1.1 403 Forbidden" gives 403.
  if (all.starts_with("HTTP/1.1 ")) r.status = std::stoi(all.substr(9, 3));
  return r;
}

// The local address of the listening socket on `port`, from the kernel's table.
std::string listening_address(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  // The kernel prints ports as four upper-case hex digits, so port 8080 is looked up as ":1F90".
  const std::string wanted = fmt::format(":{:04X}", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is a listening socket; connections that share the port have other states and are
    // passed over. The heading line drops out here as well, since its fourth word is "st".
    if (state == "0A" && local.ends_with(wanted)) return local.substr(0, local.find(':'));
  }
  return {};
}

}  // namespace

TEST(LoopbackBridge, ListensOnLoopbackAndChecksTheTokenOnEveryPath) {
  TempDir dir;
  ServingRunner runner(dir / "data");
  ASSERT_GT(runner.port(), 0) << runner.ready().dump();
  ASSERT_EQ(runner.token().size(), 64u);
  // The table shows the address as a hex number in the machine's byte order, hence the reversed
  // bytes on a little-endian machine. A socket listening on every address would read 00000000.
  EXPECT_EQ(listening_address(runner.port()), "0100007F");  // 127.0.0.1

  const std::string token = "X-Zelk-Token: " + runner.token();
  // Has the length of the real token, so a check of the length alone would let it through.
  const std::string other = "X-Zelk-Token: " + std::string(64, '0');
  const std::string json_type = "Content-Type: application/json";
  const std::string call = R"({"cmd":"db_query","args":{"pluginId":"com.zelk.notes","sql":"SELECT 'Minh' AS n","params":[]}})";
  const std::string page = "the request does not come from the application's page";
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::vector<std::string> headers;
    int status;
    std::string body;
  };
  // A missing Origin is accepted and only a different one is refused. The control path checks the
  // token before the body: without it "[]" answers 403, with it 400. An unknown path answers 404
  // to a request that carries the token.
  const std::vector<Case> cases = {
      {"a call", "POST", "/__zelk/ipc", {token, json_type}, 200, R"({"ok":[{"n":"Minh"}]})"},
      {"a call from the page's origin", "POST", "/__zelk/ipc", {token, json_type, "Origin: http://127.0.0.1:1"}, 200,
       R"({"ok":[{"n":"Minh"}]})"},
      {"no token", "POST", "/__zelk/ipc", {json_type}, 403, json{{"err", page}}.dump()},
      {"another token", "POST", "/__zelk/ipc", {other, json_type}, 403, json{{"err", page}}.dump()},
      {"another origin", "POST", "/__zelk/ipc", {token, json_type, "Origin: http://127.0.0.1:2"}, 403,
       R"({"err":"the request does not come from the application's origin"})"},
      {"not a POST", "GET", "/__zelk/ipc", {token, json_type}, 403, R"({"err":"the bridge answers only POST"})"},
      {"not JSON", "POST", "/__zelk/ipc", {token, "Content-Type: text/plain"}, 403, R"({"err":"the request is not JSON"})"},
      {"events without the token", "GET", "/__zelk/events", {}, 403, json{{"err", page}}.dump()},
      {"events from another origin", "GET", "/__zelk/events", {token, "Origin: http://evil.test"}, 403,
       R"({"err":"the request does not come from the application's origin"})"},
      {"control without the token", "POST", "/__zelk/test", {other}, 403, json{{"err", page}}.dump()},
      {"control that is not an object", "POST", "/__zelk/test", {token}, 400, R"({"err":"expected a JSON object"})"},
      {"another path", "GET", "/index.html", {token}, 404, R"({"err":"no such path"})"},
  };
  for (const auto& c : cases) {
    // The control path gets "[]", which is valid JSON but no object, as its 400 case needs.
    const std::string body = c.method == "POST" ? (c.path == "/__zelk/ipc" ? call : "[]") : "";
    Response r = http(runner.port(), c.method, c.path, c.headers, body);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.head;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
  // The refused calls ran nothing: the bridge still answers.
  EXPECT_EQ(http(runner.port(), "POST", "/__zelk/ipc", {token, json_type}, call).status, 200);
}

TEST(LoopbackBridge, EventsAndDropsReachTheEventStream) {
  TempDir dir;
  ServingRunner runner(dir / "data");
  ASSERT_GT(runner.port(), 0);
  const std::string token = "X-Zelk-Token: " + runner.token();
  int stream = connect_to(runner.port());
  send_text(stream, "GET /__zelk/events HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token + "\r\n\r\n");
  // The stream is open once its first comment arrived.
  std::string got;
  char buf[4096];
  // Text gathered by earlier calls stays in got and is searched again, so an event that arrived
  // together with a previous one is still found. A timeout, an error or a closed stream gives
  // false.
  auto read_until = [&](const std::string& needle) {
    // The ten seconds apply to each read, not to the whole wait.
    timeval tv{10, 0};
    setsockopt(stream, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (got.find(needle) == std::string::npos) {
      ssize_t n = read(stream, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  };
  // Waiting for this comment comes before the emit below, since an event sent while the stream is
  // not yet open could be missed.
  ASSERT_TRUE(read_until(": ready\n\n")) << got;
  EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << got;

  // An event the page sends through the native side comes back, one "data:"
  // line per line of its JSON text.
  Response emitted = http(runner.port(), "POST", "/__zelk/ipc", {token, "Content-Type: application/json"},
                          R"({"cmd":"plugin:event|emit","args":{"event":"e2e:ping","payload":{"who":"Minh"}}})");
  EXPECT_EQ(emitted.body, R"({"ok":null})");
  ASSERT_TRUE(read_until(R"(data: {"event":"e2e:ping","payload":{"who":"Minh"}})" "\n\n")) << got;

  // The position goes in as the integers 10 and 20 and reaches the page as 10.0 and 20.0, because
  // the expected text is that of floating-point numbers.
  Response dropped = http(runner.port(), "POST", "/__zelk/test", {token},
                          R"({"drop":{"paths":["/tmp/Ảnh.png"],"position":{"x":10,"y":20}}})");
  EXPECT_EQ(dropped.body, R"({"ok":{}})");
  ASSERT_TRUE(read_until(R"(data: {"event":"drag-drop://drop","payload":{"paths":["/tmp/Ảnh.png"],"position":{"x":10.0,"y":20.0}}})" "\n\n"))
      << got;
  close(stream);
}

#endif
