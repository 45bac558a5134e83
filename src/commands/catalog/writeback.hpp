#pragma once
// The write-back of queued catalog edits into the photo files.
#include <cstdint>
#include <functional>

namespace lumora::catalog_commands {

// Tests: called for each asset after its conflict check, before its files are
// written (an empty function removes it).
void set_write_back_hook_for_tests(std::function<void(std::int64_t asset_id)> hook);
// Tests: called for each asset once its files are written, before the queue
// learns of it (a hook that throws ends the pass there, as a kill would).
void set_written_hook_for_tests(std::function<void(std::int64_t asset_id)> hook);

} // namespace lumora::catalog_commands
