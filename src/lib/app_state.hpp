#pragma once
// The shared state of one run, built by the setup step and lent to every
// command body by reference. State that may be missing for a whole run (no
// engine, no watcher) is held by pointer; commands reach it through
// Args::state, which answers the missing-state text when it is absent.
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "face/local/engine.hpp"
#include "lib/dir_watch.hpp"
#include "lib/events.hpp"
#include "lib/media_server.hpp"
#include "lib/preview_base_state.hpp"
#include "lib/shell_state.hpp"
#include "runtime/task_pool.hpp"

namespace lumora {

using face::LocalEngine;

using processing::PreviewBase;

struct AppState {
  explicit AppState(std::shared_ptr<EventSink> sink = std::make_shared<NullEventSink>())
      : events(std::move(sink)) {}
  // Stops what runs on the shared state before the state itself goes.
  ~AppState() {
    shutdown.request_stop(); // ends the start-up tasks' first delays
    tasks.stop();
    media.stop();
    dir_watch.reset();
  }
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Never throws: a failed delivery is dropped.
  void emit(std::string_view name, const json& payload) noexcept {
    try {
      events->emit(name, payload);
    } catch (...) {
    }
  }

  std::shared_ptr<EventSink> events;
  std::unique_ptr<db::DbPool> db;
  // The engine loads on the task pool while the window comes up, so readers go
  // through local_engine() and engine_load_error(), which wait for that load
  // to end (at once when none was started, as in tests that set engine).
  LocalEngine* local_engine() const {
    wait_for_engine();
    return engine.get();
  }
  const std::string& engine_load_error() const {
    wait_for_engine();
    return engine_error;
  }
  void wait_for_engine() const {
    if (engine_loading.valid()) engine_loading.wait();
  }

  std::unique_ptr<LocalEngine> engine;     // only when the models loaded
  std::string engine_error;                // the loader's error text when it failed
  std::optional<std::string> start_notice; // a problem of this start, shown once the window is up
  std::shared_future<void> engine_loading; // set by start-up while the load runs
  PendingOpen pending_open;
  TagwiseActive tagwise_active;
  PreviewBase preview_base;
  std::unique_ptr<DirWatch> dir_watch; // only when the folder watcher started
  runtime::TaskPool tasks;             // command tasks and start-up tasks
  std::stop_source shutdown;           // requested when the run ends
  MediaServer media;                   // video and audio for the page, started on first use
};

} // namespace lumora
