#pragma once
// Moves every stored path at or under a folder to the same place under the
// folder's new path, after the folder was renamed, moved or followed: the
// per-photo rows and the configuration rows that hold folder or file paths,
// with sent-history breadcrumbs in path_renames. It moves the rows in short
// steps, so other writes go on meanwhile, and undoes them all when it fails.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/pool.hpp"

namespace lumora::processing {

struct FolderKeyedColumn {
  std::string_view table;
  std::string_view column;
  // Rows already keyed at or under the new folder are dropped first.
  bool clear_destination;
};

// Every column that holds a path a folder change must carry, in the order they
// are rewritten. The SQL of the re-key is built from these names only.
inline constexpr std::array<FolderKeyedColumn, 18> FOLDER_KEYED_COLUMNS = {{
    {"photo_ratings", "file_path", true},
    {"photo_focus", "file_path", true},
    {"photo_index", "file_path", true},
    {"photo_crops", "file_path", true},
    {"photo_adjustments", "file_path", true},
    {"photo_iptc_tags", "file_path", true},
    {"ingest_ledger", "dest_path", true},
    {"photo_memo_transcripts", "memo_path", true},
    {"job_photos", "file_path", false},
    {"jobs", "source_folder", false},
    {"folder_roster_bindings", "folder_path", true},
    {"folder_template_defaults", "folder_path", true},
    {"photo_index_roots", "root_path", true},
    {"ftp_destinations", "local_copy_dir", false},
    {"ftp_destinations", "watch_folder", false},
    {"ftp_destinations", "watermark_image_path", false},
    {"watermark_presets", "image_path", false},
    {"ftp_sends", "local_copy_dir", false},
}};

// Rows moved per step of a re-key; each step is its own short transaction.
inline constexpr std::int64_t kRekeyRowsPerStep = 2'000;

struct RekeySummary {
  // "table.column" and the rows its update changed, for columns that changed.
  std::vector<std::pair<std::string, std::int64_t>> columns;
  std::int64_t breadcrumbs = 0;
};

// "nothing was keyed under it", or the changed columns and the breadcrumb count.
std::string rekey_summary_text(const RekeySummary& summary);

// The folder without its trailing "/"; throws std::runtime_error for an empty
// or root folder. "\" is an ordinary name character here.
std::string normalize_rekey_folder(std::string_view path);

// Rewrites every stored path equal to old_folder or below it ("/" after it)
// onto new_folder in steps of a few thousand rows, each its own transaction
// that holds the writer for a few milliseconds; on any failure the steps made
// are put back, so nothing of it stays, and the database error is thrown.
RekeySummary rekey_folder_data(db::DbPool& pool, const std::string& old_folder,
                               const std::string& new_folder);

// rekey_folder_data for the folder commands: the outcome is logged, and the
// error's text answered, so a command that can still undo its change does so.
std::optional<std::string> rekey_after_folder_change(db::DbPool& pool,
                                                     const std::string& old_folder,
                                                     const std::string& new_folder);

} // namespace lumora::processing
