#pragma once
// A camera card made on the fly, and the helpers the ingest tests share.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/events.hpp"

namespace lumora::processing::testing {

// A small valid JPEG whose pixels depend on seed.
std::string camera_jpeg(int seed);
// Bytes that look like nothing much, different for every seed.
std::string filler_bytes(std::size_t size, int seed);

void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);

// The names in a folder tree, relative to it, sorted; hidden ones included.
std::vector<std::string> tree_names(const std::filesystem::path& root);
// Hidden pending files (".*.part") anywhere under root.
std::vector<std::filesystem::path> pending_files(const std::filesystem::path& root);

class RecordingSink final : public EventSink {
public:
  void emit(std::string_view name, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
  }
  std::vector<json> named(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& [n, p] : events_)
      if (n == name) out.push_back(p);
    return out;
  }

private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;
};

} // namespace lumora::processing::testing
