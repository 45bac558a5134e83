/*
 * Filters log lines, formats them and writes them to standard error and a size-rotated file. A log
 * call first passes the atomic level check in the header, then dispatch takes the current logger,
 * whose filter decides by target and message before format_line builds the text and the sink
 * writes it. g_logger and g_max_level are the shared state and are set together by install. Each
 * sink guards its file with its own mutex, while one common mutex covers standard error for all
 * sinks.
 */
#include "logging/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.hpp"

namespace lumora::log {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Standard error is shared with anything else in the process that writes to it.
std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}

const char* label(Level level) {
  switch (level) {
  case Level::Error: return "ERROR";
  case Level::Warn: return "WARN ";
  case Level::Info: return "INFO ";
  case Level::Debug: return "DEBUG";
  case Level::Trace: return "TRACE";
  case Level::Off: break;
  }
  return "     ";
}

const char* colour_of(Level level) {
  switch (level) {
  case Level::Error: return "\x1b[31m";
  case Level::Warn: return "\x1b[33m";
  case Level::Info: return "\x1b[32m";
  case Level::Debug: return "\x1b[34m";
  case Level::Trace: return "\x1b[36m";
  case Level::Off: break;
  }
  return "";
}

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kDim = "\x1b[90m";

std::mutex g_logger_mutex;
std::shared_ptr<Logger> g_logger;

} // namespace

namespace detail {
// Zero is Level::Off, so until install raises it may_log turns away every level from Error to
// Trace.
std::atomic<int> g_max_level{0};

void dispatch(Level level, std::string_view target, std::string_view message) {
  // The copied pointer keeps this logger alive even if install replaces it while the line is being
  // written.
  std::shared_ptr<Logger> logger = current();
  if (logger) logger->log(level, target, message);
}
} // namespace detail

std::optional<Level> parse_level(std::string_view name) {
  std::string n = lower(name);
  if (n == "off") return Level::Off;
  if (n == "error") return Level::Error;
  if (n == "warn") return Level::Warn;
  if (n == "info") return Level::Info;
  if (n == "debug") return Level::Debug;
  if (n == "trace") return Level::Trace;
  return std::nullopt;
}

Filter Filter::parse(const std::optional<std::string>& filter_text, std::vector<std::string>* warnings) {
  auto warn = [&](std::string text) {
    if (warnings) warnings->push_back(std::move(text));
  };
  Filter f;
  if (!filter_text) {
    f.directives_.push_back({"", Level::Info});
    return f;
  }
  std::string_view rest = *filter_text;
  std::string_view mods = rest;
  std::optional<std::string_view> pattern;
  // Only the first slash splits: "info/a/b" gives the directive info and the pattern a/b.
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    mods = rest.substr(0, slash);
    pattern = rest.substr(slash + 1);
  }
  while (!mods.empty()) {
    auto comma = mods.find(',');
    std::string_view piece = trim(mods.substr(0, comma));
    mods = comma == std::string_view::npos ? std::string_view{} : mods.substr(comma + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      // A bare level becomes the default for all targets, while another bare word is a target let
      // through up to Trace.
      if (auto level = parse_level(piece)) {
        f.directives_.push_back({"", *level});
      } else {
        f.directives_.push_back({std::string(piece), Level::Trace});
      }
      continue;
    }
    std::string_view name = trim(piece.substr(0, eq));
    std::string_view level_text = trim(piece.substr(eq + 1));
    auto level = parse_level(level_text);
    if (name.empty() || !level || level_text.find('=') != std::string_view::npos) {
      warn(fmt::format("warning: invalid logging directive '{}', ignoring it", piece));
      continue;
    }
    f.directives_.push_back({std::string(name), *level});
  }
  if (f.directives_.empty()) f.directives_.push_back({"", Level::Error});
  if (pattern) {
    try {
      // If the expression does not compile, pattern_ stays empty and matches() accepts every
      // message.
      f.pattern_.emplace(std::string(*pattern), std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      warn(fmt::format("warning: invalid log message filter '{}': {}", *pattern, e.what()));
    }
  }
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  // The longest matching target decides; among equally long ones the last written.
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    // The match is a plain text prefix, not cut at "::", so "lumora" covers
    // "lumora_local_lib::db"; the empty target covers everything.
    if (target.substr(0, d.target.size()) != d.target) continue;
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  if (best == nullptr || level == Level::Off) return false;
  return static_cast<int>(level) <= static_cast<int>(best->level);
}

bool Filter::matches(std::string_view message) const {
  if (!pattern_) return true;
  return std::regex_search(message.begin(), message.end(), *pattern_);
}

// The highest level of all directives is a bound for the quick check in may_log; enabled() still
// decides per target. With "warn,db=debug" it is Debug.
Level Filter::max_level() const {
  int m = 0;
  for (const Directive& d : directives_) m = std::max(m, static_cast<int>(d.level));
  return static_cast<Level>(m);
}

int open_log_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return -1;
  }
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

LogSink::LogSink(std::optional<std::filesystem::path> path, int stderr_fd,
                 std::uint64_t rotation_limit)
    : stderr_fd_(stderr_fd), rotation_limit_(rotation_limit) {
  if (!path) return;
  struct stat st {};
  // The size already on disk counts, so the rotation limit holds across restarts.
  bytes_written_ = ::stat(path->c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  fd_ = open_log_file(*path);
  if (fd_ < 0) {
    bytes_written_ = 0;
    return;
  }
  // Set only after a successful open: a path_ with a value means that fd_ is open, which
  // write_line relies on.
  path_ = std::move(path);
}

LogSink::~LogSink() {
  if (fd_ >= 0) ::close(fd_);
}

void LogSink::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  {
    std::lock_guard err_lock(stderr_mutex());
    (void)write_all(stderr_fd_, line);
  }
  if (!path_) return;
  if (write_all(fd_, line)) {
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The sum stops at the maximum instead of wrapping to a small number, which would put off
    // rotation.
    bytes_written_ = line.size() > max - bytes_written_ ? max : bytes_written_ + line.size();
  }
  // Checked after the write, so the line that reaches the limit stays whole in the old file.
  if (bytes_written_ < rotation_limit_) return;
  rotate_locked();
}

// The caller must hold mutex_, since the descriptor, path and count all change here.
void LogSink::rotate_locked() {
  ::close(fd_);
  fd_ = -1;
  std::filesystem::path rotated = *path_;
  // desktop.log becomes desktop.log.1, and the rename replaces an earlier one, so one old file is
  // kept.
  rotated.replace_extension("log.1");
  // A failed rename is ignored: the file is reopened and keeps growing from 0 counted bytes.
  (void)::rename(path_->c_str(), rotated.c_str());
  fd_ = open_log_file(*path_);
  if (fd_ < 0) path_.reset(); // lost for good: standard error only from now on
  bytes_written_ = 0;
}

std::optional<std::filesystem::path> LogSink::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::uint64_t LogSink::bytes_written() const {
  std::lock_guard lock(mutex_);
  return bytes_written_;
}

// Without colour a line has the shape [stamp WARN  target] message, the stamp being in UTC; an
// empty target drops its space too.
std::string format_line(std::time_t now, Level level, std::string_view target,
                        std::string_view message, bool colour) {
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);

  std::string out;
  out.reserve(message.size() + target.size() + 40);
  if (colour) out += kDim;
  out += '[';
  if (colour) out += kReset;
  out += stamp;
  out += ' ';
  if (colour) out += colour_of(level);
  out += label(level);
  if (colour) out += kReset;
  if (!target.empty()) {
    out += ' ';
    out += target;
  }
  if (colour) out += kDim;
  out += ']';
  if (colour) out += kReset;
  out += ' ';
  for (char c : message) {
    out += c;
    // Later lines of one message are indented, which sets them apart from new entries.
    if (c == '\n') out += "    ";
  }
  out += '\n';
  return out;
}

Logger::Logger(Filter filter, bool colour, std::shared_ptr<LogSink> sink)
    : filter_(std::move(filter)), colour_(colour), sink_(std::move(sink)) {}

void Logger::log(Level level, std::string_view target, std::string_view message) {
  if (!filter_.enabled(level, target) || !filter_.matches(message)) return;
  sink_->write_line(format_line(std::time(nullptr), level, target, message, colour_));
}

void install(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_logger_mutex);
  // Stored under the same lock as the pointer, so two installs cannot leave one's level with the
  // other's logger; a null logger sets 0 and silences the log.
  detail::g_max_level.store(logger ? static_cast<int>(logger->max_level()) : 0);
  g_logger = std::move(logger);
}

std::shared_ptr<Logger> current() {
  std::lock_guard lock(g_logger_mutex);
  return g_logger;
}

void init_from_environment(std::optional<std::filesystem::path> log_path) {
  auto sink = std::make_shared<LogSink>(std::move(log_path));

  std::optional<std::string> filter_text;
  // An unset variable leaves no value and means info; a variable set to nothing is an empty text
  // and lets only errors through.
  if (const char* v = std::getenv(kFilterVariable)) filter_text = v;
  std::vector<std::string> warnings;
  Filter filter = Filter::parse(filter_text, &warnings);
  // The new logger is not installed yet, so the warnings go straight to standard error.
  for (const std::string& w : warnings) {
    std::lock_guard err_lock(stderr_mutex());
    (void)write_all(2, w + "\n");
  }
  const char* style = std::getenv(kStyleVariable);
  bool colour = style != nullptr && std::string_view(style) == "always";

  install(std::make_shared<Logger>(std::move(filter), colour, sink));
  // Asks the sink rather than using log_path, which was moved from and may have failed to open.
  auto path = sink->path();
  info(target::kLogging, "native log → {}", path ? path->string() : std::string("(stderr only)"));
}

} // namespace lumora::log
