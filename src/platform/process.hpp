#pragma once

namespace lumora::platform {

// Ends the process at once with status: no exit handlers, no flushing, no
// clean-up of any kind.
[[noreturn]] void exit_now(int status);

} // namespace lumora::platform
