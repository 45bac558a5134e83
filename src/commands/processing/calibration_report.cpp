// How the face matcher did on one job against the person names written in its
// photos: true and false positives per similarity band, false negatives and
// the flagged faces and photos. Computed afresh on every call.
#include <algorithm>
#include <cstdint>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/args.hpp"
#include "db/detections.hpp"
#include "lib/app_state.hpp"

namespace lumora::processing {
namespace {

json processing_calibration_report(AppState& app, const Args& args) {
  const auto job_id = args.required<std::int64_t>("jobId");
  const double fraction =
      std::clamp(args.optional<double>("minBboxPctOfLargest").value_or(0.0), 0.0, 1.0);
  const db::CalibrationCounts c = args.state(app.db, "pool").with_reader([&](db::Connection& conn) {
    return db::calibration_counts_collect(conn, job_id, fraction);
  });
  json bands = json::array();
  for (const auto& b : c.bands) {
    json band;
    band["band"] = b.band;
    band["detections"] = b.detections;
    band["tp"] = b.tp;
    band["fp"] = b.fp;
    bands.push_back(std::move(band));
  }
  json out;
  out["job_id"] = job_id;
  out["photos"] = c.photos;
  out["photos_with_iptc"] = c.photos_with_iptc;
  out["detections_total"] = c.detections_total;
  out["detections_excluded"] = c.detections_excluded;
  out["bands"] = std::move(bands);
  out["false_negatives"] = c.false_negatives;
  out["false_positives_no_iptc"] = c.false_positives_no_iptc;
  out["ocr_miss_count"] = c.ocr_miss_count;
  out["photo_ocr_miss_count"] = c.photo_ocr_miss_count;
  out["photo_excluded_count"] = c.photo_excluded_count;
  out["aws_present"] = c.aws_present;
  out["aws_detections_total"] = c.aws_detections_total;
  out["aws_detections_excluded"] = c.aws_detections_excluded;
  out["aws_tp"] = c.aws_tp;
  out["aws_fp"] = c.aws_fp;
  out["aws_false_negatives"] = c.aws_false_negatives;
  out["aws_false_positives_no_iptc"] = c.aws_false_positives_no_iptc;
  return out;
}

} // namespace

void register_calibration_report(CommandTable& table) {
  table.add("processing_calibration_report", processing_calibration_report);
}

} // namespace lumora::processing
