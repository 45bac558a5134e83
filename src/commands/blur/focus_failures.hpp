#pragma once
// The photos a focus check could not score, and why, for as long as each file
// stays as it was: without them a photo that cannot be read would be counted
// as not checked after every run, and the next run would fail on it again.
// Kept for the process only; a restart checks such photos once more.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace lumora::blur_commands {

// Notes the failure against the file's present modification time.
void note_focus_failure(const std::string& path, std::string reason);

// A photo scored after all.
void clear_focus_failure(const std::string& path);

// Why the photo could not be scored, while the file is unchanged since.
std::optional<std::string> focus_failure(const std::string& path);

// One run's failures, from its workers, for its answer: [{path, error}] by path.
class RunFailures {
public:
  void add(const std::string& path, std::string reason);
  json to_json() const;

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> items_;
};

} // namespace lumora::blur_commands
