/*
 * Two commands share one naming rule: the first answers the path of today's log, the second
 * appends lines to that same file and answers its path. Both create the logs folder on the way.
 * The first append that gets all its lines written also prunes old logs, and a process-wide flag
 * keeps later appends from doing it again.
 */
#include "commands/activity_log.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_pruned{false};

fs::path logs_dir() {
  auto data = platform::data_dir();
  if (!data) throw CommandError("could not resolve app data dir");
  fs::path dir = *data / "logs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw CommandError(fmt::format("logs dir: {}", ec.message()));
  return dir;
}

} // namespace

std::string activity_log_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A CRLF pair gives two marks: the 4 bytes of "a\r\nb" become 12, as each mark takes 5 with
    // its spaces.
    if (c == '\r' || c == '\n')
      out += " \u23CE ";
    else
      out += c;
  }
  return out;
}

fs::path activity_log_file(const fs::path& dir, std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return dir / fmt::format("activity-{}.log", date);
}

void prune_activity_logs(const fs::path& dir, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // Fixed seconds, not calendar days: 1,209,600 s is 14 × 86,400, and a file exactly that old
  // stays.
  const auto cutoff = now - kActivityLogRetention;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = lossy_utf8(it->path().filename().native());
    if (!name.starts_with("activity-") || !name.ends_with(".log")) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (mtime < cutoff) {
      std::error_code remove_ec; // a failed removal leaves the entry for the next run
      fs::remove(it->path(), remove_ec);
    }
  }
}

void reset_activity_log_prune_for_testing() { g_pruned.store(false); }

json activity_log_path(AppState&, const Args&) {
  return path_text(activity_log_file(logs_dir(), std::chrono::system_clock::now()));
}

json activity_log_append(AppState&, const Args& args) {
  auto lines = args.required<std::vector<std::string>>("lines");
  fs::path dir = logs_dir();
  fs::path file = activity_log_file(dir, std::chrono::system_clock::now());
  // An empty list of lines still creates the day's file. O_APPEND puts each write at the current
  // end, even when another call has written meanwhile.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0)
    throw CommandError(fmt::format("open {}: {}", path_text(file), std::strerror(errno)));
  for (const auto& line : lines) {
    // One write per line, LF included, so overlapping calls never split a line.
    std::string record = activity_log_line(line);
    record += '\n';
    if (!write_all(fd.get(), record)) throw CommandError(std::strerror(errno));
  }
  // exchange lets just one of several overlapping calls prune. A call that threw above never gets
  // here, so the flag stays clear for the next one.
  if (!g_pruned.exchange(true)) prune_activity_logs(dir, std::chrono::system_clock::now());
  return path_text(file);
}

void register_activity_log(CommandTable& table) {
  table.add("activity_log_path", activity_log_path);
  table.add("activity_log_append", activity_log_append);
}

} // namespace lumora
