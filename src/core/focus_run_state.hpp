#pragma once
// The focus check's process-wide flags: shared by its commands and workers,
// and reset by the shell when the app page (re)loads, so that a page that
// went away while it held a preview or an ingest leaves no run slowed for good.
#include <atomic>
#include <cstdint>

namespace lumora::focus_run {

struct State {
  std::atomic<bool> running{false};
  std::atomic<bool> cancel{false};
  std::atomic<bool> ingest_throttle{false};
  std::atomic<std::uint64_t> preview_holds{0};
};

State& state();

// Clears the preview-hold count and the ingest-throttle flag.
void reset_page_holds();

} // namespace lumora::focus_run
