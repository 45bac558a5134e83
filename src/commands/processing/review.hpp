#pragma once
// The commands of match review: the listings, the subjects of a photo, the
// stamping of a job's matched names into its photos, and the headshot work
// (indexing, re-embedding, thumbnails, jersey numbers); and, each an area of its
// own, the ExifTool probe, the detection job that leaves the rows reviewed and
// the intake, listing and one-photo matching of a job's photos.
#include <cstdint>
#include <string>

namespace lumora {

class CommandTable;
struct AppState;
namespace db {
class Connection;
}

void register_processing_review(CommandTable& table);

namespace processing {

void register_review_listings(CommandTable& table);
void register_subject_references(CommandTable& table);
void register_exiftool(CommandTable& table);
void register_photo_subjects(CommandTable& table);
void register_face_decisions(CommandTable& table);
void register_face_restore(CommandTable& table);
void register_reference_promotion(CommandTable& table);
void register_enroll_folder(CommandTable& table);
void register_reference_report(CommandTable& table);
void register_backend_health(CommandTable& table);
void register_headshot_index(CommandTable& table);
void register_headshot_numbers(CommandTable& table);
void register_subject_thumbnails(CommandTable& table);

// The recogniser version references are compared and stored under: the loaded
// engine's, else the version the first enrolments were made with.
std::string reference_model_version(const AppState& app);

// Whether matching aggregates over all references; on unless switched off, and
// on when the setting cannot be read.
bool read_references_v2_enabled(db::Connection& conn);
// After a photo's names changed: "matched" while it has names its file does not
// carry (file_current: the file was just written with them), "unmatched" once
// it has none, so Embed counts and writes the same photos.
void settle_photo_status(db::Connection& c, std::int64_t photo_id, bool file_current);
void register_embed_job(CommandTable& table);
void register_detect_job(CommandTable& table);
void register_calibration_flags(CommandTable& table);
void register_job_photos(CommandTable& table);
void register_iptc_persons(CommandTable& table);
void register_calibration_report(CommandTable& table);
void register_face_checks(CommandTable& table);

} // namespace processing
} // namespace lumora
