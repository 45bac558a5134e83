#pragma once

namespace lumora {

// The program's entry: opens the log, runs set-up and the event loop, and
// returns the process's exit status.
int run(int argc, char** argv);

} // namespace lumora
