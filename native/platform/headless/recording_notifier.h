// A notification service that keeps what it was asked to show: the
// headless runner's and the tests'.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/notifier.h"

namespace zelk::platform {

struct ShownNotification {
  int id;
  std::string title;
  std::string body;
  bool operator==(const ShownNotification&) const = default;
};

// Keeps every notification it was asked to show; `fail_with` makes the next
// ones fail with that text.
class RecordingNotifier : public Notifier {
 public:
  Status show(int id, std::string_view title, std::string_view body) override;
  std::vector<ShownNotification> shown() const;
  void fail_with(std::optional<std::string> text);

 private:
  mutable std::mutex mutex_;
  std::vector<ShownNotification> shown_;
  std::optional<std::string> fail_;
};

}  // namespace zelk::platform
