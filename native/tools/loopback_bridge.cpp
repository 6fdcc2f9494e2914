// The loopback bridge: a small HTTP/1.1 server on 127.0.0.1, one request per
// connection (each answered with "Connection: close"), a thread per
// connection. The bridge path runs exactly the desktop bridge's checks and
// encoding (framework/bridge); the event stream and the control path check
// the same token and origin.
#include "loopback_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/posix.h"
#include "framework/bridge.h"
#include "lib/window_events.h"

namespace zelk::tools {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr auto kStopWait = std::chrono::seconds(10);

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string, std::less<>> headers;  // names in ASCII lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

// Sends every byte; a peer that went away ends the write (no SIGPIPE).
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reads one request: the head up to its blank line, then exactly the body
// its Content-Length announces. Chunked bodies are not taken.
Result<HttpRequest> read_request(int fd) {
  std::string data;
  std::size_t head_end = std::string::npos;
  char buf[16 * 1024];
  while (head_end == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("the connection closed before the request was complete");
    data.append(buf, static_cast<std::size_t>(n));
    head_end = data.find("\r\n\r\n");
    if (head_end == std::string::npos && data.size() > kMaxHead) return fail("the request head is too large");
  }
  HttpRequest req;
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  auto sp1 = first.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return fail("the request line is malformed");
  req.method = std::string(first.substr(0, sp1));
  std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  req.path = std::string(target.substr(0, target.find_first_of("?#")));
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                  : line_end - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers[ascii_lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
  }
  if (req.header("transfer-encoding")) return fail("chunked request bodies are not taken");
  std::size_t length = 0;
  if (auto cl = req.header("content-length")) {
    auto parsed = std::strtoull(cl->c_str(), nullptr, 10);
    if (parsed > bridge::kMaxBody) return fail("the request body is too large");
    length = static_cast<std::size_t>(parsed);
  }
  req.body = data.substr(head_end + 4);
  while (req.body.size() < length) {
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, length - req.body.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("the connection closed before the request body was complete");
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  req.body.resize(length);
  return req;
}

std::string_view status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Error";
  }
}

void send_response(int fd, const assets::HttpResponse& res) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n",
                                 res.status, status_text(res.status), res.content_type, res.body.size());
  for (const auto& [name, value] : res.headers) head += fmt::format("{}: {}\r\n", name, value);
  head += "\r\n";
  if (send_all(fd, head)) (void)send_all(fd, std::string_view(reinterpret_cast<const char*>(res.body.data()),
                                                                 res.body.size()));
}

assets::HttpResponse json_answer(int status, const json& body) {
  assets::HttpResponse res;
  res.status = status;
  res.content_type = "application/json";
  const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  res.body.assign(text.begin(), text.end());
  res.headers.emplace_back("Cache-Control", "no-store");
  return res;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

struct LoopbackBridge::Impl : std::enable_shared_from_this<LoopbackBridge::Impl> {
  App& app;
  platform::HeadlessBackend& backend;
  std::string page_origin;
  std::string token;
  posix::UniqueFd listener;
  int port = 0;
  int wake[2] = {-1, -1};
  std::thread acceptor;

  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  int active = 0;                    // connections being served
  std::list<int> open_fds;           // their sockets, shut down when stopping
  std::deque<std::string> pending;   // event frames not yet taken by every stream
  std::uint64_t first_seq = 0;       // sequence number of pending.front()
  std::map<int, std::uint64_t> streams;  // stream socket -> next frame it sends

  Impl(App& a, platform::HeadlessBackend& b) : app(a), backend(b) {}

  // The token first, in time independent of its content; then the origin.
  std::optional<std::string> check(const HttpRequest& req) const {
    auto t = req.header(ascii_lower(bridge::kTokenHeader));
    if (!t || !crypto::constant_time_equal(bytes_of(*t), bytes_of(token)))
      return std::string("the request does not come from the application's page");
    if (auto origin = req.header("origin"); origin && *origin != page_origin)
      return std::string("the request does not come from the application's origin");
    return std::nullopt;
  }

  void serve(int fd) {
    auto req = read_request(fd);
    if (!req) {
      send_response(fd, json_answer(400, json{{"err", req.error()}}));
      return;
    }
    if (req->path == bridge::kIpcPath) return serve_call(fd, *req);
    if (req->path == kEventsPath) return serve_events(fd, *req);
    if (req->path == kControlPath) return serve_control(fd, *req);
    send_response(fd, json_answer(404, json{{"err", "no such path"}}));
  }

  void serve_call(int fd, const HttpRequest& req) {
    bridge::Request br;
    br.token = req.header(ascii_lower(bridge::kTokenHeader));
    br.method = req.method;
    br.path = req.path;
    br.origin = req.header("origin");
    br.content_type = req.header("content-type");
    br.from_main_view = true;  // only the page the test opened holds the token
    if (auto why = bridge::refusal(br, token, page_origin)) return send_response(fd, bridge::refused(*why));
    auto call = bridge::parse_call(req.body);
    if (!call) return send_response(fd, bridge::encode_reply(fail(call.error())));
    auto answered = std::make_shared<std::promise<Reply>>();
    auto future = answered->get_future();
    Invocation inv;
    inv.command = std::move(call->cmd);
    inv.args = std::move(call->args);
    inv.responder = Responder([answered](Reply r) { answered->set_value(std::move(r)); });
    app.post_main([this, inv = std::move(inv)]() mutable { app.invoke(std::move(inv)); });
    send_response(fd, bridge::encode_reply(future.get()));
  }

  void serve_events(int fd, const HttpRequest& req) {
    if (req.method != "GET") return send_response(fd, bridge::refused("the event stream answers only GET"));
    if (auto why = check(req)) return send_response(fd, bridge::refused(*why));
    // The stream is counted before its "ready" goes out: an event sent as
    // soon as the client read it is kept for this stream, not dropped as
    // one no stream could receive.
    std::unique_lock lock(mutex);
    streams[fd] = first_seq + pending.size();
    lock.unlock();
    bool open = send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                             "Connection: close\r\n\r\n: ready\n\n");
    lock.lock();
    while (open) {
      changed.wait(lock, [&] { return stopping || streams[fd] < first_seq + pending.size(); });
      if (stopping) break;
      std::string frame = pending[static_cast<std::size_t>(streams[fd] - first_seq)];
      ++streams[fd];
      drop_sent_frames();
      lock.unlock();
      const bool sent = send_all(fd, frame);
      lock.lock();
      if (!sent) break;
    }
    streams.erase(fd);
    drop_sent_frames();
  }

  // Frames every open stream has sent are let go; with no stream open,
  // nothing is kept (the desktop window drops what a page cannot receive).
  void drop_sent_frames() {
    std::uint64_t keep_from = first_seq + pending.size();
    for (const auto& [fd, next] : streams) keep_from = std::min(keep_from, next);
    while (first_seq < keep_from) {
      pending.pop_front();
      ++first_seq;
    }
  }

  void push_event(std::string_view event, std::string_view payload) {
    // One "data:" line per line of the JSON text; the stream joins them.
    const std::string text = "{\"event\":" + json(std::string(event)).dump() + ",\"payload\":" + std::string(payload) + "}";
    std::string frame;
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = text.find('\n', start);
      frame += "data: " + text.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    frame += "\n";
    {
      std::lock_guard lock(mutex);
      if (streams.empty() || stopping) return;
      pending.push_back(std::move(frame));
    }
    changed.notify_all();
  }

  // A test's stand-ins for the user outside the page, one JSON object:
  //   {"confirm": [bool, ...]}         the next message dialogs' answers
  //   {"pick": [[path, ...] | null]}   the next file dialogs' picks (null: cancelled)
  //   {"drop": {"paths": [...], "position"?: {"x", "y"}}}  files dropped on the window
  //   {"secondStart": [arg, ...]}      a second start handing over its arguments
  //   {"shown": true}                  answers the dialogs shown so far
  void serve_control(int fd, const HttpRequest& req) {
    if (req.method != "POST") return send_response(fd, bridge::refused("the control path answers only POST"));
    if (auto why = check(req)) return send_response(fd, bridge::refused(*why));
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return send_response(fd, json_answer(400, json{{"err", "expected a JSON object"}}));
    try {
      json answer = json::object();
      if (auto it = body.find("confirm"); it != body.end()) backend.script_message_answers(it->get<std::vector<bool>>());
      if (auto it = body.find("pick"); it != body.end()) {
        std::vector<std::optional<std::vector<std::string>>> picks;
        for (const auto& p : *it) {
          if (p.is_null()) picks.emplace_back(std::nullopt);
          else picks.emplace_back(p.get<std::vector<std::string>>());
        }
        backend.script_file_answers(std::move(picks));
      }
      if (auto it = body.find("drop"); it != body.end()) {
        auto paths = it->at("paths").get<std::vector<std::string>>();
        std::optional<platform::DropPosition> at;
        if (auto pos = it->find("position"); pos != it->end())
          at = platform::DropPosition{pos->at("x").get<double>(), pos->at("y").get<double>()};
        on_main([this, paths = std::move(paths), at] { backend.user_drops("main", paths, at); });
      }
      if (auto it = body.find("dragOver"); it != body.end()) {
        bool entered = it->get<bool>();
        on_main([this, entered] { backend.user_drags("main", entered); });
      }
      if (auto it = body.find("secondStart"); it != body.end()) {
        std::vector<std::string> args{"zelk"};
        for (const auto& a : *it) args.push_back(a.get<std::string>());
        on_main([this, args = std::move(args)] { handle_second_instance(app, args, "/"); });
      }
      if (body.contains("shown")) {
        json messages = json::array(), files = json::array();
        for (const auto& m : backend.shown_messages()) messages.push_back({{"title", m.title}, {"message", m.message}});
        for (const auto& f : backend.shown_file_dialogs())
          files.push_back({{"kind", f.kind == platform::FileDialogOptions::Kind::Save ? "save" : "open"},
                           {"title", f.title},
                           {"directory", f.directory},
                           {"multiple", f.multiple}});
        answer = {{"messages", messages}, {"files", files}};
      }
      send_response(fd, json_answer(200, json{{"ok", answer}}));
    } catch (const json::exception& e) {
      send_response(fd, json_answer(400, json{{"err", e.what()}}));
    }
  }

  // Runs `fn` on the event loop and waits for it, as a window event would.
  void on_main(std::function<void()> fn) {
    std::promise<void> done;
    app.post_main([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::list<int>::iterator where;
      {
        std::lock_guard lock(mutex);
        if (stopping) {
          ::close(fd);
          return;
        }
        ++active;
        where = open_fds.insert(open_fds.end(), fd);
      }
      // The thread holds the bridge: a request still running when stop()
      // gave up waiting keeps what it uses.
      std::thread([self = shared_from_this(), fd, where] {
        self->serve(fd);
        ::shutdown(fd, SHUT_WR);
        {
          std::lock_guard lock(self->mutex);
          self->open_fds.erase(where);
          --self->active;
        }
        ::close(fd);
        self->changed.notify_all();
      }).detach();
    }
  }
};

Result<std::unique_ptr<LoopbackBridge>> LoopbackBridge::start(App& app, platform::HeadlessBackend& backend,
                                                              std::string page_origin) {
  auto impl = std::make_shared<Impl>(app, backend);
  impl->page_origin = std::move(page_origin);
  ZELK_TRY(token, bridge::new_launch_token());
  impl->token = std::move(*token);
  impl->listener = posix::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener) return fail(posix::os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listener.get(), SOMAXCONN) != 0)
    return fail(posix::os_error_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail(posix::os_error_text(errno));
  impl->port = ntohs(addr.sin_port);
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) return fail(posix::os_error_text(errno));
  backend.on_page_event([weak = std::weak_ptr<Impl>(impl)](std::string_view, std::string_view event,
                                                           std::string_view payload) {
    if (auto self = weak.lock()) self->push_event(event, payload);
  });
  impl->acceptor = std::thread([raw = impl.get()] { raw->accept_loop(); });
  return std::unique_ptr<LoopbackBridge>(new LoopbackBridge(std::move(impl)));
}

LoopbackBridge::~LoopbackBridge() { stop(); }

int LoopbackBridge::port() const { return impl_->port; }
const std::string& LoopbackBridge::token() const { return impl_->token; }

void LoopbackBridge::stop() {
  if (!impl_ || !impl_->acceptor.joinable()) return;
  impl_->backend.on_page_event({});
  (void)::write(impl_->wake[1], "x", 1);
  impl_->acceptor.join();
  std::unique_lock lock(impl_->mutex);
  impl_->stopping = true;
  // Event streams end at once, requests not yet read are cut off, and calls
  // in flight are still answered.
  for (const auto& [fd, next] : impl_->streams) ::shutdown(fd, SHUT_RDWR);
  for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RD);
  impl_->changed.notify_all();
  impl_->changed.wait_for(lock, kStopWait, [&] { return impl_->active == 0; });
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

}  // namespace zelk::tools
