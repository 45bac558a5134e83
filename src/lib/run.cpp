#include "lib/run.hpp"

#include <csignal>
#include <malloc.h>
#include <unistd.h>

#include "logging/log.hpp"
#include "platform/user_defaults.hpp"

namespace lumora {
namespace {

constexpr const char* kSpellCheckingKey = "WebContinuousSpellCheckingEnabled";

// One arena for each thumbnail the browse grid keeps in flight. With two, the four
// renders took turns at each other's arena lock, and on a busy machine a holder
// that lost its core stalled the others for up to half a second; 500 thumbnails
// at once still stay well inside the decode budget with four.
constexpr int kMallocArenas = 4;

} // namespace

// WebKitGTK keeps no such preference itself, so the shell applies the stored
// value at every launch.
bool continuous_spell_checking() {
  if (auto stored = platform::user_default_bool(kSpellCheckingKey)) return *stored;
  try {
    platform::set_user_default_bool(kSpellCheckingKey, true);
    log::info(log::target::kLib, "WebKit continuous spell checking enabled (first run)");
  } catch (const std::exception& e) {
    log::warn(log::target::kLib, "could not store the spell-checking default: {}", e.what());
  }
  return true;
}

void bound_allocator_arenas() {
  if (mallopt(M_ARENA_MAX, kMallocArenas) != 1)
    log::warn(log::target::kLib, "could not cap the allocator's arenas");
}

// A crash must not look like success: the process ends at once, without
// clean-up, with the status a shell reports for an abort.
extern "C" void exit_on_abort(int) { _exit(kAbortExitStatus); }

} // namespace lumora
