/*
 * Turns progress records into JSON payloads and emits them as application events, with one event
 * name for each kind of work, and stores the colour sample of a confirmed face.
 */
#include "processing/processing_progress.hpp"

#include "core/text.hpp"
#include "db/pool.hpp"
#include "face/color.hpp"
#include "lib/app_state.hpp"

namespace lumora::processing {

json to_json(const ProcessingProgress& p) {
  json j;
  j["job_id"] = p.job_id;
  j["total"] = p.total;
  j["completed"] = p.completed;
  // Paths may hold bytes that are not UTF-8; the payload must still be JSON.
  j["current_path"] = lossy_utf8(p.current_path);
  // Passed on as it is, unlike the path and the error text, so the caller has to supply valid
  // UTF-8.
  j["current_status"] = p.current_status;
  // An absent message still gets its key, so the payload has the same six keys each time.
  j["error_message"] = p.error_message ? json(lossy_utf8(*p.error_message)) : json(nullptr);
  return j;
}

void emit_processing_progress(AppState& app, const ProcessingProgress& progress) {
  app.emit("processing-progress", to_json(progress));
}

json to_json(const EnrollProgress& p) {
  json j;
  j["subject_id"] = p.subject_id;
  j["total"] = p.total;
  j["completed"] = p.completed;
  j["current_path"] = lossy_utf8(p.current_path);
  j["current_status"] = p.current_status;
  j["error_message"] = p.error_message ? json(lossy_utf8(*p.error_message)) : json(nullptr);
  return j;
}

void emit_enroll_progress(AppState& app, const EnrollProgress& progress) {
  app.emit("enroll-progress", to_json(progress));
}

void insert_confirmed_color_sample(db::DbPool& pool, std::int64_t category_id,
                                   std::uint32_t color_rgb, std::int64_t face_detection_id) {
  // Nothing is caught here, so an error from the insert passes through the writer call to the
  // caller.
  pool.with_writer([&](db::Connection& c) {
    face::insert_color_sample(c, category_id, color_rgb, face_detection_id, "confirmed");
  });
}

} // namespace lumora::processing
