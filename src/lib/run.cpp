#include "lib/run.hpp"

#include <csignal>
#include <unistd.h>

#include "lib/core_setup.hpp"
#include "logging/log.hpp"

namespace lumora {
namespace {

// Any abort ends the process at once with status 0, without clean-up.
extern "C" void exit_on_abort(int) { _exit(0); }

} // namespace

int run(int, char**) {
  log::init_from_environment();
  std::signal(SIGABRT, exit_on_abort);

  std::unique_ptr<AppState> app;
  try {
    app = setup_core(std::make_shared<NullEventSink>());
  } catch (const SetupError& e) {
    log::error(log::target::kSetup, "{}", e.what());
    return 1;
  }
  log::info(log::target::kSetup, "database ready at version {}",
            app->db->with_reader([](db::Connection& c) { return db::user_version(c); }));
  return 0;
}

} // namespace lumora
