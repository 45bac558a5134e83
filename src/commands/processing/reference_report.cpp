/*
 * Reports how the old and the new way of matching compare for a job, from the rows of
 * match_shadow_log, and whether the new references are switched on. Both commands read the switch
 * through the same function, which falls back to on. The report runs on readers and changes
 * nothing; its totals, its list of disagreements and its table of subjects are separate queries
 * over the same log.
 */
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"
#include "db/settings.hpp"
#include "lib/app_state.hpp"

namespace lumora::processing {

bool read_references_v2_enabled(db::Connection& conn) {
  try {
    return db::setting_switch::on_unless_false_0_off(
        db::settings_get_value(conn, "references_v2_enabled"));
  } catch (const std::exception&) {
    return true; // an unreadable setting keeps the default
  }
}

namespace {

json labs_status(AppState& app, const Args& args) {
  bool on = true;
  // The setting read already has its own fallback; this one covers a failure to reach the pool or
  // a reader, so the status answers on in that case as well.
  try {
    on = args.state(app.db, "pool").with_reader([](db::Connection& c) {
      return read_references_v2_enabled(c);
    });
  } catch (const std::exception&) {
    on = true;
  }
  return {{"references_v2", on}};
}

json labs_reference_report(AppState& app, const Args& args) {
  const auto job_id = args.required<std::int64_t>("jobId");
  auto& pool = args.state(app.db, "pool");
  // Unlike in labs_status, a failure to get a reader is passed on to the caller, since the report
  // could not be made without one anyway.
  const bool enabled =
      pool.with_reader([](db::Connection& c) { return read_references_v2_enabled(c); });
  return pool.with_reader([&](db::Connection& c) {
    // Appends a further condition to the shared per-job count. The fragments are literals from
    // this function and the job id is bound, so no outside text enters the SQL.
    auto count = [&](const char* where) {
      return db::query_scalar<std::int64_t>(
          c, std::string("SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1") + where,
          {job_id});
    };
    const std::int64_t scored = count("");
    const std::int64_t agree = count(" AND agree = 1");
    json out;
    out["job_id"] = job_id;
    out["labs_enabled"] = enabled;
    out["faces_scored"] = scored;
    out["agree"] = agree;
    // Taken by subtraction: 120 faces scored and 100 agreeing give 20.
    out["disagree"] = scored - agree;
    // The next three counts split the differences: matched only by the old way, matched only by
    // the new way, and matched by both to different subjects. In SQL a comparison with NULL is not
    // true, so a row lacking a value compared here is left out of that count.
    out["old_only"] = count(" AND old_source != 'unmatched' AND new_source = 'unmatched'");
    out["new_only"] = count(" AND new_source != 'unmatched' AND old_source = 'unmatched'");
    out["subject_changed"] = count(" AND old_source != 'unmatched' AND new_source != "
                                   "'unmatched' AND old_subject_id != new_subject_id");
    // Largest score gap first, with a missing score taken as 0: 0.62 against none (0.62) comes
    // before 0.70 against 0.55 (0.15). The list stops at 100 and can be shorter than the disagree
    // figure. The left joins keep rows that have no subject on one side. Columns are read by
    // position, so the select list and the reads below must change together.
    out["disagreements"] = db::query_list(
        c,
        "SELECT msl.detection_id, jp.file_path, s_old.display_name, msl.old_score, "
        "msl.old_source, s_new.display_name, msl.new_score, msl.new_source FROM match_shadow_log "
        "msl JOIN job_photos jp ON jp.id = msl.photo_id LEFT JOIN subjects s_old ON s_old.id = "
        "msl.old_subject_id LEFT JOIN subjects s_new ON s_new.id = msl.new_subject_id WHERE "
        "msl.job_id = ?1 AND msl.agree = 0 ORDER BY ABS(COALESCE(msl.old_score, 0) - "
        "COALESCE(msl.new_score, 0)) DESC LIMIT 100",
        {job_id}, [](const db::Row& r) {
          json d;
          d["detection_id"] = db::json_value(r.get<std::optional<std::int64_t>>(0));
          d["photo_path"] = db::json_value(r.get<std::string>(1));
          d["old_subject_name"] = db::json_value(r.get<std::optional<std::string>>(2));
          d["old_score"] = db::json_value(r.get<std::optional<double>>(3));
          d["old_source"] = db::json_value(r.get<std::optional<std::string>>(4));
          d["new_subject_name"] = db::json_value(r.get<std::optional<std::string>>(5));
          d["new_score"] = db::json_value(r.get<std::optional<double>>(6));
          d["new_source"] = db::json_value(r.get<std::optional<std::string>>(7));
          return d;
        });
    // Covers subjects of any job that have at least one alternate; only the two win counts are
    // tied to this job. Those are subqueries, so the join to the references cannot multiply them.
    // COALESCE makes a reference without a source path count as a headshot, as NULL NOT LIKE would
    // be counted nowhere. ORDER BY 4 means the alternates column, so a column added before it
    // would change the order.
    out["reference_subjects"] = db::query_list(
        c,
        "SELECT s.id, s.display_name, SUM(CASE WHEN COALESCE(fe.source_image_path, '') NOT LIKE "
        "'alternate:%' THEN 1 ELSE 0 END), SUM(CASE WHEN COALESCE(fe.source_image_path, '') LIKE "
        "'alternate:%' THEN 1 ELSE 0 END), (SELECT COUNT(*) FROM match_shadow_log m WHERE "
        "m.job_id = ?1 AND m.old_subject_id = s.id AND m.old_source != 'unmatched'), (SELECT "
        "COUNT(*) FROM match_shadow_log m WHERE m.job_id = ?1 AND m.new_subject_id = s.id AND "
        "m.new_source != 'unmatched') FROM subjects s JOIN face_embeddings fe ON fe.subject_id = "
        "s.id GROUP BY s.id, s.display_name HAVING SUM(CASE WHEN "
        "COALESCE(fe.source_image_path, '') LIKE 'alternate:%' THEN 1 ELSE 0 END) > 0 ORDER BY "
        "4 DESC",
        {job_id}, [](const db::Row& r) {
          json s;
          s["subject_id"] = r.get<std::int64_t>(0);
          s["display_name"] = db::json_value(r.get<std::string>(1));
          s["headshots"] = r.get<std::int64_t>(2);
          s["alternates"] = r.get<std::int64_t>(3);
          s["old_wins"] = r.get<std::int64_t>(4);
          s["new_wins"] = r.get<std::int64_t>(5);
          return s;
        });
    return out;
  });
}

} // namespace

void register_reference_report(CommandTable& table) {
  table.add("labs_status", labs_status);
  table.add("labs_reference_report", labs_reference_report);
}

} // namespace lumora::processing
