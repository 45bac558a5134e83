/*
 * Passes status to _exit; a waiting parent sees its low eight bits.
 */
#include "platform/process.hpp"

#include <unistd.h>

namespace lumora::platform {

void exit_now(int status) { _exit(status); }

} // namespace lumora::platform
