#pragma once
// The native log: one process-wide logger whose lines go to standard error and
// to desktop.log, rotated by size. Configured once at start-up from
// LUMORA_LOG (filter) and LUMORA_LOG_STYLE ("always" for colour).
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace lumora::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr const char* kFilterVariable = "LUMORA_LOG";
inline constexpr const char* kStyleVariable = "LUMORA_LOG_STYLE";
inline constexpr std::uint64_t kRotationLimit = 4'194'304;

// Log targets are module paths under the library's root name.
namespace target {
inline constexpr std::string_view kLib = "lumora_local_lib";
inline constexpr std::string_view kLogging = "lumora_local_lib::logging";
inline constexpr std::string_view kDb = "lumora_local_lib::db";
inline constexpr std::string_view kSetup = "lumora_local_lib::setup";
} // namespace target

std::optional<Level> parse_level(std::string_view name);

// Which lines pass: directives "level", "target" or "target=level", comma
// separated, optionally ended by one "/regex" that messages must match.
class Filter {
public:
  // Unset filter text means "info"; a set filter text without any directive lets only errors through.
  // Malformed directives are skipped; a warning for each is appended to warnings.
  static Filter parse(const std::optional<std::string>& filter_text, std::vector<std::string>* warnings);

  bool enabled(Level level, std::string_view target) const;
  bool matches(std::string_view message) const;
  Level max_level() const;

private:
  struct Directive {
    std::string target; // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;
  std::optional<std::regex> pattern_;
};

// The file half of the tee: desktop.log with its byte count and rotation.
class LogSink {
public:
  // A path that cannot be opened leaves the sink without a file.
  explicit LogSink(std::optional<std::filesystem::path> path, int stderr_fd = 2,
                   std::uint64_t rotation_limit = kRotationLimit);
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // Writes one formatted line to standard error and to the file; never fails.
  void write_line(std::string_view line);

  std::optional<std::filesystem::path> path() const;
  std::uint64_t bytes_written() const;

private:
  void rotate_locked();

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  int fd_ = -1;
  int stderr_fd_;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t rotation_limit_;
};

// Creates the missing parent folders, then opens path for appending; -1 on any failure.
int open_log_file(const std::filesystem::path& path);

std::string format_line(std::time_t now, Level level, std::string_view target,
                        std::string_view message, bool colour);

class Logger {
public:
  Logger(Filter filter, bool colour, std::shared_ptr<LogSink> sink);

  bool enabled(Level level, std::string_view target) const {
    return filter_.enabled(level, target);
  }
  Level max_level() const { return filter_.max_level(); }
  void log(Level level, std::string_view target, std::string_view message);
  LogSink& sink() { return *sink_; }

private:
  Filter filter_;
  bool colour_;
  std::shared_ptr<LogSink> sink_;
};

// Installs the process-wide logger; lines logged before any install are dropped.
void install(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> current();

// Start-up: builds the logger from the environment with desktop.log at
// log_path (none: standard error only), installs it, and logs where the file is.
void init_from_environment(std::optional<std::filesystem::path> log_path);

namespace detail {
extern std::atomic<int> g_max_level;
void dispatch(Level level, std::string_view target, std::string_view message);
inline bool may_log(Level level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}
} // namespace detail

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!detail::may_log(level)) return;
  detail::dispatch(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Error, target, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Debug, target, f, std::forward<A>(args)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Trace, target, f, std::forward<A>(args)...);
}

} // namespace lumora::log
