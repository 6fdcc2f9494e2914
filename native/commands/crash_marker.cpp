#include "commands/crash_marker.h"
#include "commands/common/module.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

#include "base/encoding.h"

namespace zelk {

namespace {

// Process-wide by nature: the signal handler can only reach static storage.
// The path is written once (under the once flag) and only read afterwards.
constexpr std::size_t kPathMax = 4096;
char g_path[kPathMax];
std::atomic<bool> g_path_set{false};
std::once_flag g_path_once;
std::atomic<FatalHook> g_previous{nullptr};
std::atomic<bool> g_installed{false};

// Appends valid UTF-8 of `in` to `out` (invalid bytes become U+FFFD) until
// `max_chars` characters are there; answers the characters written.
std::size_t append_utf8(std::string& out, std::string_view in, std::size_t max_chars) {
  std::size_t chars = 0, i = 0;
  while (i < in.size() && chars < max_chars) {
    auto b = static_cast<unsigned char>(in[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      // Reject overlong forms, surrogates and code points past U+10FFFF.
      std::uint32_t cp = b & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += 1;
    }
    ++chars;
  }
  return chars;
}

// Source paths of this repository are shown relative to its root (the
// compiler sees them absolute, or relative to the build folder).
std::string_view short_file(std::string_view file) {
  constexpr std::string_view root = ZELK_SOURCE_DIR "/";
  if (file.starts_with(root)) file.remove_prefix(root.size());
  while (file.starts_with("../")) file.remove_prefix(3);
  return file;
}

// Writes the whole buffer over the marker with plain system calls.
void write_marker_bytes(const char* data, std::size_t n) {
  if (!g_path_set.load(std::memory_order_acquire)) return;
  int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w <= 0) break;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  ::close(fd);
}

void marker_hook(const FatalInfo& info) {
  std::string text = crash_marker_text(info);
  write_marker_bytes(text.data(), text.size());
  if (FatalHook prev = g_previous.load()) prev(info);
}

// --- fatal signals ----------------------------------------------------------

struct SignalName {
  int signo;
  const char* text;  // the marker's message for this signal
};
constexpr SignalName kSignals[] = {
    {SIGSEGV, "fatal signal SIGSEGV (segmentation fault)"},
    {SIGABRT, "fatal signal SIGABRT (abort)"},
    {SIGBUS, "fatal signal SIGBUS (bus error)"},
    {SIGFPE, "fatal signal SIGFPE (arithmetic error)"},
};
constexpr const char kSignalPrefix[] = "panicked at <signal>:0: ";
alignas(16) char g_alt_stack[64 * 1024];

void append_raw(char* buf, std::size_t& len, std::size_t cap, const char* s) {
  while (*s && len + 1 < cap) buf[len++] = *s++;
}

// Async-signal-safe: static buffers, open/write/close, then the default
// action (the handler was installed with SA_RESETHAND) by raising again.
void on_fatal_signal(int signo) {
  const char* what = "fatal signal";
  for (const auto& s : kSignals)
    if (s.signo == signo) what = s.text;
  char buf[256];
  std::size_t len = 0;
  append_raw(buf, len, sizeof buf, kSignalPrefix);
  append_raw(buf, len, sizeof buf, what);
  write_marker_bytes(buf, len);
  append_raw(buf, len, sizeof buf, "\n");
  ssize_t ignored = ::write(STDERR_FILENO, buf, len);
  (void)ignored;
  ::raise(signo);
}

void install_signal_handlers() {
  // An alternate stack lets a stack overflow on this thread still be
  // reported; a thread that already has one (a sanitizer's) keeps it.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    sigaltstack(&ss, nullptr);
  }
  struct sigaction sa{};
  sa.sa_handler = &on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
  for (const auto& s : kSignals) sigaction(s.signo, &sa, nullptr);
}

}  // namespace

std::string crash_marker_text(const FatalInfo& info) {
  std::string head = "panicked at ";
  std::string tail;
  tail.append(short_file(info.file.empty() ? std::string_view("<unknown>") : std::string_view(info.file)));
  tail += ':' + std::to_string(info.line) + ": ";
  tail += info.message.empty() ? std::string("panic") : info.message;
  std::string out;
  std::size_t used = append_utf8(out, head, kCrashMarkerMaxChars);
  append_utf8(out, tail, kCrashMarkerMaxChars - used);
  return out;
}

void install_crash_marker(const std::filesystem::path& folder) {
  std::string path = (folder / kCrashMarkerFile).string();
  std::call_once(g_path_once, [&] {
    if (path.size() >= kPathMax) return;
    std::memcpy(g_path, path.c_str(), path.size() + 1);
    g_path_set.store(true, std::memory_order_release);
  });
  if (g_installed.exchange(true)) return;  // the hook is in the chain once
  g_previous = set_fatal_hook(&marker_hook);
  install_terminate_handler();
  install_signal_handlers();
}

std::optional<std::filesystem::path> crash_marker_path() {
  if (!g_path_set.load(std::memory_order_acquire)) return std::nullopt;
  return std::filesystem::path(g_path);
}

std::optional<std::string> take_crash_marker() {
  auto path = crash_marker_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = buf.str();
  if (!encoding::validate_utf8(text)) return std::nullopt;
  in.close();
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  return text;
}

namespace {
Reply telemetry_take_panic(CommandCall&) {
  auto text = take_crash_marker();
  return text ? json(*text) : json(nullptr);
}
}  // namespace

namespace {

Status step_crash_marker(SetupContext& c) {
  install_crash_marker(c.db_path.parent_path());
  return {};
}

}  // namespace

const Module& crash_marker_module() {
  static const Module module{
      "crash_marker",
      {
        {"telemetry_take_panic", RunMode::Main, telemetry_take_panic},
      },
      nullptr,
      {{"crash marker", SetupPhase::BeforeOpen, step_crash_marker}}};
  return module;
}

}  // namespace zelk
