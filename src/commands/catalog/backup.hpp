#pragma once
// The backup commands: the manual backup, the data folder's measurements and
// the space a backup would take on a drive. Their own area, apart from the
// catalog's, as they belong to the backup subsystem.
#include <filesystem>

#include "core/error.hpp"
#include "db/backup.hpp"
#include "db/sqlite.hpp"

namespace lumora {

struct AppState;
class CommandTable;

void register_backup(CommandTable& table);

// The backup and restore workers' designed failures answer their whole chain.
template <class F> auto chained_answer(F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const ChainedError& e) {
    throw CommandError(error_chain_text(e));
  } catch (const db::Error& e) {
    throw CommandError(e.what());
  }
}

// What a backup finds on the drive of target: a target that exists is asked
// itself; a missing one below a removable parent is asked at its drive's
// mount root, and has no figures while that drive is not mounted; any other
// missing one is asked at its nearest existing folder, so a new folder on a
// second internal disk is measured there and not on "/".
db::DriveSpace backup_drive_space(const std::filesystem::path& target);

// The hooks a backup runs with in the application: the catalog's progress
// event, its cancel flag and backup_drive_space.
db::BackupHooks backup_hooks(AppState& app);

} // namespace lumora
