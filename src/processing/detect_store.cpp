// The storage of one finished photo of a detection job, and its colour samples.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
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
#include "face/local/loader.hpp"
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

// The placeholders follow the order in which store_photo_result fills its row, so a new column
// must be added in both places. The confirmation columns are absent and are set by a separate
// update.
constexpr std::string_view kFaceInsert =
    "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, "
    "matched_subject_id, match_confidence, match_source, ocr_number, match_source_cascade, "
    "adaface_top_similarity, focus_score, model_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10, ?11, ?12, ?13, ?14, ?15)";
// Filled by shadow_params, whose list must keep this column order.
constexpr std::string_view kShadowInsert =
    "INSERT INTO match_shadow_log (job_id, photo_id, detection_id, old_subject_id, old_score, "
    "old_source, old_embedding_id, new_subject_id, new_score, new_source, agree) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
// The confidence of the number read goes into quality, while match_confidence stays NULL because
// no face was compared.
constexpr std::string_view kJerseyOnlyInsert =
    "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, "
    "matched_subject_id, match_confidence, match_source, ocr_number) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, NULL, 'ocr_only', ?9)";

float area_of(const face::FaceRecord& face) {
  return static_cast<float>(face.w) * static_cast<float>(face.h);
}

// The pick's subject, none when it found nothing or names no match.
std::optional<std::int64_t> pick_subject(const ShadowPick& pick) {
  // Used only to judge agreement. A pick that found a nearest subject but is labelled unmatched
  // counts as naming nobody.
  if (pick.state != ShadowPick::State::Found || pick.label == kUnmatched) return std::nullopt;
  return pick.subject_id;
}

// The old columns take the headshot pick and the new ones the primary pick. Unlike pick_subject,
// the logged subject is kept even under an unmatched label, so a near miss stays visible in the
// log.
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
  // Two picks that name nobody compare equal, so they agree. If the headshot pick found subject 7
  // but is labelled unmatched and the primary pick found none, the row shows 7 against NULL and
  // still says they agree.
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

// A person's decision about an earlier detection, held in memory while the photo's rows are
// replaced. carried marks it as taken, so that one decision passes to at most one new face.
struct DecidedFace {
  FaceBox box;
  std::optional<std::int64_t> subject;
  std::string source;
  std::optional<std::string> confirmed_at;
  std::optional<double> confirmed_threshold;
  bool carried = false;
};

// Shared area divided by combined area, from 0 for separate or touching boxes to 1 for identical
// ones. Two boxes of 0.2 by 0.2 shifted sideways by 0.05 share 0.03 of a combined 0.05, which
// gives 0.6.
double overlap(const FaceBox& a, const FaceBox& b) {
  const double w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  if (!(w > 0 && h > 0)) return 0;
  const double both = w * h, either = a.w * a.h + b.w * b.h - both;
  return either > 0 ? both / either : 0;
}

// The decided face not yet carried that overlaps the box the most, at least half.
DecidedFace* same_place(std::vector<DecidedFace>& decided, const FaceBox& box) {
  DecidedFace* best = nullptr;
  // Starting at the threshold makes it the minimum, and an overlap exactly equal to it still
  // qualifies. On a tie the later entry wins.
  double best_overlap = kSamePlaceOverlap;
  for (DecidedFace& old : decided) {
    if (old.carried) continue;
    const double o = overlap(old.box, box);
    if (o >= best_overlap) {
      best = &old;
      best_overlap = o;
    }
  }
  return best;
}

// Whole milliseconds since the epoch, or 0 when the file cannot be examined. A time of 12 s and
// 345678901 ns gives 12345.
std::int64_t mtime_ms(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The face focus of the photo for the focus check, by the focus check's rule:
// the sharpest of the faces at the run's detection gate large enough beside
// the largest of them.
void write_face_focus(AppState& app, const DetectRunSettings& run, const std::string& path,
                      const std::vector<face::FaceRecord>& faces) {
  LocalEngine* engine = app.local_engine();
  // The profile of the loaded detector also decides below which of a face's two measures, detail
  // or focus, is judged.
  const sharpness::DetectorFocusProfile& profile =
      sharpness::detector_focus_profile(engine ? face::loaded_detector_name(*engine) : "");
  std::vector<sharpness::FaceCandidate> candidates;
  candidates.reserve(faces.size());
  for (const face::FaceRecord& f : faces)
    candidates.push_back({profile.score == sharpness::FaceFocusScore::Detail ? f.detail : f.focus,
                          static_cast<float>(f.score), area_of(f)});
  const sharpness::FaceVerdict verdict =
      sharpness::face_verdict(candidates, run.quality_threshold, profile);
  const std::int64_t mtime = mtime_ms(path);
  // A failure here is only logged: the detections are already stored, and the photo's result
  // should not be lost over its focus score.
  try {
    auto w = app.db->writer();
    // One commit for the row and its verdict, not one per statement.
    db::transaction(w.conn(), [&] {
      const db::FocusThresholds thresholds = sharpness::blur_thresholds_for_tier(w.conn());
      db::photo_focus_upsert_face_score(w.conn(), path, verdict.face_score, verdict.face_count,
                                        mtime, thresholds);
    });
  } catch (const std::exception& e) {
    log::warn(kDetectLogTarget, "blur focus write-along: {}: {}", path, error_chain_text(e));
  }
}

} // namespace

// Works in separate steps, each taking the writer for itself: detections and jersey suggestions,
// face focus, approved names, colour samples, then the photo's status. The order matters, because
// the status is derived from the names written before it. An exception in a later step does not
// undo the steps already committed.
PhotoCounts store_photo_result(AppState& app, const DetectRunSettings& run, std::int64_t photo_id,
                               const std::string& path, const face::LocalDetectOutput& output,
                               const std::optional<std::string>& identity) {
  // Built from all faces of the photo together with the run's limits, before any single face is
  // tested.
  const FaceGates gates(output.faces, run.quality_threshold, run.focus_threshold,
                        run.min_bbox_fraction);

  PhotoCounts counts;
  std::vector<ApprovedFace> approved;
  {
    // The enclosing block gives the writer back before write_face_focus asks for it again.
    auto w = app.db->writer();
    db::Connection& conn = w.conn();
    db::transaction(conn, [&] {
      // What someone decided about the faces found before: a face found again
      // at the same place keeps it.
      std::vector<DecidedFace> decided = db::query_list(
          conn,
          "SELECT bbox_x, bbox_y, bbox_w, bbox_h, matched_subject_id, match_source, "
          "confirmed_at, confirmed_threshold FROM face_detections WHERE photo_id = ?1 AND "
          "match_source IN ('confirmed', 'reassigned', 'rejected') ORDER BY id",
          {photo_id}, [](const db::Row& r) {
            return DecidedFace{
                {r.get<double>(0), r.get<double>(1), r.get<double>(2), r.get<double>(3)},
                r.get<std::optional<std::int64_t>>(4),
                r.get<std::string>(5),
                r.get<std::optional<std::string>>(6),
                r.get<std::optional<double>>(7),
                false};
          });
      // Must follow the query above, since the decisions are stored in the very rows removed here.
      // Jersey-only suggestions from an earlier run go as well, so running the photo again does
      // not pile them up.
      db::execute(conn, "DELETE FROM face_detections WHERE photo_id = ?1", {photo_id});
      std::set<std::int64_t> rejected;
      // Rejections are recorded by file path in another table, so they survive the delete and keep
      // a refused subject from being matched again.
      for (std::int64_t id : db::query_list(
               conn,
               "SELECT subject_id FROM photo_iptc_tags WHERE file_path = ?1 AND tag_kind = "
               "'rejected_subject' AND subject_id IS NOT NULL",
               {path}, [](const db::Row& r) { return r.get<std::int64_t>(0); }))
        rejected.insert(id);

      bool photo_owned = false;
      std::vector<FaceBox> kept_boxes;
      for (const face::FaceRecord& f : output.faces) {
        // A face that fails the gates gets no row, so an earlier decision at its place is counted
        // as dropped below.
        if (!gates.pass(f)) continue;
        // A small face is matched and kept, but leaves the jersey reads of the photo
        // as they were before it was kept.
        const bool small = gates.small(f);
        if (!small) kept_boxes.push_back({f.x, f.y, f.w, f.h});

        std::optional<std::string_view> number;
        if (f.jersey) number = *f.jersey;
        // Computed even for a face that inherits a decision, because its score, cascade and shadow
        // picks are stored all the same.
        MatchDecision d = decide_face_match(f.embedding, number, std::nullopt, rejected, run.match);
        DecidedFace* carried = same_place(decided, {f.x, f.y, f.w, f.h});
        if (carried) {
          carried->carried = true;
          // The person's subject and source replace the engine's, while the score and confidence
          // remain those of the new comparison.
          d.subject_id = carried->subject;
          d.match_source = carried->source;
          ++counts.decisions_kept;
        }
        db::Params row{photo_id, f.x, f.y, f.w, f.h, db::Blob(face::embedding_to_blob(f.embedding)),
                       f.score};
        // From here the values fill ?8 to ?15 of the insert in order; an empty optional is stored
        // as NULL.
        row.add(d.subject_id);
        row.add(d.score ? std::optional<double>(*d.score) : std::nullopt);
        row.add(d.match_source);
        row.add(f.jersey);
        row.add(d.cascade);
        row.add(d.confidence);
        row.add(f.focus);
        row.add(run.model_version);
        db::execute(conn, kFaceInsert, row);
        // Read straight after the insert, because the shadow log insert below would change the
        // last row id.
        const std::int64_t detection_id = conn.last_insert_rowid();
        if (carried)
          db::execute(conn,
                      "UPDATE face_detections SET confirmed_at = ?2, confirmed_threshold = ?3 "
                      "WHERE id = ?1",
                      {detection_id, carried->confirmed_at, carried->confirmed_threshold});
        // A row is logged only when both picks were computed; otherwise there is nothing to
        // compare.
        if (d.headshot_pick.state != ShadowPick::State::NotComputed &&
            d.primary_pick.state != ShadowPick::State::NotComputed)
          db::execute(conn, kShadowInsert, shadow_params(run.job_id, photo_id, detection_id, d));

        // Tested after the inherited decision was applied, so a person's choice counts in whether
        // a face owns the photo. Small faces are left out, so they cannot suppress jersey
        // suggestions.
        if (!small && face_owns_photo(d, run.noise_floor)) photo_owned = true;
        // Inherited decisions are counted but not added to approved, so they neither rewrite the
        // photo's names nor supply colour samples.
        if (carried) {
          if (carried->source == kRejected)
            ++counts.unmatched;
          else
            ++counts.auto_approved; // named by someone
        } else if (d.match_source == kAutoApproved) {
          ++counts.auto_approved;
          // Gathered here and used after the commit, first for the photo's names and then for
          // colour sampling.
          if (d.subject_id) approved.push_back({*d.subject_id, f.x, f.y, f.w, f.h});
        } else if (d.match_source == kReview) {
          ++counts.review;
        } else {
          ++counts.unmatched;
        }
        ++counts.faces;
      }

      // The old rows are already deleted, so a decision that found no face is lost. The count and
      // the warning make that visible.
      for (const DecidedFace& old : decided)
        if (!old.carried) ++counts.decisions_dropped;
      if (counts.decisions_dropped > 0)
        log::warn(kDetectLogTarget,
                  "detect_job {}: photo {}: {} review decision(s) dropped, their faces not found "
                  "again at the same place",
                  run.job_id, photo_id, counts.decisions_dropped);

      if (!output.reads.empty() && !run.wearers.empty()) {
        std::vector<JerseyRead> reads;
        reads.reserve(output.reads.size());
        for (const face::DetectRead& r : output.reads)
          reads.push_back({r.text, static_cast<double>(r.confidence), r.x, r.y, r.w, r.h});
        // Only faces that passed the gates and are not small are handed over. If every face was
        // small, the list is empty and the reads are judged as in a photo without faces.
        const JerseyOnlyResult jersey = pick_jersey_only_subject(
            reads, kept_boxes, photo_owned, run.wearers, rejected, run.body_depth, run.job_scope);
        for (const std::string& text : jersey.explanations)
          log::info(kDetectLogTarget, "jersey-only: photo {}: {}", photo_id, text);
        // Each candidate gets its own row with the same box and number. A choice between three
        // subjects adds three to candidate_rows but one to suggestions.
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

  // Receives all detected faces, including those the gates refused, because the focus verdict
  // applies its own selection.
  write_face_focus(app, run, path, output.faces);

  if (!approved.empty()) {
    auto w = app.db->writer();
    db::transaction(w.conn(), [&] {
      for (const ApprovedFace& a : approved) {
        // Deleting first replaces an existing link of any source and lets two faces approved as
        // the same subject end in one row.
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

  // Runs with no writer held, since image decoding can be slow and the sampling takes the writer
  // itself for short queries.
  if (!run.team_color_disabled && !approved.empty()) {
    const fs::path file = browse::preview_path_for_pipeline(app, path);
    sample_auto_approved_colors(app, file, approved, run.use_color_model);
  }

  // Suggestions wait for a person just as uncertain faces do, so they are added to the review
  // count, one per number rather than per candidate.
  counts.review += counts.suggestions;
  {
    // "matched" is what Embed writes: a photo whose faces name nobody (yet) is
    // scanned but unmatched, never pending, which reads as not yet scanned.
    auto w = app.db->writer();
    db::transaction(w.conn(), [&] {
      // Any link counts, whatever its source, so a photo named by hand stays matched even if this
      // run approved nobody.
      const bool named =
          db::query_scalar<std::int64_t>(
              w.conn(), "SELECT EXISTS (SELECT 1 FROM photo_subjects WHERE photo_id = ?1)",
              {photo_id}) != 0;
      db::job_photo_set_status(w.conn(), photo_id, named ? "matched" : "unmatched",
                               std::nullopt, std::nullopt);
      // Without an identity the stored hash is left as it is. Writing it last means that an
      // exception in an earlier step leaves the old hash in place.
      if (identity)
        db::execute(w.conn(), "UPDATE job_photos SET file_hash = ?1 WHERE id = ?2",
                    {*identity, photo_id});
    });
  }
  return counts;
}

// Decides again from the stored embeddings, without opening an image. Every photo has its own
// transaction, so its faces, names and status change together, and other writers can get in
// between photos.
RematchCounts rematch_kept_photos(db::DbPool& pool, const DetectRunSettings& run,
                                  const std::vector<std::int64_t>& photos) {
  struct StoredFace {
    std::int64_t id = 0;
    db::Blob embedding;
    std::optional<std::string> number;
    std::optional<std::int64_t> subject;
    std::optional<double> score;
    std::string source;
  };
  RematchCounts counts;
  for (std::int64_t photo_id : photos) {
    pool.with_writer([&](db::Connection& c) {
      db::transaction(c, [&] {
        const std::optional<std::string> path =
            db::query_one(c, "SELECT file_path FROM job_photos WHERE id = ?1", {photo_id},
                          [](const db::Row& r) { return r.get<std::string>(0); });
        // A photo no longer in the table is skipped without touching the counts.
        if (!path) return;
        std::set<std::int64_t> rejected;
        for (std::int64_t id : db::query_list(
                 c,
                 "SELECT subject_id FROM photo_iptc_tags WHERE file_path = ?1 AND tag_kind = "
                 "'rejected_subject' AND subject_id IS NOT NULL",
                 {*path}, [](const db::Row& r) { return r.get<std::int64_t>(0); }))
          rejected.insert(id);
        // Only the engine's own decisions: what someone confirmed, reassigned or
        // rejected stays as they left it.
        const std::vector<StoredFace> faces = db::query_list(
            c,
            "SELECT id, embedding, ocr_number, matched_subject_id, match_confidence, match_source "
            "FROM face_detections WHERE photo_id = ?1 AND match_source IN ('auto_approved', "
            "'auto', 'unmatched') AND embedding IS NOT NULL AND length(embedding) > 0",
            {photo_id}, [](const db::Row& r) {
              // The column numbers follow the SELECT list above and must change with it.
              return StoredFace{r.get<std::int64_t>(0),
                                r.get<db::Blob>(1),
                                r.get<std::optional<std::string>>(2),
                                r.get<std::optional<std::int64_t>>(3),
                                r.get<std::optional<double>>(4),
                                r.get<std::string>(5)};
            });
        bool changed = false;
        for (const StoredFace& f : faces) {
          std::vector<float> vector;
          try {
            vector = face::decode_embedding_blob(f.embedding);
          } catch (const std::exception& e) {
            log::warn(kDetectLogTarget, "detect_job {}: face {} kept as it was: {}", run.job_id,
                      f.id, e.what());
            // An embedding that cannot be decoded leaves the face's row untouched, and the photo's
            // other faces are still processed.
            continue;
          }
          std::optional<std::string_view> number;
          if (f.number) number = *f.number;
          const MatchDecision d =
              decide_face_match(vector, number, std::nullopt, rejected, run.match);
          // Scores agree when both are absent or differ by less than a millionth, so rounding
          // alone does not count as a change: 0.8123400 and 0.8123404 are the same.
          const bool same_score = d.score.has_value() == f.score.has_value() &&
                                  (!d.score || std::abs(*d.score - *f.score) < 1e-6);
          // A difference only in cascade or confidence does not cause a write; subject, source and
          // score decide.
          if (d.subject_id == f.subject && d.match_source == f.source && same_score) continue;
          db::Params row{f.id};
          row.add(d.subject_id);
          row.add(d.score ? std::optional<double>(*d.score) : std::nullopt);
          row.add(d.match_source);
          row.add(d.cascade);
          row.add(d.confidence);
          // The box, number, quality and embedding stay as detected; only the outcome of the match
          // is replaced.
          db::execute(c,
                      "UPDATE face_detections SET matched_subject_id = ?2, match_confidence = ?3, "
                      "match_source = ?4, match_source_cascade = ?5, adaface_top_similarity = ?6 "
                      "WHERE id = ?1",
                      row);
          changed = true;
          // The counts cover changed faces only, so auto_approved, review and unmatched add up to
          // changed.
          ++counts.changed;
          if (d.match_source == kAutoApproved)
            ++counts.auto_approved;
          else if (d.match_source == kReview)
            ++counts.review;
          else
            ++counts.unmatched;
        }
        // If no face changed, the names and status are left alone, so an embedded photo is not
        // marked for writing again.
        if (!changed) return;
        // The photo's automatic names follow its faces; names set by hand stay.
        db::execute(c,
                    "INSERT INTO photo_subjects (photo_id, subject_id, source) SELECT DISTINCT "
                    "?1, matched_subject_id, 'auto_approved' FROM face_detections WHERE photo_id "
                    "= ?1 AND match_source = 'auto_approved' AND matched_subject_id IS NOT NULL "
                    "ON CONFLICT (photo_id, subject_id) DO NOTHING",
                    {photo_id});
        // Runs after the insert and removes automatic names that no approved, confirmed or
        // reassigned face supports any more. If the only face of subject 4 moves to subject 9, 9
        // is added above and 4 is removed here.
        db::execute(c,
                    "DELETE FROM photo_subjects WHERE photo_id = ?1 AND source = 'auto_approved' "
                    "AND NOT EXISTS (SELECT 1 FROM face_detections fd WHERE fd.photo_id = ?1 AND "
                    "fd.matched_subject_id = photo_subjects.subject_id AND fd.match_source IN "
                    "('auto_approved', 'confirmed', 'reassigned'))",
                    {photo_id});
        // Names that changed are Embed's to write again.
        db::execute(c,
                    "UPDATE job_photos SET status = CASE WHEN EXISTS (SELECT 1 FROM "
                    "photo_subjects WHERE photo_id = ?1) THEN 'matched' ELSE 'unmatched' END "
                    "WHERE id = ?1 AND status IN ('pending', 'unmatched', 'matched', 'embedded')",
                    {photo_id});
      });
    });
  }
  return counts;
}

// Stores one shirt colour per approved face under the subject's category. Failures are logged or
// skipped and not thrown, because the photo's result is already stored by then.
void sample_auto_approved_colors(AppState& app, const fs::path& file,
                                 const std::vector<ApprovedFace>& faces, bool use_color_model) {
  imaging::Rgb8Image image;
  try {
    // Decoded once for all faces. Upright orientation matters because the face boxes are placed on
    // the upright image.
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
      // The fallback covers a disabled model, a missing engine and a model that returned no
      // colour.
      if (!color) color = face::dominant_shirt_color(*crop);
      if (!color) continue;

      std::optional<std::int64_t> category;
      try {
        // The writer is held only for this lookup and taken again for the insert, so it is free
        // between the two.
        auto w = app.db->writer();
        // The result is nested: the outer level is empty when the subject has no row, the inner
        // one when its category is NULL. value_or folds both into one empty value, which skips the
        // face.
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
        // The sample is marked as auto_approved, the same word used for the match that produced
        // it.
        face::insert_color_sample(w.conn(), *category, *color, std::nullopt, "auto_approved");
      } catch (const std::exception& e) {
        log::warn(kDetectLogTarget, "color sample: insert failed for subject {} cat {}: {}",
                  f.subject_id, *category, e.what());
        continue;
      }
      // The colour is packed with red in the high byte, so 0x1E90FF is logged as #1e90ff.
      log::info(kDetectLogTarget, "color sample: photo {} subject {} cat {} → #{:02x}{:02x}{:02x}",
                file.string(), f.subject_id, *category, (*color >> 16) & 255, (*color >> 8) & 255,
                *color & 255);
    } catch (const std::exception& e) {
      // Caught inside the loop, so a failure on one face does not cost the remaining faces their
      // samples.
      log::warn(kDetectLogTarget, "color sample: {}: {}", file.string(), e.what());
    }
  }
}

} // namespace lumora::processing
