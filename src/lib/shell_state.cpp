#include "lib/shell_state.hpp"

#include <utility>

#include "core/text.hpp"
#include "logging/log.hpp"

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
    // A lossy path would name another file, or none.
    if (!is_valid_utf8(p.native())) {
      log::warn("lumora_local_lib::shell", "open: left out {}: its name is not valid UTF-8",
                path_text(p));
      continue;
    }
    std::error_code ec; // unreadable counts as not a folder
    bool is_dir = std::filesystem::is_directory(p, ec);
    out.push_back(json{{"path", p.native()}, {"is_dir", is_dir}});
  }
  return out;
}

} // namespace lumora
