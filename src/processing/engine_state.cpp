/*
 * Puts the engine's state into words and JSON for people to read. The JSON takes its message from
 * the same function that gives commands their text, so both explain a missing engine alike. It has
 * two shapes of content under one set of keys: details from the loaded engine, or nulls with the
 * folder where models are looked for.
 */
#include "processing/engine_state.hpp"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core/text.hpp"
#include "lib/app_state.hpp"
#include "platform/resources.hpp"

namespace lumora::processing {
namespace {

json path_or_null(const std::optional<std::filesystem::path>& path) {
  return path ? json(path_text(*path)) : json(nullptr);
}

} // namespace

std::string engine_unavailable_text(const AppState& app) {
  const std::string& reason = app.engine_load_error();
  // The loader looked in this folder; its "model files not found" text names it already.
  const std::string folder = path_text(platform::find_resource(platform::Resource::Models));
  // No recorded reason means there is no failure to quote, so the text just says where the files
  // belong.
  if (reason.empty())
    return fmt::format("Face models are not loaded — put the model files in {}", folder);
  // A reason that already contains the folder is passed on unchanged, so the path is not printed
  // twice.
  if (reason.find(folder) != std::string::npos)
    return fmt::format("Face models could not be loaded — {}", reason);
  return fmt::format("Face models could not be loaded — {} (models folder: {})", reason, folder);
}

json engine_state_json(const AppState& app) {
  json out = json::object();
  LocalEngine* engine = app.local_engine();
  out["available"] = engine != nullptr;
  out["message"] = engine ? json(nullptr) : json(engine_unavailable_text(app));
  // This branch must set the same keys as the code below, so that readers find each key whether or
  // not an engine is loaded.
  if (!engine) {
    out["models_dir"] = path_text(platform::find_resource(platform::Resource::Models));
    out["detector"] = nullptr;
    out["recogniser"] = nullptr;
    out["jersey"] = nullptr;
    out["color_region"] = nullptr;
    out["text_helper"] = nullptr;
    return out;
  }
  out["models_dir"] = path_text(engine->models_dir());
  out["detector"] =
      json{{"name", engine->detector_name()}, {"file", path_text(engine->detector_model_path())}};
  out["recogniser"] = json{{"name", face::recogniser_log_name(engine->recogniser_kind())},
                           {"file", path_text(engine->recogniser_model_path())},
                           {"model_version", engine->model_version()}};
  // The jersey models, the colour model and the text helper can each be null while the engine
  // itself is available.
  if (const face::JerseyModels* jersey = engine->jersey())
    out["jersey"] = json{{"detector_file", path_text(jersey->detector_path)},
                         {"reader_file", path_text(jersey->reader_path)}};
  else
    out["jersey"] = nullptr;
  const face::ColorRegionModel* color = engine->color_region();
  out["color_region"] = color ? json(path_text(color->model_path)) : json(nullptr);
  out["text_helper"] = path_or_null(engine->ocr_helper_path());
  return out;
}

} // namespace lumora::processing
