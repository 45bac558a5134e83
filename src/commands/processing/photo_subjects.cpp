#include <cstdint>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "db/detections.hpp"
#include "db/jobs.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora::processing {
namespace {

// A photo with subjects is matched; one whose list was emptied is unmatched
// when faces were found in it (it has been scanned), else it waits again. What
// was stamped into the file stays recorded, so the next Embed can take it out.
void set_subjects(db::Connection& c, std::int64_t photo_id, const std::vector<std::int64_t>& ids) {
  db::photo_subjects_replace(c, photo_id, ids);
  const char* status = "matched";
  if (ids.empty())
    status =
        db::query_scalar<std::int64_t>(
            c, "SELECT EXISTS (SELECT 1 FROM face_detections WHERE photo_id = ?1)", {photo_id}) != 0
            ? "unmatched"
            : "pending";
  db::execute(c,
              "UPDATE job_photos SET status = ?1, error_message = NULL, processed_at = "
              "CURRENT_TIMESTAMP WHERE id = ?2",
              {std::string(status), photo_id});
}

json processing_set_photo_subjects(AppState& app, const Args& args) {
  auto photo_id = args.required<std::int64_t>("photoId");
  auto ids = args.required<std::vector<std::int64_t>>("subjectIds");
  auto w = args.state(app.db, "pool").writer();
  set_subjects(w.conn(), photo_id, ids);
  return nullptr;
}

// One hold of the writer for the whole list; stops at the first failure, the
// photos before it keeping their new lists.
json processing_set_photo_subjects_bulk(AppState& app, const Args& args) {
  auto photo_ids = args.required<std::vector<std::int64_t>>("photoIds");
  auto ids = args.required<std::vector<std::int64_t>>("subjectIds");
  auto w = args.state(app.db, "pool").writer();
  for (std::int64_t photo_id : photo_ids)
    set_subjects(w.conn(), photo_id, ids);
  return nullptr;
}

} // namespace

void register_photo_subjects(CommandTable& table) {
  table.add("processing_set_photo_subjects", processing_set_photo_subjects);
  table.add("processing_set_photo_subjects_bulk", processing_set_photo_subjects_bulk);
}

} // namespace lumora::processing
