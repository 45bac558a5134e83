/*
 * Counts folder subscriptions by normalised path and turns watcher batches into dir-changed
 * events. Subscribing and unsubscribing hold one mutex over both the count and the watcher call,
 * so the two stay in step. The watcher's callback uses only the event sink, none of DirWatch's own
 * state. Event paths and subscription keys both come from watch_key and so have the same form.
 */
#include "lib/dir_watch.hpp"

#include <filesystem>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "lib/app_state.hpp"
#include "lib/events.hpp"
#include "logging/log.hpp"

namespace lumora {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::dir_watch";

} // namespace

std::string watch_key(std::string_view path) {
  bool absolute = path.starts_with('/');
  std::string out = absolute ? "/" : "";
  bool first = true;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    // Only a relative path keeps a first ".": "/a//b/./c/" becomes "/a/b/c", while "./a/." becomes
    // "./a". A ".." is kept as written, not resolved.
    bool leading = first && !absolute;
    first = false;
    if (part == "." && !leading) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

DirWatch::DirWatch(std::shared_ptr<EventSink> events)
    : watcher_(std::make_unique<platform::DirWatcher>(
          kDirWatchDebounce, [events = std::move(events)](const platform::WatchEvent& e) {
            on_dir_changed(*events, e);
          })) {}

void DirWatch::subscribe(std::string_view path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(path), ec)) return;
  std::string key = watch_key(path);
  std::lock_guard lock(mutex_);
  auto it = subscribers_.find(key);
  // Also for a folder watched already: one removed and made again is watched anew.
  try {
    watcher_->watch(key);
  } catch (const std::system_error& e) {
    // A failed first watch throws before any count exists. For a folder already counted the
    // failure is passed over and the count still rises, so its later unsubscribe stays balanced.
    if (it == subscribers_.end())
      throw CommandError(fmt::format("watch subscribe failed: {}", e.code().message()));
  }
  if (it == subscribers_.end()) it = subscribers_.emplace(key, 0).first;
  if (it->second < std::numeric_limits<std::size_t>::max()) ++it->second;
}

void DirWatch::unsubscribe(std::string_view path) {
  std::string key = watch_key(path);
  std::lock_guard lock(mutex_);
  auto it = subscribers_.find(key);
  if (it == subscribers_.end()) return;
  // The watch is removed only when the last subscriber leaves.
  if (it->second > 1) {
    --it->second;
    return;
  }
  subscribers_.erase(it);
  try {
    watcher_->unwatch(key);
  } catch (const std::system_error&) {
    // The folder may be gone already; the watch went with it.
  }
}

std::size_t DirWatch::subscription_count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = subscribers_.find(watch_key(path));
  return it == subscribers_.end() ? 0 : it->second;
}

void on_dir_changed(EventSink& events, const platform::WatchEvent& event) {
  if (const auto* error = std::get_if<platform::WatchError>(&event)) {
    log::warn(kTarget, "dir watcher error: {}", error->description);
    return;
  }
  std::unordered_set<std::string> reported;
  for (const auto& entry : std::get<platform::WatchBatch>(event)) {
    std::filesystem::path folder = entry.parent_path();
    // A bare name has no parent path and stands for itself.
    if (folder.empty()) folder = entry;
    std::string key = watch_key(folder.native());
    // Two entries /p/a.jpg and /p/b.jpg give one event for /p.
    if (!reported.insert(key).second) continue;
    if (!is_valid_utf8(key)) continue;
    try {
      events.emit("dir-changed", json{{"path", key}});
    } catch (...) {
      // Delivery failures are the window's business; the watcher goes on.
    }
  }
}

void install_dir_watcher(AppState& app) {
  try {
    // On failure dir_watch stays null and start-up goes on without a watcher.
    app.dir_watch = std::make_unique<DirWatch>(app.events);
  } catch (const std::exception& e) {
    log::warn(log::target::kLib, "dir watcher install failed: {}",
              fmt::format("dir watcher init failed: {}", e.what()));
  }
}

} // namespace lumora
