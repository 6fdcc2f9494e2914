// The HTTP layer of the network commands: one client per named use (its own
// connection and TLS-session cache), over libcurl, with what every use shares
// and nothing it must not do:
// - only http and https, never the environment's proxies, never redirects
//   (callers that follow redirects do so hop by hop, judging each target);
// - header names and values checked before they reach libcurl, which would
//   send a CR or LF inside a value as it is (header injection);
// - curl's own "Content-Type" and "Expect" left out unless the caller sets them;
// - a response-head hook (read the body, skip it, or stop), a body cap with the
//   declared-length check before any body byte, and a total and connect time-out;
// - pinned addresses (CURLOPT_RESOLVE on a fresh handle that shares no name
//   cache) and, for guarded clients, a second check at socket opening that
//   refuses any internal address whatever the name resolved to;
// - never a verbose or debug dump (it would carry the Authorization header).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelk::net {

struct Header {
  std::string name;
  std::string value;
};

struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;  // in the order received, values trimmed of surrounding blanks
  std::optional<std::uint64_t> content_length;
  // The first value of a header, the name compared without letter case.
  std::optional<std::string> first(std::string_view name) const;
};

enum class HeadAction {
  Read,  // read the body (within the cap)
  Skip,  // answer the head; the body is not read
  Fail,  // stop: the request fails with HttpFailure::Stopped
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // an already parsed and re-serialised URL
  std::vector<Header> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};          // the whole exchange; 0: none
  std::optional<std::chrono::milliseconds> connect_timeout;  // replaces the client's
  std::vector<std::string> resolve;              // CURLOPT_RESOLVE pins "host:port:addr[,addr]"
  std::vector<std::string> connect_to;           // CURLOPT_CONNECT_TO "host:port:addr:port"
  std::uint64_t max_body = 0;                    // 0: no cap
  std::function<HeadAction(const ResponseHead&)> on_head;
  // Sees the length of every piece of the body as it arrives (progress).
  std::function<void(std::size_t)> on_body_piece;
};

enum class HttpFailure {
  Builder,   // a header name or value HTTP does not allow, an unusable URL
  Send,      // connection, TLS, name resolution: no response head
  Timeout,   // total or connect time-out
  Blocked,   // the socket check refused the address
  TooLarge,  // declared or received body over the cap
  Body,      // the body could not be read
  Stopped,   // the head hook asked to stop
};

struct HttpError {
  HttpFailure kind;
  std::string detail;    // libcurl's text (never a header value)
  bool in_body = false;  // the head had arrived
};

struct HttpResponse {
  ResponseHead head;
  std::string body;
  bool body_read = false;
  std::string primary_ip;  // the address actually connected to
};

using HttpResult = std::expected<HttpResponse, HttpError>;

struct ClientOptions {
  std::string name;
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  std::string user_agent;                        // empty: none
  std::string ca_file;                           // empty: the system's trust store
  // Refuse, at socket opening and again on the connected address, every
  // internal address (loopback, private, link-local, ...).
  bool guard_sockets = false;
  // Sees each address a socket is about to be opened for, and whether it was
  // allowed (tests record it).
  std::function<void(const std::string& address, bool allowed)> on_socket;
};

// True for a valid HTTP field name (a token).
bool valid_header_name(std::string_view name);
// False when the value holds a control byte other than the tab.
bool valid_header_value(std::string_view value);

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> build(ClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange, no redirect followed; blocks the calling thread.
  HttpResult send(const HttpRequest& request);
  const ClientOptions& options() const { return options_; }

 private:
  explicit HttpClient(ClientOptions options);
  struct Share;
  ClientOptions options_;
  std::unique_ptr<Share> share_;
};

}  // namespace zelk::net
