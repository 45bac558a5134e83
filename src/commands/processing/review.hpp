#pragma once
// The read-only commands of match review that the people and jobs screens
// need: reference counts per subject and the photo counts of a job; and the
// detection job that leaves the rows they review.
namespace lumora {

class CommandTable;

void register_processing_review(CommandTable& table);

namespace processing {

void register_review_listings(CommandTable& table);
void register_subject_references(CommandTable& table);
void register_exiftool(CommandTable& table);
void register_detect_job(CommandTable& table);

} // namespace processing
} // namespace lumora
