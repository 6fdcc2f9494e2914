// Desktop notifications through libnotify (the freedesktop.org notification
// service on the session bus).
#pragma once
#include <memory>

#include "framework/notifier.h"

namespace zelk::platform {

std::shared_ptr<Notifier> make_libnotify_notifier(const char* app_name);

}  // namespace zelk::platform
