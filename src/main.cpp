// The program's entry: opens the log, builds the window shell (which runs the
// setup step) and its event loop; returns the process's exit status.
#include <csignal>

#include "face/local/runtime.hpp"
#include "lib/run.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "shell/app.hpp"

int main(int argc, char** argv) {
  using namespace lumora;
  bound_allocator_arenas();
  face::disable_runtime_telemetry();
  log::init_from_environment(platform::native_log_path());
  std::signal(SIGABRT, exit_on_abort);

  shell::AppOptions options;
  options.spell_checking = continuous_spell_checking();
  return shell::run_app(argc, argv, options);
}
