#pragma once
// The commands of match review: the listings, the subjects of a photo, and the
// stamping of a job's matched names into its photos; and, each an area of its
// own, the ExifTool probe, the detection job that leaves the rows reviewed and
// the intake, listing and one-photo matching of a job's photos.
namespace lumora {

class CommandTable;

void register_processing_review(CommandTable& table);

namespace processing {

void register_review_listings(CommandTable& table);
void register_subject_references(CommandTable& table);
void register_exiftool(CommandTable& table);
void register_photo_subjects(CommandTable& table);
void register_embed_job(CommandTable& table);
void register_detect_job(CommandTable& table);
void register_calibration_flags(CommandTable& table);
void register_job_photos(CommandTable& table);

} // namespace processing
} // namespace lumora
