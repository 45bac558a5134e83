#include "processing/core_setup.hpp"

#include "cloud/session.hpp"
#include "cloud/team_sync.hpp"
#include "face/local/loader.hpp"
#include "lib/setup.hpp"
#include "platform/resources.hpp"
#include "processing/catalog/refresh.hpp"
#include "processing/index_headshots.hpp"
#include "processing/match_thresholds.hpp"
#include "processing/sharpness.hpp"
#include "processing/startup_hooks.hpp"

namespace lumora {

face::EngineLocations engine_locations() {
  return {platform::find_resource(platform::Resource::Models),
          platform::find_resource(platform::Resource::OnnxRuntime), face::ocr_helper_location()};
}

void fill_engine_hooks(SetupHooks& hooks) {
  hooks.load_local_engine = [](AppState& app) {
    LoadedEngine loaded;
    loaded.engine = face::load_local_engine(engine_locations());
    loaded.detector = std::string(face::loaded_detector_name(*loaded.engine));
    loaded.provider = "CPU"; // the only execution provider on this platform
    if (app.db) {
      processing::reconcile_recogniser_settings(*app.db, loaded.engine->model_version());
      sharpness::reconcile_focus_profile(*app.db, loaded.detector);
    }
    return loaded;
  };
  // Re-embeds the headshots of subjects left without a reference of the loaded model.
  hooks.embedding_heal.run = processing::embedding_heal_task;
}

void fill_core_hooks(SetupHooks& hooks) {
  fill_browse_hooks(hooks);
  fill_engine_hooks(hooks);
  hooks.cloud_session_stored = [] { return cloud::cloud_tokens_load().has_value(); };
  // Commands that change photo files bring the catalog's rows of them up to date.
  processing::catalog::install_catalog_refresher();
  hooks.team_sync.run = [](AppState& app, std::stop_token stop) {
    cloud::team_sync_task(app, stop);
  };
}

std::unique_ptr<AppState> setup_core(std::shared_ptr<EventSink> events) {
  // The window-less start runs the same sequence; the steps that need the
  // window (the menu) are hooks it leaves empty.
  SetupHooks hooks;
  fill_core_hooks(hooks);
  return setup_app(std::move(events), hooks);
}

} // namespace lumora
