#pragma once
// Stamping one job photo: its subjects' names go through the job's caption
// templates into the photo (a RAW file's into its XMP sidecar), on the
// persistent ExifTool runner, under the photo's write lock and Locked guard.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "exif/exiftool_write.hpp"
#include "templates/stamp_render.hpp"

namespace lumora::exif {

// What one photo's stamping writes.
struct StampPlan {
  std::int64_t photo_id = 0;
  std::string file_path;
  std::string joiner;
  std::vector<templates::ResolvedField> fields;
  // What the last stamping recorded for targets this one no longer writes
  // (a deleted person's name); taken out of the file where it still stands.
  std::vector<templates::ResolvedField> stale;
  // No subject is left: only the stale values are taken out.
  bool clearing() const { return fields.empty(); }
};

// Reads the photo's job, subjects and last stamped values (on a reader) and
// resolves the job's set. Throws CommandError "photo {} not found", "photo {}
// has no assigned subjects — nothing to embed" (when nothing stamped earlier
// is left to take out either), the set lookup's errors and "no enabled fields
// resolved to a value — nothing to write"; database errors as they come.
StampPlan plan_job_photo_stamp(db::DbPool& pool, std::int64_t photo_id);

// The fields as ExifTool gets them.
struct StampWrite {
  std::vector<vyn::WriteField> assign; // "-{tag}={value}"
  std::vector<vyn::WriteField> remove; // "-{tag}-={value}": only where the file holds it
  // One text per value too long for its IPTC dataset.
  std::vector<std::string> warnings;
};

// A standard image gets each target's tag and, for the keywords and the
// caption, their XMP forms whole and their IPTC forms cut to the dataset's
// length on a character boundary, so no older XMP value contradicts the new
// one; a RAW file's sidecar gets the XMP forms only. A list value is its items
// joined with the joiner, which ExifTool splits again; with an empty joiner
// each item is its own field.
StampWrite stamp_write_fields(const StampPlan& plan, bool raw);

// The arguments after the program: the write options with "-sep" joiner (left
// out for an empty joiner, which ExifTool would split at every character),
// the assignments, the removals, a fresh IPTC digest or the new-sidecar
// output, then the target file.
std::vector<std::string> exiftool_stamp_args(FieldArguments& values, const StampWrite& write,
                                             const std::string& joiner, bool raw, bool new_sidecar,
                                             const std::filesystem::path& target, bool lenient);

// Writes the plan and answers its warnings. Throws ChainedError "exiftool
// failed for {path}" whose cause says why (unsupported extension, ExifTool not
// started, ExifTool's errors).
std::vector<std::string> write_job_photo_stamp(const std::filesystem::path& program,
                                               const StampPlan& plan);

struct StampOutcome {
  std::vector<templates::ResolvedField> fields; // as written; empty for a cleared photo
  std::vector<std::string> warnings;
  bool cleared = false;
};

// The plan, written.
StampOutcome stamp_job_photo(db::DbPool& pool, const std::filesystem::path& program,
                             std::int64_t photo_id);

// The plan, written; answers the stamped fields.
std::vector<templates::ResolvedField> embed_job_photo_subjects(db::DbPool& pool,
                                                               const std::filesystem::path& program,
                                                               std::int64_t photo_id);

} // namespace lumora::exif
