/*
 * Sets or clears one of two flags, the calibration exclusion or the OCR miss, on a face or on a
 * photo. Four commands share set_flag and differ only in the name of the id argument and the fixed
 * UPDATE they pass to it.
 */
#include <cstdint>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora::processing {
namespace {

// One UPDATE of one flag; an id that names no row changes nothing.
json set_flag(AppState& app, const Args& args, std::string_view id_key, std::string_view sql) {
  // Both arguments are read before the writer is taken, so a bad call never occupies it.
  const auto id = args.required<std::int64_t>(id_key);
  const auto flag = args.required<bool>("flag");
  args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    // The order of the values matters: each statement passed in must use ?1 for the flag, stored
    // as 1 or 0, and ?2 for the row id.
    db::execute(c, sql, {std::int64_t{flag ? 1 : 0}, id});
  });
  // The answer is null whether or not a row was changed, so the caller cannot tell an unknown id
  // from a success.
  return nullptr;
}

json processing_set_excluded_from_calibration(AppState& app, const Args& args) {
  return set_flag(app, args, "detectionId",
                  "UPDATE face_detections SET excluded_from_calibration = ?1 WHERE id = ?2");
}

json processing_set_ocr_miss_flag(AppState& app, const Args& args) {
  return set_flag(app, args, "detectionId",
                  "UPDATE face_detections SET ocr_miss_visible_jersey = ?1 WHERE id = ?2");
}

json processing_set_photo_excluded_from_calibration(AppState& app, const Args& args) {
  return set_flag(app, args, "photoId",
                  "UPDATE job_photos SET excluded_from_calibration = ?1 WHERE id = ?2");
}

json processing_set_photo_ocr_miss_flag(AppState& app, const Args& args) {
  return set_flag(app, args, "photoId",
                  "UPDATE job_photos SET ocr_miss_visible_jersey = ?1 WHERE id = ?2");
}

} // namespace

void register_calibration_flags(CommandTable& table) {
  table.add("processing_set_excluded_from_calibration", processing_set_excluded_from_calibration);
  table.add("processing_set_ocr_miss_flag", processing_set_ocr_miss_flag);
  table.add("processing_set_photo_excluded_from_calibration",
            processing_set_photo_excluded_from_calibration);
  table.add("processing_set_photo_ocr_miss_flag", processing_set_photo_ocr_miss_flag);
}

} // namespace lumora::processing
