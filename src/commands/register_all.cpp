/*
 * Fills one CommandTable by calling the register function of one area after another, handing each
 * the same table. A new area needs its include and its call in this function. The order matters at
 * the end: the call that lists the commands has to follow the calls that add them.
 */
#include "commands/register_all.hpp"

#include "commands/activity_log.hpp"
#include "commands/blur/blur.hpp"
#include "commands/browse/browse.hpp"
#include "commands/catalog/backup.hpp"
#include "commands/catalog/catalog.hpp"
#include "commands/catalog_sync/catalog_sync.hpp"
#include "commands/clipboard.hpp"
#include "commands/cloud/cloud.hpp"
#include "commands/cloud/galleries.hpp"
#include "commands/cloud_teams/cloud_teams.hpp"
#include "commands/cloud/transfer.hpp"
#include "commands/command_names.hpp"
#include "commands/command_table.hpp"
#include "commands/diagnostics.hpp"
#include "commands/dir_watch.hpp"
#include "commands/file_ops/file_ops.hpp"
#include "commands/edits/edits.hpp"
#include "commands/folders.hpp"
#include "commands/formats.hpp"
#include "commands/ftp/ftp.hpp"
#include "commands/ftp_host_keys.hpp"
#include "commands/indexer/indexer.hpp"
#include "commands/ingest/ingest.hpp"
#include "commands/jobs/jobs.hpp"
#include "commands/memo/memo.hpp"
#include "commands/menu.hpp"
#include "commands/metadata/metadata.hpp"
#include "commands/native_log.hpp"
#include "commands/people/people.hpp"
#include "commands/reports.hpp"
#include "commands/processing/review.hpp"
#include "commands/roster/roster.hpp"
#include "commands/settings.hpp"
#include "commands/shell_notify.hpp"
#include "commands/shell_reveal.hpp"
#include "commands/shell_state.hpp"
#include "commands/team_color.hpp"
#include "commands/team_sharing.hpp"
#include "commands/templates.hpp"
#include "commands/zip_export.hpp"

namespace lumora {

// Nothing is caught here, so an exception from one call skips the calls after it and leaves the
// table with whatever was added up to then.
void register_all_commands(CommandTable& table) {
  register_shell_state(table);
  register_dir_watch(table);
  register_native_log(table);
  register_settings(table);
  register_team_sharing(table);
  register_activity_log(table);
  register_shell_reveal(table);
  register_shell_notify(table);
  register_folders(table);
  register_ingest(table);
  register_file_ops(table);
  register_templates(table);
  register_people(table);
  register_jobs(table);
  register_team_color(table);
  // An area can be spread over several register functions: browsing takes two calls here and
  // metadata three, so leaving one out drops just its share of the commands.
  register_browse_thumbs(table);
  register_browse_listing(table);
  register_indexer(table);
  register_processing_review(table);
  // These three are declared in the nested namespace processing and need the qualifier, while
  // register_processing_review above is found without it.
  processing::register_exiftool(table);
  processing::register_detect_job(table);
  processing::register_job_photos(table);
  register_menu(table);
  register_clipboard(table);
  register_roster(table);
  register_blur(table);
  register_formats(table);
  register_ftp_host_keys(table);
  register_ftp(table);
  register_zip_export(table);
  register_cloud(table);
  register_cloud_galleries(table);
  register_cloud_teams(table);
  register_cloud_transfer(table);
  register_metadata_ratings(table);
  register_metadata_tags(table);
  register_metadata(table);
  register_edits(table);
  register_memo(table);
  register_catalog(table);
  register_catalog_sync(table);
  register_backup(table);
  register_diagnostics(table);
  register_reports(table);
  // Put a new call above this line, or its commands are added after the listing step has run.
  register_command_names(table); // last: it lists what the others added
}

} // namespace lumora
