// The libcurl transfers behind HttpClient: one easy handle per request (so no
// name cache is shared between requests and pins apply to this request
// alone), attached to the client's share of connections and TLS sessions.
#include "commands/net/http_client.h"

#include <array>
#include <cstring>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "commands/net/address_guard.h"

namespace zelk::net {

namespace {

std::once_flag g_curl_init;

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What one transfer collects; the callbacks see it through their user pointer.
struct Transfer {
  const HttpRequest* request;
  const ClientOptions* options;
  CURL* easy = nullptr;
  ResponseHead head;
  // True between a status line and the blank line that ends its head; outside that span, as for
  // trailers after the body, header lines are ignored.
  bool in_head_block = false;
  bool head_done = false;
  // This flag and those below record why a callback stopped the transfer, which libcurl's result
  // code alone does not tell.
  bool skipped = false;
  bool stopped = false;
  bool too_large = false;
  bool blocked = false;
  std::string body;
};

// Takes nineteen digits at most: the largest such number, just under 10^19, fits in 64 bits, so
// the sum cannot overflow. An empty, signed or longer text gives no length.
std::optional<std::uint64_t> parse_length(std::string_view v) {
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Called with the head complete; false stops the transfer.
bool finish_head(Transfer& t) {
  t.head_done = true;
  // The length is filled in before on_head runs, so the callback can use it; with repeated headers
  // the last one counts.
  for (const auto& h : t.head.headers)
    if (ascii_iequal(h.name, "content-length")) t.head.content_length = parse_length(h.value);
  HeadAction action = t.request->on_head ? t.request->on_head(t.head) : HeadAction::Read;
  if (action == HeadAction::Skip) {
    t.skipped = true;
    return false;
  }
  if (action == HeadAction::Fail) {
    t.stopped = true;
    return false;
  }
  // Comes after the action, so a skipped redirect is not refused for its size. A max_body of 0
  // means no limit.
  if (t.request->max_body && t.head.content_length && *t.head.content_length > t.request->max_body) {
    t.too_large = true;
    return false;
  }
  return true;
}

// libcurl hands over one header line per call, without a terminating NUL. Returning a count other
// than `len` aborts the transfer with CURLE_WRITE_ERROR, which is how a false from finish_head
// takes effect.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new response head (an interim 1xx one is replaced by the next).
    t.head = ResponseHead{};
    t.in_head_block = true;
    auto sp = line.find(' ');
    // `HTTP/1.1 200 OK` has its first blank at index 8, so the three characters from index 9 give
    // 200.
    if (sp != std::string_view::npos) t.head.status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return len;
  }
  if (!t.in_head_block) return len;
  if (line == "\r\n" || line == "\n") {
    t.in_head_block = false;
    // An interim head ends without finish_head, so on_head is not asked about it and head_done
    // stays false.
    if (t.head.status >= 100 && t.head.status < 200) return len;
    return finish_head(t) ? len : 0;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.head.headers.empty()) {
    t.head.headers.back().value += " " + std::string(trim_blanks(line));
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t.head.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (!t.head_done) {
    // A response without a header block we saw end (HTTP/0.9 is off): treat
    // the head as complete now.
    if (!finish_head(t)) return 0;
  }
  // Catches a body whose length was not declared, before it is stored: with a limit of 10 and 8
  // bytes held, 2 more are accepted and 3 are refused.
  if (t.request->max_body && t.body.size() + len > t.request->max_body) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, len);
  if (t.request->on_body_piece) t.request->on_body_piece(len);
  return len;
}

std::optional<std::string> sockaddr_text(const struct sockaddr* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
  }
  if (addr->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
  }
  return std::nullopt;
}

// The socket-opening backstop: an internal address is refused before any
// socket exists, whatever the name resolved to.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, struct curl_sockaddr* address) {
  // With guard_sockets on, loopback has no exemption here, so the local model endpoint needs a
  // client with it off. An address that cannot be turned into text or parsed is then refused as
  // well.
  auto& t = *static_cast<Transfer*>(user);
  bool allowed = true;
  std::string text = "?";
  if (purpose != CURLSOCKTYPE_IPCXN) {
    allowed = false;
  } else if (auto s = sockaddr_text(&address->addr)) {
    text = *s;
    if (t.options->guard_sockets) {
      auto ip = parse_ip_literal(text);
      allowed = ip && !is_internal_ip(*ip);
    }
  } else {
    allowed = !t.options->guard_sockets;
  }
  if (t.options->on_socket) t.options->on_socket(text, allowed);
  if (!allowed) {
    // Stays set even if libcurl goes on to another address and connects, so send still reports
    // Blocked.
    t.blocked = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

// libcurl keeps only the pointer to a list, so these objects must live until the transfer is over;
// the strings themselves are copied on append.
struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  void add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (ascii_iequal(h.name, name)) return true;
  return false;
}

}  // namespace

std::optional<std::string> ResponseHead::first(std::string_view name) const {
  for (const auto& h : headers)
    if (ascii_iequal(h.name, name)) return h.value;
  return std::nullopt;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  return true;
}

// Refusing CR and LF keeps a value from starting a header line of its own. Tabs and bytes from
// 0x80 up pass; send applies the same test to the method.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

struct HttpClient::Share {
  CURLSH* handle = nullptr;
  // One mutex per kind of shared data, since transfers on different threads may use the share at
  // once. libcurl takes a lock during curl_share_cleanup too, so the mutexes must still exist when
  // the destructor body runs.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->locks[data].unlock(); }
};

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)) {}
HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::build(ClientOptions options) {
  CURLcode init = CURLE_OK;
  std::call_once(g_curl_init, [&] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return fail(std::string("TLS backend cannot be initialized: ") + curl_easy_strerror(init));
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(options)));
  client->share_ = std::make_unique<Share>();
  auto* sh = curl_share_init();
  if (!sh) return fail(std::string("TLS backend cannot be initialized"));
  client->share_->handle = sh;
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Share::lock);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
  // The lock callbacks get this raw pointer, so the Share lives on the heap and must not be moved
  // or replaced while the handle exists.
  curl_share_setopt(sh, CURLSHOPT_USERDATA, client->share_.get());
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return client;
}

HttpResult HttpClient::send(const HttpRequest& request) {
  auto builder_error = [](std::string detail) { return std::unexpected(HttpError{HttpFailure::Builder, detail}); };
  // These checks come before the easy handle exists, so their early returns have nothing to free.
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name)) return builder_error("invalid header name");
    if (!valid_header_value(h.value)) return builder_error("invalid header value");
  }
  if (!valid_header_value(request.method) || request.method.empty()) return builder_error("invalid method");
  // Only 0x21 to 0x7e pass, so blanks and non-ASCII characters must already be percent-encoded.
  for (unsigned char c : request.url)
    if (c <= 0x20 || c >= 0x7f) return builder_error("invalid URL");

  CURL* easy = curl_easy_init();
  if (!easy) return std::unexpected(HttpError{HttpFailure::Send, "out of memory"});
  Transfer t{&request, &options_, easy};
  CurlList headers, pins, targets;
  for (const auto& h : request.headers) {
    // "Name;" sends an empty value ("Name:" would remove the header).
    headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // A name with a bare colon removes a header libcurl would add itself: here the form type it
  // gives a POST body, and below `Expect: 100-continue`, which can hold a large body back while
  // waiting for an answer.
  if (!has_header(request.headers, "content-type")) headers.add("Content-Type:");
  if (!has_header(request.headers, "expect")) headers.add("Expect:");
  for (const auto& p : request.resolve) pins.add(p);
  for (const auto& p : request.connect_to) targets.add(p);

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy also overrides the proxy environment variables. A proxy would look up the host
  // itself, without the pins, and the address checks would see the proxy's address instead of the
  // host's.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  if (pins.list) curl_easy_setopt(easy, CURLOPT_RESOLVE, pins.list);
  if (targets.list) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, targets.list);
  if (!options_.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
  if (!options_.ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  auto connect = request.connect_timeout ? *request.connect_timeout : options_.connect_timeout;
  // Zero keeps libcurl's own connect limit; a zero request.timeout leaves the whole transfer
  // without one.
  if (connect.count() > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  if (request.timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);

  // Without NOBODY libcurl would wait for a body that a HEAD answer does not have. A body set on
  // the request is not sent in this case.
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.body) {
    // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so
    // request.body must stay unchanged until the transfer ends. POSTFIELDS selects POST; for
    // another method only the verb is replaced.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(easy);
  char* ip = nullptr;
  HttpResponse response;
  // The text belongs to the easy handle, so it is copied before the cleanup; errbuf is local and
  // stays readable afterwards.
  if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) response.primary_ip = ip;
  curl_easy_cleanup(easy);

  auto failure = [&](HttpFailure kind) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return std::unexpected(HttpError{kind, detail, t.head_done});
  };
  // The flags are tested before `rc`, where a stop by a callback looks like a write or connect
  // error and would be reported as a Body or Send failure.
  if (t.blocked) return failure(HttpFailure::Blocked);
  if (t.too_large) return failure(HttpFailure::TooLarge);
  if (t.stopped) return failure(HttpFailure::Stopped);
  // A skip is expected to end in CURLE_WRITE_ERROR and counts as success; a different error after
  // a skip is still a failure.
  if (rc != CURLE_OK && !(t.skipped && rc == CURLE_WRITE_ERROR)) {
    if (rc == CURLE_OPERATION_TIMEDOUT) return failure(HttpFailure::Timeout);
    return failure(t.head_done ? HttpFailure::Body : HttpFailure::Send);
  }
  // The second, independent check: the address the transfer really used.
  if (options_.guard_sockets && !response.primary_ip.empty()) {
    // A connection reused from the share opens no socket, so on_open_socket has no say in this
    // request; this check covers that case. An address that cannot be parsed is refused like an
    // internal one.
    auto used = parse_ip_literal(response.primary_ip);
    if (!used || is_internal_ip(*used)) {
      t.blocked = true;
      if (options_.on_socket) options_.on_socket(response.primary_ip, false);
      return std::unexpected(HttpError{HttpFailure::Blocked, "connected to an internal address", t.head_done});
    }
  }
  response.head = std::move(t.head);
  response.body = std::move(t.body);
  response.body_read = !t.skipped;
  return response;
}

}  // namespace zelk::net
