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
};

// Reads the photo's job and subjects (on a reader) and resolves the job's set.
// Throws CommandError "photo {} not found", "photo {} has no assigned subjects
// — nothing to embed", the set lookup's errors and "no enabled fields resolved
// to a value — nothing to write"; database errors as they come.
StampPlan plan_job_photo_stamp(db::DbPool& pool, std::int64_t photo_id);

// The fields as written. A standard image gets each target's tag and, for the
// keywords and the caption, their XMP forms too (the IPTC twins follow from
// them), so no older XMP value contradicts the new one; a RAW file's sidecar
// gets the XMP forms only. A list value is its items joined with the joiner,
// which ExifTool splits again; with an empty joiner each item is its own field.
std::vector<vyn::WriteField> stamp_write_fields(const std::vector<templates::ResolvedField>& fields,
                                                const std::string& joiner, bool raw);

// The arguments after the program: the write options with "-sep" joiner (left
// out for an empty joiner, which ExifTool would split at every character),
// the fields with their twins for a standard image, a fresh IPTC digest or the
// new-sidecar output, then the target file.
std::vector<std::string> exiftool_stamp_args(FieldArguments& values,
                                             const std::vector<vyn::WriteField>& fields,
                                             const std::string& joiner, bool raw, bool new_sidecar,
                                             const std::filesystem::path& target, bool lenient);

// Writes the plan. Throws ChainedError "exiftool failed for {path}" whose cause
// says why (unsupported extension, ExifTool not started, ExifTool's errors).
void write_job_photo_stamp(const std::filesystem::path& program, const StampPlan& plan);

// The plan, written; answers the stamped fields.
std::vector<templates::ResolvedField> embed_job_photo_subjects(db::DbPool& pool,
                                                               const std::filesystem::path& program,
                                                               std::int64_t photo_id);

} // namespace lumora::exif
