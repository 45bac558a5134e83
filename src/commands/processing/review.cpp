#include "commands/processing/review.hpp"

namespace lumora {

void register_processing_review(CommandTable& table) {
  processing::register_review_listings(table);
  processing::register_subject_references(table);
  processing::register_exiftool(table);
  processing::register_detect_job(table);
}

} // namespace lumora
