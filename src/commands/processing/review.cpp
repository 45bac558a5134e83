/*
 * Registers the match review commands by calling one function for each area. An area becomes
 * reachable through this entry point only when it has both a declaration in the header and a call
 * in this list; the ExifTool, detection job and job photos registrations are not among these
 * calls.
 */
#include "commands/processing/review.hpp"

namespace lumora {

void register_processing_review(CommandTable& table) {
  processing::register_review_listings(table);
  processing::register_subject_references(table);
  processing::register_photo_subjects(table);
  processing::register_face_decisions(table);
  processing::register_face_restore(table);
  processing::register_reference_promotion(table);
  processing::register_enroll_folder(table);
  processing::register_reference_report(table);
  processing::register_backend_health(table);
  processing::register_embed_job(table);
  processing::register_calibration_flags(table);
  processing::register_headshot_index(table);
  processing::register_headshot_numbers(table);
  processing::register_subject_thumbnails(table);
  processing::register_iptc_persons(table);
  processing::register_calibration_report(table);
  processing::register_face_checks(table);
}

} // namespace lumora
