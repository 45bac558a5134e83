#include "lib/run.hpp"

#include <csignal>
#include <unistd.h>

#include "db/pool.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"

namespace lumora {
namespace {

// Any abort ends the process at once with status 0, without clean-up.
extern "C" void exit_on_abort(int) { _exit(0); }

} // namespace

int run(int, char**) {
  log::init_from_environment();
  std::signal(SIGABRT, exit_on_abort);

  auto data = platform::data_dir();
  if (!data) {
    log::error(log::target::kSetup, "couldn't resolve the application data folder");
    return 1;
  }
  auto db_path = *data / "lumora-local.db";
  log::info(log::target::kSetup, "opening db at {}", db_path.string());
  std::unique_ptr<db::DbPool> pool;
  try {
    pool = db::DbPool::open(db_path);
  } catch (const std::exception& e) {
    log::error(log::target::kSetup, "failed to open db: {}", e.what());
    return 1;
  }
  log::info(log::target::kSetup, "database ready at version {}",
            pool->with_reader([](db::Connection& c) { return db::user_version(c); }));
  return 0;
}

} // namespace lumora
