#include "platform/gtk/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <string>

namespace zelk::platform {

namespace {

class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}
  ~LibnotifyNotifier() override {
    std::lock_guard lock(mutex_);
    if (started_) notify_uninit();
  }

  // The program's own id stays the program's: the service numbers its
  // notifications itself, so no id of ours is handed to it.
  Status show(int /*id*/, std::string_view title, std::string_view body) override {
    // One call at a time: libnotify keeps process-wide state.
    std::lock_guard lock(mutex_);
    if (!started_ && !notify_init(app_name_.c_str())) return fail("notification service unavailable");
    started_ = true;
    // The body may be read as markup by the service: reminders carry user
    // text, so it is escaped.
    const std::string t(title), b(body);
    gchar* escaped = g_markup_escape_text(b.c_str(), -1);
    NotifyNotification* n = notify_notification_new(t.c_str(), escaped, nullptr);
    g_free(escaped);
    GError* err = nullptr;
    const gboolean ok = notify_notification_show(n, &err);
    g_object_unref(n);
    if (!ok) {
      std::string text = err ? err->message : "notification not shown";
      if (err) g_error_free(err);
      return fail(text);
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::string app_name_;
  bool started_ = false;
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier(const char* app_name) {
  return std::make_shared<LibnotifyNotifier>(app_name);
}

}  // namespace zelk::platform
