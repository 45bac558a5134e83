#pragma once
// Two small pieces of state the window shares with the commands: the paths
// opened with the application (PendingOpen) and whether a Tagwise run is
// going (TagwiseActive).
#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/json.hpp"

namespace lumora {

// Paths opened with the application, waiting for the front end to take them.
// Paths are bytes and need not be valid UTF-8.
class PendingOpen {
public:
  void append(const std::vector<std::filesystem::path>& paths);
  // Moves the whole list out, leaving it empty.
  std::vector<std::filesystem::path> take();

private:
  std::mutex mutex_;
  std::vector<std::filesystem::path> paths_;
};

// True while the front end's Tagwise run queue has a run going.
class TagwiseActive {
public:
  void store(bool active) { value_.store(active, std::memory_order_seq_cst); }
  bool load() const { return value_.load(std::memory_order_seq_cst); }

private:
  std::atomic<bool> value_{false};
};

// The OpenedPath list of get_pending_open and of the open-paths event:
// [{"path": text, "is_dir": names a folder now, links followed}]; a path that
// is not valid UTF-8 is left out (and logged), since no text names it.
json opened_path_list(const std::vector<std::filesystem::path>& paths);

} // namespace lumora
