#pragma once
// The part of start-up that needs no window, shared by the application and the
// command-line driver of the tests: data folder, database with its migrations,
// the shared state and the folder watcher. It fills the hooks of lib's setup
// sequence with processing's steps, so it lives above both.
#include <memory>

#include "face/local/loader.hpp"
#include "lib/app_state.hpp"
#include "lib/events.hpp"
#include "lib/setup.hpp"

namespace lumora {

// The recognition engine's step: the models folder and the ONNX Runtime
// library of the installed tree, else of the build tree (LUMORA_MODELS_DIR and
// LUMORA_ONNXRUNTIME override them); and the embedding heal that follows it.
void fill_engine_hooks(SetupHooks& hooks);

// Where that step loads the engine from: the models folder, the runtime
// library and the text-recognition helper.
face::EngineLocations engine_locations();

// The start-up steps every run has, window or not: the browse cache's launch
// work, the recognition engine and the hourly team sync.
void fill_core_hooks(SetupHooks& hooks);

// Throws SetupError when the data folder cannot be named or the database
// cannot be opened or migrated; every other failure is logged and skipped.
std::unique_ptr<AppState> setup_core(std::shared_ptr<EventSink> events);

} // namespace lumora
