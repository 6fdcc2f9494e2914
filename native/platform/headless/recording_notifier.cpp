/*
 * Appends each notification to a list under a lock, or returns the armed failure text and keeps
 * nothing; the text stays armed until fail_with is given nullopt.
 */
#include "platform/headless/recording_notifier.h"

namespace zelk::platform {

Status RecordingNotifier::show(int id, std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  if (fail_) return fail(*fail_);
  shown_.push_back({id, std::string(title), std::string(body)});
  return {};
}

std::vector<ShownNotification> RecordingNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void RecordingNotifier::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  fail_ = std::move(text);
}

}  // namespace zelk::platform
