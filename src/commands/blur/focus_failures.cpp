/*
 * Remembers failed photos in a process-wide map from path to reason and modification time. A
 * lookup compares that time with the file's present one and drops the entry when they differ. Each
 * run also gathers its own list, which feeds the map as it grows.
 */
#include "commands/blur/focus_failures.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "core/text.hpp"

namespace lumora::blur_commands {
namespace {

struct Failure {
  // Absent when the file could not be looked at: it fails the same way while
  // it still cannot.
  std::optional<std::int64_t> mtime_ns;
  std::string reason;
};

// Guards g_failures. Files are looked at outside it, so a slow disk does not block other threads.
std::mutex g_mutex;
std::unordered_map<std::string, Failure> g_failures;

std::optional<std::int64_t> mtime_ns_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Nanoseconds, so that two changes within one second can still be told apart.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

} // namespace

void note_focus_failure(const std::string& path, std::string reason) {
  Failure f{mtime_ns_of(path), std::move(reason)};
  std::lock_guard lock(g_mutex);
  g_failures.insert_or_assign(path, std::move(f));
}

void clear_focus_failure(const std::string& path) {
  std::lock_guard lock(g_mutex);
  g_failures.erase(path);
}

std::optional<std::string> focus_failure(const std::string& path) {
  Failure f;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_failures.find(path);
    if (it == g_failures.end()) return std::nullopt;
    f = it->second;
  }
  // Changed since: the next run is to look at it again.
  if (mtime_ns_of(path) != f.mtime_ns) {
    // The lock was released for the stat, so another thread may have noted a newer failure; only
    // the entry that was read is erased.
    std::lock_guard lock(g_mutex);
    auto it = g_failures.find(path);
    if (it != g_failures.end() && it->second.mtime_ns == f.mtime_ns) g_failures.erase(it);
    return std::nullopt;
  }
  return f.reason;
}

void RunFailures::add(const std::string& path, std::string reason) {
  note_focus_failure(path, reason);
  std::lock_guard lock(mutex_);
  items_.emplace_back(path, std::move(reason));
}

json RunFailures::to_json() const {
  std::vector<std::pair<std::string, std::string>> items;
  {
    std::lock_guard lock(mutex_);
    // Copied so that sorting and building the answer do not hold up workers.
    items = items_;
  }
  std::sort(items.begin(), items.end());
  json out = json::array();
  for (auto& [path, reason] : items)
    out.push_back(json{{"path", lossy_utf8(path)}, {"error", lossy_utf8(reason)}});
  return out;
}

} // namespace lumora::blur_commands
