// The reminder and notification commands: reminders_get_config,
// reminders_set_config, reminders_set_locked, send_notification,
// test_notification.
#include <cstdio>

#include "commands/reminders/reminders.h"
#include "commands/applock.h"
#include "commands/common/module.h"
#include "framework/ipc.h"
#include "base/db_pool.h"
#include "framework/command.h"
#include "framework/notifier.h"

namespace zelk {

namespace {

Reply reminders_get_config(CommandCall& c) {
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  ZELK_TRY(conn, pool->get());
  return Answer::encoded(reminder_config_text(load_reminder_config(conn->get())));
}

Reply reminders_set_config(CommandCall& c) {
  ZELK_TRY(raw, c.arg<json>("config"));
  auto config = reminder_config_from_json(*raw);
  if (!config) return fail(invalid_args_error(c.name, "config", config.error()));
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  ZELK_TRY(conn, pool->get());
  ZELK_CHECK(save_reminder_config(conn->get(), normalize_reminder_config(*config)));
  return Answer(json(nullptr));
}

// The page's lock screen came up or went: the pass's desktop texts follow.
Reply reminders_set_locked(CommandCall& c) {
  ZELK_TRY(locked, c.arg<bool>("locked"));
  if (auto privacy = c.state<ReminderPrivacy>()) privacy->screen_locked.store(*locked);
  return Answer(json(nullptr));
}

// The payload: {title, body} (both strings), or an array of the two.
Result<std::pair<std::string, std::string>> payload_of(const json& v) {
  const json *title = nullptr, *body = nullptr;
  if (v.is_object()) {
    auto t = v.find("title"), b = v.find("body");
    if (t == v.end()) return fail("missing field `title`");
    if (b == v.end()) return fail("missing field `body`");
    title = &*t;
    body = &*b;
  } else if (v.is_array()) {
    if (v.size() != 2)
      return fail("invalid length " + std::to_string(v.size()) + ", expected struct NotificationPayload with 2 elements");
    title = &v[0];
    body = &v[1];
  } else {
    return fail(std::string("invalid type: ") + v.type_name() + ", expected struct NotificationPayload");
  }
  for (const json* f : {title, body})
    if (!f->is_string()) return fail(std::string("invalid type: ") + f->type_name() + ", expected a string");
  return std::pair{title->get<std::string>(), body->get<std::string>()};
}

Reply send_notification(CommandCall& c) {
  ZELK_TRY(raw, c.arg<json>("payload"));
  auto payload = payload_of(*raw);
  if (!payload) return fail(invalid_args_error(c.name, "payload", payload.error()));
  auto counter = c.state<NotificationCounter>();
  const int id = counter ? counter->take() : 0;
  std::fprintf(stderr, "[Notification] send_notification: id=%d, title=%s\n", id, payload->first.c_str());
  auto notifier = c.state<platform::Notifier>();
  Status shown = notifier ? notifier->show(id, payload->first, payload->second) : Status(fail("no notification service"));
  if (!shown) {
    std::fprintf(stderr, "[Notification] show() failed: %s\n", shown.error().c_str());
    return fail(shown.error());
  }
  return Answer(json(nullptr));
}

Reply test_notification(CommandCall&) { return fail("test_notification chỉ khả dụng ở bản debug"); }

}  // namespace

// The reminders module: the five commands, the one notification counter,
// the lock screen's flag, and the scheduler, started after the deep links
// and before the full-text dirty set (its first pass 20 s later).
const Module& reminders_module() {
  static const Module module{
      "reminders",
      {
          {"reminders_get_config", RunMode::Task, reminders_get_config},
          {"reminders_set_config", RunMode::Task, reminders_set_config},
          {"reminders_set_locked", RunMode::Task, reminders_set_locked},
          {"send_notification", RunMode::Task, send_notification},
          {"test_notification", RunMode::Task, test_notification},
      },
      [](AppBuilder& b, const AppContext&) {
        b.manage(std::make_shared<NotificationCounter>());
        b.manage(std::make_shared<ReminderPrivacy>());
      },
      {{"reminder scheduler", SetupPhase::Shell, [](SetupContext& c) -> Status {
          // A lock that shows its screen at start hides what reminders name
          // from the first pass on, before the page can report it.
          if (auto privacy = c.app.state<ReminderPrivacy>()) {
            if (auto dir = app_lock_dir(c.app)) {
              const LockConfig lock = load_lock_config(*dir);
              privacy->screen_locked.store(lock.enabled && lock.hash.has_value() && lock.lock_on_start);
            }
          }
          c.app.states().emplace<ReminderScheduler>(c.app);
          return {};
        }}}};
  return module;
}

}  // namespace zelk
