// The headless runner's loopback bridge (test-hooks builds only): the desktop
// window's bridge protocol served over HTTP on 127.0.0.1, so the interface in
// an ordinary browser calls the real commands. One POST of {"cmd", "args"}
// per command to the bridge path, with the launch token in its header,
// answered as the desktop bridge answers; the events the native side sends to
// the page come as a server-sent event stream; a test's stand-ins for what a
// user does outside the page (dialog answers, files dropped on the window, a
// second start handing over a link) come through a control path. Every
// request is checked against the per-launch token first, and against the
// page's origin when it names one.
#pragma once
#include <memory>
#include <string>

#include "base/result.h"
#include "framework/app.h"
#include "platform/headless/headless.h"

namespace zelk::tools {

inline constexpr std::string_view kEventsPath = "/__zelk/events";
inline constexpr std::string_view kControlPath = "/__zelk/test";

class LoopbackBridge {
 public:
  // Listens on 127.0.0.1 at a port the system chooses. `page_origin` is the
  // origin of the page that may call (an Origin header must be absent or
  // exactly it).
  static Result<std::unique_ptr<LoopbackBridge>> start(App& app, platform::HeadlessBackend& backend,
                                                       std::string page_origin);
  ~LoopbackBridge();
  LoopbackBridge(const LoopbackBridge&) = delete;
  LoopbackBridge& operator=(const LoopbackBridge&) = delete;

  int port() const;
  const std::string& token() const;
  // Stops accepting, ends the event streams and waits for the requests in
  // flight to be answered.
  void stop();

  struct Impl;

 private:
  explicit LoopbackBridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelk::tools
