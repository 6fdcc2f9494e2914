/*
 * Routes log records through one shared spdlog logger, which init replaces and write uses. g_mutex
 * guards the logger pointer, while the minimum level is also kept in an atomic so that write can
 * drop a record before taking the mutex. Records written before init go to a standard-output
 * logger built on first use.
 */
#include "base/log.h"

#include <memory>
#include <atomic>
#include <mutex>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace zelk::logging {

namespace {
std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;
std::atomic<Level> g_min{Level::Info};

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> logger() {
  std::lock_guard lock(g_mutex);
  if (!g_logger) {
    g_logger = std::make_shared<spdlog::logger>("zelk", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    g_logger->set_pattern("[%Y-%m-%d][%H:%M:%S][%l] %v", spdlog::pattern_time_type::utc);
    g_logger->set_level(to_spd(g_min.load()));
  }
  // The caller gets its own reference, so a logger that init replaces meanwhile lives until the
  // write using it has finished.
  return g_logger;
}
}  // namespace

Status init(const Config& config) {
  std::vector<spdlog::sink_ptr> sinks;
  if (config.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  std::string file_error;
  if (!config.file.empty()) {
    std::error_code ec;
    // The result in ec is not read: if the file cannot be opened, the sink's constructor throws
    // and that text is reported.
    std::filesystem::create_directories(config.file.parent_path(), ec);
    try {
      // max_files = 0: on rotation the file is truncated, only the current one is kept.
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(config.file.string(), config.max_file_bytes, 0));
    } catch (const std::exception& e) {
      file_error = e.what();
    }
  }
  auto l = std::make_shared<spdlog::logger>("zelk", sinks.begin(), sinks.end());
  l->set_pattern("[%Y-%m-%d][%H:%M:%S][%l] %v", spdlog::pattern_time_type::utc);
  l->set_level(to_spd(config.min_level));
  l->flush_on(spdlog::level::info);
  {
    std::lock_guard lock(g_mutex);
    g_min = config.min_level;
    g_logger = std::move(l);
  }
  // Reported only after the swap, so a failed file still leaves the new logger in place with its
  // other sink, if one was asked for.
  if (!file_error.empty()) return fail(file_error);
  return {};
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level < g_min) return;
  logger()->log(to_spd(level), "[{}] {}", target, message);
}

}  // namespace zelk::logging
