#pragma once
// The start-up steps of the browse cache and the thumbnails, for whoever
// builds the setup hooks: the launch reclaim and the reference-thumbnail backfill.

namespace lumora {

struct SetupHooks;

void fill_browse_hooks(SetupHooks& hooks);

} // namespace lumora
