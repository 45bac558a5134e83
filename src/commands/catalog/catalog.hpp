#pragma once
// The catalog commands: one register function for the whole area, and one
// file per group of commands that it calls.
namespace lumora {

class CommandTable;

void register_catalog(CommandTable& table);

namespace catalog_commands {
void add_query_commands(CommandTable& table);    // catalog_list, catalog_count
void add_overview_commands(CommandTable& table); // drives, roots, folders, totals, one asset
void add_prune_commands(CommandTable& table);    // catalog_prune_missing
void add_ingest_commands(CommandTable& table);   // folder scan, ingest and its cancel
void add_removal_commands(CommandTable& table);  // folders, assets, drives, roots
void add_edit_commands(CommandTable& table);     // the queue of metadata edits
void add_writeback_commands(CommandTable& table); // edits into the files, conflicts settled
void add_metadata_refresh_commands(CommandTable& table); // catalog_refresh_metadata
} // namespace catalog_commands

} // namespace lumora
