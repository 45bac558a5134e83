#include "lib/core_setup.hpp"

#include "lib/setup.hpp"
#include "processing/startup_hooks.hpp"

namespace lumora {

std::unique_ptr<AppState> setup_core(std::shared_ptr<EventSink> events) {
  // The window-less start runs the same sequence; the steps that need the
  // window (the menu) are hooks it leaves empty.
  SetupHooks hooks;
  fill_browse_hooks(hooks);
  return setup_app(std::move(events), hooks);
}

} // namespace lumora
