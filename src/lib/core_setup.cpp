#include "lib/core_setup.hpp"

#include "commands/dir_watch.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"

namespace lumora {

std::unique_ptr<AppState> setup_core(std::shared_ptr<EventSink> events) {
  auto data = platform::data_dir();
  if (!data) throw SetupError("could not resolve app data dir");
  auto db_path = *data / "lumora-local.db";
  log::info(log::target::kSetup, "opening db at {}", db_path.string());
  auto app = std::make_unique<AppState>(std::move(events));
  try {
    app->db = db::DbPool::open(db_path);
  } catch (const std::exception& e) {
    throw SetupError(std::string("failed to open db: ") + e.what());
  }
  install_dir_watcher(*app);
  return app;
}

} // namespace lumora
