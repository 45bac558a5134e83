#include "lib/shell_state.hpp"

#include <utility>

#include "core/text.hpp"

namespace lumora {

void PendingOpen::append(const std::vector<std::filesystem::path>& paths) {
  std::lock_guard lock(mutex_);
  paths_.insert(paths_.end(), paths.begin(), paths.end());
}

std::vector<std::filesystem::path> PendingOpen::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(paths_, {});
}

json opened_path_list(const std::vector<std::filesystem::path>& paths) {
  json out = json::array();
  for (const auto& p : paths) {
    std::error_code ec; // unreadable counts as not a folder
    bool is_dir = std::filesystem::is_directory(p, ec);
    out.push_back(json{{"path", path_text(p)}, {"is_dir", is_dir}});
  }
  return out;
}

} // namespace lumora
