#include "lib/core_setup.hpp"

#include "lib/setup.hpp"

namespace lumora {

std::unique_ptr<AppState> setup_core(std::shared_ptr<EventSink> events) {
  // The window-less start runs the same sequence; the steps that need the
  // window (the menu) are hooks it leaves empty.
  return setup_app(std::move(events), SetupHooks{});
}

} // namespace lumora
