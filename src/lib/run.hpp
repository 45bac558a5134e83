#pragma once

namespace lumora {

// 128 + SIGABRT, what a shell shows for a process ended by an abort.
inline constexpr int kAbortExitStatus = 134;

// The handler of SIGABRT: ends the process at once, without any clean-up,
// with kAbortExitStatus.
extern "C" void exit_on_abort(int);

// Whether the web view checks spelling as the user types: the stored per-user
// default; on the first run (no value yet) it is stored as on and logged once.
// A user's "off" is kept.
bool continuous_spell_checking();

// The program's entry: opens the log, builds the window shell (which runs the
// setup step) and its event loop; returns the process's exit status.
int run(int argc, char** argv);

} // namespace lumora
