/*
 * Starts face detection over one job, and tells beforehand how many photos and decisions a run
 * could cost. Both commands only read their arguments and shape the answer as JSON; the work is
 * done by detect_job_run and decisions_at_risk.
 */
#include <cstdint>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "lib/app_state.hpp"
#include "processing/detect.hpp"

namespace lumora::processing {
namespace {

json processing_detect_job(AppState& app, const Args& args) {
  const auto job_id = args.required<std::int64_t>("jobId");
  // Without it only new and changed photos are looked at again.
  const bool full = args.optional<bool>("full").value_or(false);
  args.state(app.db, "pool");
  return to_json(detect_job_run(app, job_id, full));
}

json processing_detect_decisions_at_risk(AppState& app, const Args& args) {
  const auto job_id = args.required<std::int64_t>("jobId");
  // This only counts; it does not start a detection, so the two commands can be called
  // independently.
  const DecisionsAtRisk risk = decisions_at_risk(args.state(app.db, "pool"), job_id);
  return json{{"photos", risk.photos}, {"decisions", risk.decisions}};
}

} // namespace

void register_detect_job(CommandTable& table) {
  table.add("processing_detect_job", processing_detect_job);
  table.add("processing_detect_decisions_at_risk", processing_detect_decisions_at_risk);
}

} // namespace lumora::processing
