/*
 * Scores the faces of one photo against a chosen list of subjects and returns the candidates as a
 * result that can be turned into JSON. Thresholds, reference embeddings, jersey numbers and kit
 * colours are first gathered into one match context, and only then does detection run. Each face
 * that passes the gates becomes a candidate. Jersey reads are handled last, because they need the
 * boxes and the ownership flag that the face loop leaves behind. Required reads that fail end the
 * run with a CommandError, while the kit colour reads may fail quietly.
 */
#include "processing/match_photo.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/detections.hpp"
#include "db/people.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "face/color.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/detect.hpp"
#include "processing/engine_state.hpp"
#include "processing/match_thresholds.hpp"

namespace lumora::processing {
namespace {

// "?1,?2,…,?n" for the ids, bound in list order.
std::string id_placeholders(std::size_t n) {
  std::string out;
  // An empty list gives an empty text, so the query built from it runs only when there are ids.
  for (std::size_t i = 1; i <= n; ++i)
    out += fmt::format("{}?{}", i > 1 ? "," : "", i);
  return out;
}

// Adds the ids in the order in which id_placeholders numbers them, so both must be given the same
// list.
db::Params id_params(const std::vector<std::int64_t>& ids) {
  db::Params params;
  for (std::int64_t id : ids)
    params.add(id);
  return params;
}

// A setting that cannot be read counts as one that is not set, so the failure does not end the
// match.
std::optional<std::string> setting_or_none(db::Connection& conn, std::string_view key) {
  try {
    return db::settings_get_value(conn, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The database's own message, without the causes wrapped around it.
template <class F> auto or_command_error(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const CommandError&) {
    // A CommandError passes through untouched; other standard exceptions are reduced to their
    // what() text.
    throw;
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

} // namespace

// Unset optionals are written as null instead of being left out, so every candidate object carries
// the same keys.
json to_json(const MatchPhotoResult& r) {
  json candidates = json::array();
  for (const MatchPhotoCandidate& c : r.candidates) {
    json o = json::object();
    o["face_index"] = c.face_index;
    o["bbox_x"] = c.bbox_x;
    o["bbox_y"] = c.bbox_y;
    o["bbox_w"] = c.bbox_w;
    o["bbox_h"] = c.bbox_h;
    o["quality"] = c.quality;
    o["ocr_number"] = c.ocr_number ? json(*c.ocr_number) : json(nullptr);
    o["matched_subject_id"] = c.matched_subject_id ? json(*c.matched_subject_id) : json(nullptr);
    o["match_confidence"] = c.match_confidence ? json(*c.match_confidence) : json(nullptr);
    o["match_source"] = c.match_source;
    o["cascade_band"] = c.cascade_band;
    o["already_tagged"] = c.already_tagged;
    o["rejected"] = c.rejected;
    candidates.push_back(std::move(o));
  }
  json out = json::object();
  out["file_path"] = r.file_path;
  out["faces_detected"] = r.faces_detected;
  out["faces_scored"] = r.faces_scored;
  out["roster_size"] = r.roster_size;
  out["candidates"] = std::move(candidates);
  return out;
}

// An empty subject_ids is allowed: no references, jersey numbers or wearers are loaded, but
// detection still runs and the faces that pass the gates are still returned.
MatchPhotoResult match_photo_run(AppState& app, db::DbPool& pool, const std::string& file_path,
                                 const std::vector<std::int64_t>& subject_ids,
                                 const std::optional<std::string>& confidence_level) {
  // This has to come before the next line, which dereferences the engine pointer.
  if (!app.local_engine()) throw CommandError(engine_unavailable_text(app));
  face::LocalEngine& engine = *app.engine;
  const bool have_ids = !subject_ids.empty();
  const std::string in_ids = id_placeholders(subject_ids.size());

  MatchContext match;
  const MatchThresholds thresholds = or_command_error([&] {
    return pool.with_writer([&](db::Connection& c) {
      return match_thresholds(
          c, confidence_level ? std::optional<std::string_view>(*confidence_level) : std::nullopt,
          engine.model_version());
    });
  });
  match.auto_approve = thresholds.auto_approve;
  match.match = thresholds.match;
  const float quality = read_detection_quality_threshold(pool);
  const float focus = read_focus_score_threshold(pool);
  const float min_bbox_fraction = read_min_bbox_pct_of_largest(pool);

  const std::string model_version(engine.model_version());
  // The one switch feeds both the loading of the references and compare_headshots below, which
  // keeps the two in step.
  const bool references_v2 = db::setting_switch::on_unless_false_0_off(pool.with_writer(
      [](db::Connection& c) { return setting_or_none(c, "references_v2_enabled"); }));

  if (have_ids)
    or_command_error([&] {
      return load_reference_embeddings(pool, db::EmbeddingScope::subjects(subject_ids),
                                       model_version, references_v2, match);
    });
  std::vector<std::int64_t> roster;
  for (const ReferenceEmbedding& ref : match.primary_references)
    roster.push_back(ref.subject_id);
  // Sorting comes first because std::unique drops only neighbouring duplicates. Subjects 7, 3, 7
  // become 3, 7, so a person with several references counts once in roster_size, and a requested
  // subject without a primary reference does not count.
  std::sort(roster.begin(), roster.end());
  roster.erase(std::unique(roster.begin(), roster.end()), roster.end());

  if (have_ids)
    or_command_error([&] {
      pool.with_writer([&](db::Connection& c) {
        // Subjects with a null or empty number are filtered out in the query, so an entry in
        // jersey_numbers means that the number is known.
        for (auto& [subject, number] : db::query_list(
                 c,
                 fmt::format("SELECT s.id, s.jersey_number FROM subjects s WHERE s.id IN ({}) "
                             "AND s.jersey_number IS NOT NULL AND s.jersey_number <> ''",
                             in_ids),
                 id_params(subject_ids), [](const db::Row& r) {
                   return std::pair{r.get<std::int64_t>(0), r.get<std::string>(1)};
                 }))
          match.jersey_numbers[subject] = std::move(number);
      });
    });

  // Kit colours are a help, not a need: an unreadable map stays empty.
  try {
    for (const auto& [subject, category] : pool.with_writer(
             [&](db::Connection& c) { return db::subject_categories_for_ids(c, roster); }))
      match.subject_categories.emplace(subject, category);
  } catch (const std::exception&) {
  }
  std::vector<std::int64_t> categories;
  for (const auto& [subject, category] : match.subject_categories)
    categories.push_back(category);
  std::sort(categories.begin(), categories.end());
  categories.erase(std::unique(categories.begin(), categories.end()), categories.end());
  // A separate try block, so that a failure here does not lose the subject categories already
  // read.
  try {
    match.kit_clusters = pool.with_writer(
        [&](db::Connection& c) { return face::kit_color_clusters(c, categories); });
  } catch (const std::exception&) {
  }
  match.jersey_boost = true;
  match.colour_boost = false;
  match.compare_headshots = references_v2;

  std::set<std::int64_t> rejected, tagged;
  or_command_error([&] {
    pool.with_writer([&](db::Connection& c) {
      // The query lets just two kinds through, so whatever is not a rejection is a tag. A subject
      // with rows of both kinds lands in both sets, and its face candidate then carries both
      // flags.
      for (const auto& [kind, subject] : db::query_list(
               c,
               "SELECT tag_kind, subject_id FROM photo_iptc_tags WHERE file_path = ?1 AND "
               "subject_id IS NOT NULL AND tag_kind IN ('rejected_subject', 'tagwise_subject')",
               {file_path}, [](const db::Row& r) {
                 return std::pair{r.get<std::string>(0), r.get<std::int64_t>(1)};
               }))
        (kind == "rejected_subject" ? rejected : tagged).insert(subject);
    });
  });

  log::info(kDetectLogTarget, "match_photo: {} — roster_size={} jersey_known={} labs_refs={}",
            file_path, match.primary_references.size(), match.jersey_numbers.size(),
            references_v2 ? "true" : "false");

  face::LocalDetectOutput output;
  try {
    // Detection is given the same engine whose model version selected the thresholds and
    // references, so the embeddings compared below belong to one model.
    output = local_detect_worker(app, file_path, &engine);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }

  MatchPhotoResult result;
  result.file_path = file_path;
  // Counts the faces before the gates, while faces_scored counts those that passed: with 5 faces
  // found and 2 held back, the result says 5 and 3.
  result.faces_detected = output.faces.size();
  result.roster_size = roster.size();
  const FaceGates gates(output.faces, quality, focus, min_bbox_fraction);
  const float noise_floor = read_candidate_noise_floor(pool, engine.model_version());
  bool photo_owned = false;
  std::vector<FaceBox> kept_boxes;
  for (std::size_t i = 0; i < output.faces.size(); ++i) {
    const face::FaceRecord& f = output.faces[i];
    if (!gates.pass(f)) continue;
    // A small face is matched and kept, but leaves the jersey reads of the photo
    // as they were before it was kept.
    const bool small = gates.small(f);
    if (!small) kept_boxes.push_back({f.x, f.y, f.w, f.h});
    std::optional<std::string_view> number;
    if (f.jersey) number = *f.jersey;
    const MatchDecision d = decide_face_match(f.embedding, number, std::nullopt, rejected, match);
    // One face that is not small is enough to set this, and later faces do not clear it.
    if (!small && face_owns_photo(d, noise_floor)) photo_owned = true;
    MatchPhotoCandidate c;
    // The index is the position in the detection output, not in the candidate list. If face 1 of
    // 0, 1, 2 fails the gates, the candidates carry 0 and 2.
    c.face_index = i;
    c.bbox_x = f.x;
    c.bbox_y = f.y;
    c.bbox_w = f.w;
    c.bbox_h = f.h;
    c.quality = f.score;
    c.ocr_number = f.jersey;
    c.matched_subject_id = d.subject_id;
    // JSON has no number for NaN or infinity, so such a score stays unset and is written as null.
    if (d.score && std::isfinite(*d.score)) c.match_confidence = static_cast<double>(*d.score);
    c.match_source = d.match_source;
    c.cascade_band = d.cascade;
    // The subject is tested before it is dereferenced; a face without a match gets false for both
    // flags.
    c.already_tagged = d.subject_id && tagged.count(*d.subject_id) > 0;
    c.rejected = d.subject_id && rejected.count(*d.subject_id) > 0;
    result.candidates.push_back(std::move(c));
  }
  // Taken before the jersey suggestions are appended, so that they are not counted as faces: 3
  // scored faces and 2 suggested subjects give 3 here and 5 candidates in the end.
  result.faces_scored = result.candidates.size();

  if (!output.reads.empty()) {
    WearerIndex wearers;
    // Without ids the index stays empty, and the reads are still passed on below.
    if (have_ids)
      wearers = or_command_error([&] {
        const auto rows = pool.with_writer(
            [&](db::Connection& c) { return db::jersey_roster_rows_collect(c, subject_ids); });
        return index_jersey_wearers(rows);
      });
    std::vector<JerseyRead> reads;
    reads.reserve(output.reads.size());
    for (const face::DetectRead& r : output.reads)
      reads.push_back({r.text, static_cast<double>(r.confidence), r.x, r.y, r.w, r.h});
    // Going through float rounds the constant to single precision before it is widened again,
    // which can change its last digits: 0.1 would become about 0.1000000015. The other constant is
    // used at its own precision.
    const double body_depth = engine.detector_kind() == face::DetectorKind::VynFaceDet
                                  ? static_cast<double>(static_cast<float>(kBodyDepthOwnDetector))
                                  : kBodyDepthScrfd;
    const JerseyOnlyResult jersey = pick_jersey_only_subject(reads, kept_boxes, photo_owned,
                                                             wearers, rejected, body_depth, true);
    for (const std::string& text : jersey.explanations)
      log::info(kDetectLogTarget, "match_photo jersey-only: {}: {}", file_path, text);
    // Runs on across all suggestions, so that each entry gets an index of its own beyond the
    // detected faces. With 4 faces and suggestions of 2 and 1 subjects, the indexes are 4, 5 and
    // 6.
    std::uint64_t k = 0;
    for (const JerseyOnlySuggestion& s : jersey.suggestions) {
      // A number that fits several subjects yields one candidate for each, all sharing the same
      // box and text.
      for (std::int64_t subject : s.candidates) {
        MatchPhotoCandidate c;
        c.face_index = result.faces_detected + k++;
        c.bbox_x = s.x;
        c.bbox_y = s.y;
        c.bbox_w = s.w;
        c.bbox_h = s.h;
        // The confidence of the read goes into quality; match_confidence is left unset because no
        // face was compared.
        c.quality = s.confidence;
        c.ocr_number = s.number;
        c.matched_subject_id = subject;
        c.match_source = "ocr_only";
        c.cascade_band = "jersey_only";
        c.already_tagged = tagged.count(subject) > 0;
        result.candidates.push_back(std::move(c));
      }
    }
  }
  return result;
}

} // namespace lumora::processing
