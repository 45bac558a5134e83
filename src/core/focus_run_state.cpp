/*
 * Builds one shared set of flags on first use; a page reset leaves running and cancel alone.
 */
#include "core/focus_run_state.hpp"

namespace lumora::focus_run {

State& state() {
  static State s;
  return s;
}

void reset_page_holds() {
  state().preview_holds.store(0);
  state().ingest_throttle.store(false);
}

} // namespace lumora::focus_run
