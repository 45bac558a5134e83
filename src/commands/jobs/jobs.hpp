#pragma once
// The job commands: jobs with their matching overrides, and their roster
// assignments. A command that only reads runs on a reader of the pool; one
// that writes works on the writer connection and holds its lock for the whole
// command, its reads included.

namespace lumora {

class CommandTable;

void register_jobs(CommandTable& table);

namespace jobs {
void register_job_commands(CommandTable& table);
void register_assignments(CommandTable& table);
} // namespace jobs

} // namespace lumora
