// What the program needs of the desktop's notification service: show one
// notification with an id, a title and a body. The desktop program shows
// them through libnotify; the headless runner and the tests record them
// (platform/headless/recording_notifier.h).
#pragma once
#include <string_view>

#include "base/result.h"

namespace zelk::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // `id` is the program's own number for the notification (never the
  // service's); title and body are plain text.
  virtual Status show(int id, std::string_view title, std::string_view body) = 0;
};

}  // namespace zelk::platform
