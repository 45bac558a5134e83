#pragma once
// The folder watcher of the browse screen: folders subscribed by the front end
// (counted, so nested views can share one), and the dir-changed event sent
// when a watched folder's direct contents change.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "platform/dir_watcher.hpp"

namespace lumora {

struct AppState;
class EventSink;

inline constexpr std::chrono::milliseconds kDirWatchDebounce{250};

// The key of a path: its components joined by single separators, so repeated
// and trailing separators and "." components (other than a leading one) do
// not count. Letter case and symbolic links are kept as they are.
std::string watch_key(std::string_view path);

class DirWatch {
public:
  // Starts the debounced watcher; throws when it cannot be created.
  explicit DirWatch(std::shared_ptr<EventSink> events);

  // Nothing happens when path names no folder. Throws CommandError
  // "watch subscribe failed: {}" when the watcher refuses the folder.
  void subscribe(std::string_view path);
  void unsubscribe(std::string_view path);

  std::size_t subscription_count(std::string_view path) const;

private:
  mutable std::mutex mutex_; // held for a whole subscribe or unsubscribe
  std::map<std::string, std::size_t> subscribers_;
  std::unique_ptr<platform::DirWatcher> watcher_;
};

// Emits one dir-changed per parent folder of the batch's entries; logs a
// watcher error.
void on_dir_changed(EventSink& events, const platform::WatchEvent& event);

// Start-up: registers DirWatch in app, or logs why the watcher is missing.
void install_dir_watcher(AppState& app);

} // namespace lumora
