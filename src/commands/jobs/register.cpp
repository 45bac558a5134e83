/*
 * Offers the job commands by handing one table to both registrars.
 */
#include "commands/jobs/jobs.hpp"

namespace lumora {

void register_jobs(CommandTable& table) {
  jobs::register_job_commands(table);
  jobs::register_assignments(table);
}

} // namespace lumora
