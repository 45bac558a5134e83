#pragma once
// Keeps the per-photo records keyed by file path with their photo when it is
// renamed, moved or copied: ratings, focus scores, crops, adjustments, the
// ingest ledger, tags, job rows, memo transcripts and the photo index. Paths
// are exact texts; callers pass two different paths.
#include <string>

#include "db/pool.hpp"

namespace lumora::processing {

enum class CarryMode { Move, Copy };

// The rating and colour label follow (move) or are copied to the new path. A
// row the new path already had is replaced in both modes: it describes the
// file that the move or copy has just overwritten. Throws the database error.
void carry_photo_rating(db::DbPool& pool, CarryMode mode, const std::string& old_path,
                        const std::string& new_path);

// The focus scores follow or are copied; a copy keeps a row the new path
// already has. Throws the database error.
void carry_photo_focus(db::DbPool& pool, CarryMode mode, const std::string& old_path,
                       const std::string& new_path);

// Re-keys crops and adjustments, the ingest ledger (with the new drive's
// identity), tags, job rows and memo transcripts, and with breadcrumb set
// records the rename in path_renames. Each step takes the writer for itself
// and a failed one is logged and leaves its tables as they were; the drive's
// identity is looked up without the writer.
void rekey_path_records(db::DbPool& pool, const std::string& old_path, const std::string& new_path,
                        bool breadcrumb);

// The photo index row follows a renamed file, replacing a row the new path had.
// Failures are logged.
void rekey_photo_index(db::DbPool& pool, const std::string& old_path, const std::string& new_path);

} // namespace lumora::processing
