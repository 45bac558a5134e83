#pragma once
// What the program's entry (main.cpp) sets up before the window shell runs.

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

// Caps glibc's malloc arenas. Every command runs on a thread of its own, and
// each thread would otherwise get an arena that keeps what a decode freed, so
// a grid of thumbnails held memory in proportion to the calls, not the decodes
// the decode gate lets in. Called first thing, before any thread starts.
void bound_allocator_arenas();

} // namespace lumora
