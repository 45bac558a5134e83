// The storage of one finished photo of a detection job, and its colour samples.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/jobs.hpp"
#include "db/photo_state.hpp"
#include "db/query.hpp"
#include "face/color.hpp"
#include "face/color_region_model.hpp"
#include "face/local/embedding.hpp"
#include "face/shirt_color.hpp"
#include "imaging/decode.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/browse_previews.hpp"
#include "processing/detect.hpp"
#include "processing/sharpness.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFaceInsert =
    "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, "
    "matched_subject_id, match_confidence, match_source, ocr_number, match_source_cascade, "
    "adaface_top_similarity, focus_score, model_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10, ?11, ?12, ?13, ?14, ?15)";
constexpr std::string_view kShadowInsert =
    "INSERT INTO match_shadow_log (job_id, photo_id, detection_id, old_subject_id, old_score, "
    "old_source, old_embedding_id, new_subject_id, new_score, new_source, agree) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view kJerseyOnlyInsert =
    "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, "
    "matched_subject_id, match_confidence, match_source, ocr_number) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, NULL, 'ocr_only', ?9)";

float area_of(const face::FaceRecord& face) {
  return static_cast<float>(face.w) * static_cast<float>(face.h);
}

// The pick's subject, none when it found nothing or names no match.
std::optional<std::int64_t> pick_subject(const ShadowPick& pick) {
  if (pick.state != ShadowPick::State::Found || pick.label == kUnmatched) return std::nullopt;
  return pick.subject_id;
}

db::Params shadow_params(std::int64_t job_id, std::int64_t photo_id, std::int64_t detection_id,
                         const MatchDecision& d) {
  const auto subject = [](const ShadowPick& p) -> std::optional<std::int64_t> {
    if (p.state != ShadowPick::State::Found) return std::nullopt;
    return p.subject_id;
  };
  const auto score = [](const ShadowPick& p) -> std::optional<double> {
    if (p.state != ShadowPick::State::Found) return std::nullopt;
    return static_cast<double>(p.score);
  };
  db::Value old_embedding = nullptr;
  if (d.headshot_pick.state == ShadowPick::State::Found && d.headshot_pick.embedding_id)
    old_embedding = *d.headshot_pick.embedding_id;
  const bool agree = pick_subject(d.headshot_pick) == pick_subject(d.primary_pick);
  return {job_id,
          photo_id,
          detection_id,
          subject(d.headshot_pick),
          score(d.headshot_pick),
          d.headshot_pick.label,
          old_embedding,
          subject(d.primary_pick),
          score(d.primary_pick),
          d.primary_pick.label,
          agree};
}

std::int64_t mtime_ms(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The face focus of the photo for the focus check: the sharpest of the faces
// large enough beside the largest confident one.
void write_face_focus(AppState& app, const std::string& path,
                      const std::vector<face::FaceRecord>& faces) {
  float largest = 0;
  for (const face::FaceRecord& f : faces)
    if (f.score >= 0.5) largest = std::max(largest, area_of(f));
  std::optional<double> face_score;
  std::int64_t face_count = 0;
  if (largest > 0) {
    for (const face::FaceRecord& f : faces) {
      if (f.score < 0.4 || area_of(f) < 0.25f * largest || !f.focus) continue;
      if (!face_score || *f.focus > *face_score) face_score = *f.focus;
      if (f.score >= 0.5) ++face_count;
    }
  }
  const std::int64_t mtime = mtime_ms(path);
  try {
    auto w = app.db->writer();
    // One commit for the row and its verdict, not one per statement.
    db::transaction(w.conn(), [&] {
      const db::FocusThresholds thresholds = sharpness::blur_thresholds_for_tier(w.conn());
      db::photo_focus_upsert_face_score(w.conn(), path, face_score, face_count, mtime,
                                        thresholds);
    });
  } catch (const std::exception& e) {
    log::warn(kDetectLogTarget, "blur focus write-along: {}: {}", path, error_chain_text(e));
  }
}

} // namespace

PhotoCounts store_photo_result(AppState& app, const DetectRunSettings& run, std::int64_t photo_id,
                               const std::string& path, const face::LocalDetectOutput& output,
                               const std::optional<std::string>& identity) {
  const FaceGates gates(output.faces, run.quality_threshold, run.focus_threshold,
                        run.min_bbox_fraction);

  PhotoCounts counts;
  std::vector<ApprovedFace> approved;
  {
    auto w = app.db->writer();
    db::Connection& conn = w.conn();
    db::transaction(conn, [&] {
      db::execute(conn, "DELETE FROM face_detections WHERE photo_id = ?1", {photo_id});
      std::set<std::int64_t> rejected;
      for (std::int64_t id : db::query_list(
               conn,
               "SELECT subject_id FROM photo_iptc_tags WHERE file_path = ?1 AND tag_kind = "
               "'rejected_subject' AND subject_id IS NOT NULL",
               {path}, [](const db::Row& r) { return r.get<std::int64_t>(0); }))
        rejected.insert(id);

      bool photo_owned = false;
      std::vector<FaceBox> kept_boxes;
      for (const face::FaceRecord& f : output.faces) {
        if (!gates.pass(f)) continue;
        kept_boxes.push_back({f.x, f.y, f.w, f.h});

        std::optional<std::string_view> number;
        if (f.jersey) number = *f.jersey;
        const MatchDecision d =
            decide_face_match(f.embedding, number, std::nullopt, rejected, run.match);
        db::Params row{photo_id, f.x, f.y, f.w, f.h, db::Blob(face::embedding_to_blob(f.embedding)),
                       f.score};
        row.add(d.subject_id);
        row.add(d.score ? std::optional<double>(*d.score) : std::nullopt);
        row.add(d.match_source);
        row.add(f.jersey);
        row.add(d.cascade);
        row.add(d.confidence);
        row.add(f.focus);
        row.add(run.model_version);
        db::execute(conn, kFaceInsert, row);
        const std::int64_t detection_id = conn.last_insert_rowid();
        if (d.headshot_pick.state != ShadowPick::State::NotComputed &&
            d.primary_pick.state != ShadowPick::State::NotComputed)
          db::execute(conn, kShadowInsert, shadow_params(run.job_id, photo_id, detection_id, d));

        if (face_owns_photo(d, run.noise_floor)) photo_owned = true;
        if (d.match_source == kAutoApproved) {
          ++counts.auto_approved;
          if (d.subject_id) approved.push_back({*d.subject_id, f.x, f.y, f.w, f.h});
        } else if (d.match_source == kReview) {
          ++counts.review;
        } else {
          ++counts.unmatched;
        }
        ++counts.faces;
      }

      if (!output.reads.empty() && !run.wearers.empty()) {
        std::vector<JerseyRead> reads;
        reads.reserve(output.reads.size());
        for (const face::DetectRead& r : output.reads)
          reads.push_back({r.text, static_cast<double>(r.confidence), r.x, r.y, r.w, r.h});
        const JerseyOnlyResult jersey = pick_jersey_only_subject(
            reads, kept_boxes, photo_owned, run.wearers, rejected, run.body_depth, run.job_scope);
        for (const std::string& text : jersey.explanations)
          log::info(kDetectLogTarget, "jersey-only: photo {}: {}", photo_id, text);
        for (const JerseyOnlySuggestion& s : jersey.suggestions) {
          for (std::int64_t subject : s.candidates)
            db::execute(
                conn, kJerseyOnlyInsert,
                {photo_id, s.x, s.y, s.w, s.h, db::Blob{}, s.confidence, subject, s.number});
          counts.candidate_rows += s.candidates.size();
          ++counts.suggestions;
        }
      }
    });
  }

  write_face_focus(app, path, output.faces);

  if (!approved.empty()) {
    auto w = app.db->writer();
    db::transaction(w.conn(), [&] {
      for (const ApprovedFace& a : approved) {
        db::execute(w.conn(),
                    "DELETE FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2",
                    {photo_id, a.subject_id});
        db::execute(w.conn(),
                    "INSERT INTO photo_subjects (photo_id, subject_id, source, confidence) VALUES "
                    "(?1, ?2, 'auto_approved', NULL)",
                    {photo_id, a.subject_id});
      }
    });
  }

  if (!run.team_color_disabled && !approved.empty()) {
    const fs::path file = browse::preview_path_for_pipeline(app, path);
    sample_auto_approved_colors(app, file, approved, run.use_color_model);
  }

  counts.review += counts.suggestions;
  {
    // "matched" is what Embed writes: a photo whose faces name nobody (yet) is
    // scanned but unmatched, never pending, which reads as not yet scanned.
    auto w = app.db->writer();
    db::transaction(w.conn(), [&] {
      const bool named =
          db::query_scalar<std::int64_t>(
              w.conn(), "SELECT EXISTS (SELECT 1 FROM photo_subjects WHERE photo_id = ?1)",
              {photo_id}) != 0;
      db::job_photo_set_status(w.conn(), photo_id, named ? "matched" : "unmatched",
                               std::nullopt, std::nullopt);
      if (identity)
        db::execute(w.conn(), "UPDATE job_photos SET file_hash = ?1 WHERE id = ?2",
                    {*identity, photo_id});
    });
  }
  return counts;
}

void sample_auto_approved_colors(AppState& app, const fs::path& file,
                                 const std::vector<ApprovedFace>& faces, bool use_color_model) {
  imaging::Rgb8Image image;
  try {
    image = imaging::to_rgb8_over_white(imaging::decode_image_upright(file));
  } catch (const std::exception& e) {
    log::warn(kDetectLogTarget, "color sample: image decode failed for {} — skipping: {}",
              file.string(), e.what());
    return;
  }
  for (const ApprovedFace& f : faces) {
    try {
      const auto crop = face::chest_crop(image, static_cast<float>(f.x), static_cast<float>(f.y),
                                         static_cast<float>(f.w), static_cast<float>(f.h));
      if (!crop) continue;
      std::optional<std::uint32_t> color;
      if (use_color_model && app.local_engine())
        color = face::region_model_color(*app.engine, *crop);
      if (!color) color = face::dominant_shirt_color(*crop);
      if (!color) continue;

      std::optional<std::int64_t> category;
      try {
        auto w = app.db->writer();
        category = db::query_one(
                       w.conn(), "SELECT category_id FROM subjects WHERE id = ?1", {f.subject_id},
                       [](const db::Row& r) { return r.get<std::optional<std::int64_t>>(0); })
                       .value_or(std::nullopt);
      } catch (const std::exception&) {
        continue; // an unreadable category skips the face like a missing one
      }
      if (!category) continue;
      try {
        auto w = app.db->writer();
        face::insert_color_sample(w.conn(), *category, *color, std::nullopt, "auto_approved");
      } catch (const std::exception& e) {
        log::warn(kDetectLogTarget, "color sample: insert failed for subject {} cat {}: {}",
                  f.subject_id, *category, e.what());
        continue;
      }
      log::info(kDetectLogTarget, "color sample: photo {} subject {} cat {} → #{:02x}{:02x}{:02x}",
                file.string(), f.subject_id, *category, (*color >> 16) & 255, (*color >> 8) & 255,
                *color & 255);
    } catch (const std::exception& e) {
      log::warn(kDetectLogTarget, "color sample: {}: {}", file.string(), e.what());
    }
  }
}

} // namespace lumora::processing
