/*
 * Points the start-up hooks at the browse reclaim, the browse sweep and the reference-thumbnail
 * backfill; it runs none of them, only replaces what was set.
 */
#include "processing/startup_hooks.hpp"

#include "lib/setup.hpp"
#include "processing/browse_cache.hpp"
#include "processing/index_sweep.hpp"
#include "processing/subject_thumbs.hpp"

namespace lumora {

void fill_browse_hooks(SetupHooks& hooks) {
  hooks.launch_reclaim = [](AppState& app, std::stop_token stop) {
    browse::launch_reclaim(app, stop);
  };
  hooks.backfill_ref_thumbs.run = thumbs::backfill_ref_thumbs;
  hooks.launch_sweep.run = browse::launch_sweep;
}

} // namespace lumora
