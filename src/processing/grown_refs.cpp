// The grown-references shadow trial and the helpers it builds references with.
#include "processing/grown_refs.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "exif/capture_time.hpp"
#include "face/local/embedding.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace {

// A blob that fails to decode becomes an empty result instead of an exception, so one bad row
// costs one face and not the whole trial. job_face_rows drops such a face;
// collect_grown_ref_sources counts it under no_stored_face.
std::optional<std::vector<float>> decoded_or_none(const db::Blob& blob) {
  try {
    return face::decode_embedding_blob(blob);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The length of the sequence a lead byte starts, for text known to be valid.
std::size_t utf8_length(unsigned char lead) {
  // For example 0x41 gives 1, 0xC3 gives 2 and 0xE2 gives 3. A continuation byte (0x80 to 0xBF)
  // would also give 2, so the caller has to stand on a lead byte.
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Stopping is an exception so that it unwinds through the nested steps up to grown_refs_trial. The
// calls sit between steps and outside the write transactions, so a stop does not cut a write in
// half.
void stop_point(const std::stop_token& stop) {
  if (stop.stop_requested()) throw GrownRefsStopped();
}

// The replacements of the name key's first step; code points not listed stay.
std::optional<std::u16string_view> folded(UChar32 c) {
  // An empty view and no value mean different things here: the empty view deletes the character,
  // no value keeps it as it is. Capitals map straight to lower-case text, which the later
  // lower-casing in person_name_key leaves alone.
  switch (c) {
  case 0x00AD: // soft hyphen
  case 0x200B: // zero-width space .. right-to-left mark
  case 0x200C:
  case 0x200D:
  case 0x200E:
  case 0x200F:
  case 0x2060: // word joiner
  case 0xFEFF: // byte-order mark
    return u"";
  case 0x00C6: // Æ
  case 0x00E6: return u"ae";
  case 0x0152: // Œ
  case 0x0153: return u"oe";
  case 0x00DE: // Þ
  case 0x00FE: return u"th";
  case 0x00DF: // ß
  case 0x1E9E: return u"ss";
  case 0x00D0: // Ð
  case 0x00F0:
  case 0x0110: // Đ
  case 0x0111: return u"d";
  case 0x00D8: // Ø
  case 0x00F8: return u"o";
  case 0x0131: // dotless i
    return u"i";
  case 0x0141: // Ł
  case 0x0142: return u"l";
  case 0x02BB: // ʻ ʼ ‘ ’
  case 0x02BC:
  case 0x2018:
  case 0x2019: return u"'";
  case 0x201C: // “ ” „
  case 0x201D:
  case 0x201E: return u"\"";
  case 0x2212: // minus sign
    return u"-";
  default:
    if (c >= 0x2010 && c <= 0x2015) return u"-"; // hyphens and dashes
    return std::nullopt;
  }
}

// Path components without empty and "." pieces; a leading "/" is one of them,
// so an absolute path never lies inside a relative one.
std::vector<std::string_view> path_components(std::string_view path) {
  // The pieces are views into the argument, so its text must outlive the result. "/a//b/./c" gives
  // "/", "a", "b", "c"; a ".." is kept as an ordinary piece and not resolved.
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  while (!path.empty()) {
    const std::size_t cut = path.find('/');
    const std::string_view part = path.substr(0, cut);
    if (!part.empty() && part != ".") parts.push_back(part);
    // The last piece has no slash after it. Without this break, cut + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

// Whole components are compared, so "/a/b" is a prefix of "/a/b/c" but not of "/a/bc". The size
// test must come first, because std::equal reads as many elements of path as prefix has. An empty
// prefix matches any path.
bool starts_with_components(const std::vector<std::string_view>& path,
                            const std::vector<std::string_view>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// One file of an earlier folder with exactly one roster-code tag typed by a
// person: its job photos newest job first, and the roster name of the code.
struct CaptionedFile {
  std::string file_path;
  std::optional<std::string> name;
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> photos; // id, capture_at
};

// Since a file must have exactly one csv_roster tag, the join yields one row per job photo. The
// name comes from the roster version of the tag first and from the roster itself second; a code
// found in neither, or only as a common code, leaves the name empty. The bound on the job id keeps
// the current job and later ones out.
std::vector<CaptionedFile> captioned_files(db::Connection& conn, std::int64_t organization_id,
                                           const std::string& folder, std::int64_t job_id) {
  struct Row {
    std::string file_path;
    std::int64_t photo_id;
    std::optional<std::string> name;
    std::optional<std::int64_t> capture_at;
  };
  const auto rows = db::query_list(
      conn,
      "SELECT jp.file_path, jp.id, COALESCE( (SELECT vr.full_name FROM roster_version_rows vr "
      "WHERE vr.version_id = t.roster_version_id AND vr.shortcode = t.roster_code AND "
      "vr.is_common_code = 0 LIMIT 1), (SELECT rr.full_name FROM roster_rows rr WHERE rr.roster_id "
      "= t.roster_id AND rr.shortcode = t.roster_code AND rr.is_common_code = 0 LIMIT 1)), (SELECT "
      "g.capture_at FROM grown_ref_shadow_photos g WHERE g.photo_id = jp.id) FROM jobs j JOIN "
      "job_photos jp ON jp.job_id = j.id JOIN photo_iptc_tags t ON t.file_path = jp.file_path "
      "WHERE j.organization_id = ?1 AND j.source_folder = ?2 AND j.id < ?3 AND t.tag_kind = "
      "'csv_roster' AND t.source IN ('quick_tag', 'user', 'voice_memo') AND (SELECT COUNT(*) FROM "
      "photo_iptc_tags t2 WHERE t2.file_path = jp.file_path AND t2.tag_kind = 'csv_roster') = 1 "
      "AND NOT EXISTS (SELECT 1 FROM photo_iptc_tags t3 WHERE t3.file_path = jp.file_path AND "
      "t3.tag_kind = 'tagwise_subject') ORDER BY jp.file_path, jp.job_id DESC, jp.id DESC",
      {organization_id, folder, job_id}, [](const db::Row& r) {
        return Row{r.get<std::string>(0), r.get<std::int64_t>(1),
                   r.get<std::optional<std::string>>(2), r.get<std::optional<std::int64_t>>(3)};
      });
  std::vector<CaptionedFile> files;
  for (const Row& row : rows) {
    // Grouping by comparing with the last file only works because the query sorts by file_path
    // first. The order within a file, newest job first, carries over into photos and is relied on
    // by stored_face and by the capture time lookup.
    if (files.empty() || files.back().file_path != row.file_path)
      files.push_back({row.file_path, row.name, {}});
    files.back().photos.emplace_back(row.photo_id, row.capture_at);
  }
  return files;
}

// Subject ids by name key; an ambiguous key maps to none.
using NameMap = std::map<std::string, std::optional<std::int64_t>>;

// The ids are looked up in chunks of kGrownRefsNameChunk to bound the length of the IN list; the
// last chunk is cut to what is left.
NameMap roster_name_map(db::Connection& conn, const std::vector<std::int64_t>& subject_ids) {
  NameMap names;
  for (std::size_t at = 0; at < subject_ids.size(); at += kGrownRefsNameChunk) {
    const std::vector<std::int64_t> chunk(
        subject_ids.begin() + static_cast<std::ptrdiff_t>(at),
        subject_ids.begin() +
            static_cast<std::ptrdiff_t>(std::min(subject_ids.size(), at + kGrownRefsNameChunk)));
    const auto rows =
        db::query_list_in(conn, "SELECT id, display_name FROM subjects WHERE id IN ({0})", chunk,
                          {}, [](const db::Row& r) {
                            return std::pair{r.get<std::int64_t>(0), r.get<std::string>(1)};
                          });
    for (const auto& [id, display_name] : rows) {
      std::string key = person_name_key(display_name);
      // A name without any visible character is not entered, so it cannot match a caption whose
      // key is empty too.
      if (key.empty()) continue;
      const auto [it, fresh] = names.try_emplace(std::move(key), id);
      // Two subjects sharing a key make it ambiguous, and it stays so: with ids 4, 9 and 4 the
      // value goes 4, none, none, as none differs from any id. The entry is kept rather than
      // erased, or the next subject with that key would claim it as fresh.
      if (!fresh && it->second != id) it->second = std::nullopt;
    }
  }
  return names;
}

// The largest stored face of the first of the file's job photos that has one.
std::optional<std::pair<std::int64_t, std::optional<std::vector<float>>>>
stored_face(db::Connection& conn, const CaptionedFile& file, const std::string& model_version) {
  // The search ends at the first photo that has a face row for this model, even if its blob cannot
  // be decoded. So no outer value means no face was found, and an empty inner value means one was
  // found but is unreadable. Size is the box area, with the lowest id winning a tie.
  for (const auto& [photo_id, capture_at] : file.photos) {
    const auto blob = db::query_one(conn,
                                    "SELECT embedding FROM face_detections WHERE photo_id = ?1 AND "
                                    "model_version = ?2 ORDER BY bbox_w * bbox_h DESC, id LIMIT 1",
                                    {photo_id, model_version},
                                    [](const db::Row& r) { return r.get<db::Blob>(0); });
    if (blob) return std::pair{photo_id, decoded_or_none(*blob)};
  }
  return std::nullopt;
}

// The three columns that the log stores for one way of deciding a face. A default one writes nulls
// in all three.
struct Decision {
  std::optional<std::int64_t> subject_id;
  std::optional<double> score;
  std::optional<std::string> source;
};

Decision columns_of(const MatchDecision& d) {
  return {d.subject_id, d.score ? std::optional<double>(*d.score) : std::nullopt, d.match_source};
}

// Ids 12 and 15 give "[12,15]"; an empty list gives "[]".
std::string id_list_text(const std::vector<std::int64_t>& ids) {
  return fmt::format("[{}]", fmt::join(ids, ","));
}

// Steps 1-3: the faces, then the capture time of each of their photos, stored
// before the references are built so the run's own photos give its days.
std::vector<JobFaceRow> read_faces_and_store_capture_times(AppState& app,
                                                           const GrownRefsTrialInput& input,
                                                           const std::stop_token& stop) {
  // The files are read after this reader call has returned and before the writer is asked for, so
  // slow file access holds neither connection.
  std::vector<JobFaceRow> faces = app.db->with_reader(
      [&](db::Connection& c) { return job_face_rows(c, input.job_id, input.model_version); });
  stop_point(stop);
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> captures;
  std::set<std::int64_t> seen;
  for (const JobFaceRow& face : faces) {
    // A photo with several faces appears several times in the list; its file is read only for the
    // first of them.
    if (!seen.insert(face.photo_id).second) continue;
    stop_point(stop);
    const auto time = exif::capture_time_of_file(face.file_path);
    captures.emplace_back(face.photo_id,
                          time ? std::optional<std::int64_t>(time->seconds) : std::nullopt);
  }
  stop_point(stop);
  // A file whose time could not be read is stored with a null. On conflict COALESCE then keeps a
  // time stored earlier, so a file that has become unreadable does not wipe a known time, while a
  // newly read time replaces the old one.
  app.db->with_writer([&](db::Connection& c) {
    db::transaction(c, [&] {
      for (const auto& [photo_id, capture_at] : captures)
        db::execute(c,
                    "INSERT INTO grown_ref_shadow_photos (photo_id, capture_at) VALUES (?1, ?2) "
                    "ON CONFLICT(photo_id) DO UPDATE SET capture_at = "
                    "COALESCE(excluded.capture_at, grown_ref_shadow_photos.capture_at)",
                    {photo_id, capture_at});
    });
  });
  return faces;
}

// Replaces what an earlier run of the same job left in the three tables. Deletes and inserts share
// one transaction, so a failure keeps the earlier rows. hs, grown and grown_ref_job must be as
// long as faces and in the same order, since they are read by the same index.
void write_run(AppState& app, const GrownRefsTrialInput& input, const GrownRefSources& sources,
               const std::vector<JobFaceRow>& faces, const std::vector<Decision>& hs,
               const std::vector<Decision>& grown,
               const std::vector<std::optional<std::int64_t>>& grown_ref_job) {
  const auto n = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  app.db->with_writer([&](db::Connection& c) {
    db::transaction(c, [&] {
      db::execute(c, "DELETE FROM grown_ref_shadow_log WHERE job_id = ?1", {input.job_id});
      db::execute(c, "DELETE FROM grown_ref_shadow_refs WHERE job_id = ?1", {input.job_id});
      db::execute(c, "DELETE FROM grown_ref_shadow_runs WHERE job_id = ?1", {input.job_id});
      // The values are bound by position, so their order must follow the column list of the insert
      // below. The same holds for the row of each face further down.
      const db::Params run(
          input.job_id, input.model_version, n(sources.roster_subjects), n(sources.run_days),
          n(sources.sources_looked_at), n(sources.captioned_photos), n(sources.name_not_on_roster),
          n(sources.no_capture_time), n(sources.same_day), n(sources.no_stored_face),
          n(sources.headshots_disagree), n(sources.admitted_faces), n(sources.reference_count),
          n(sources.subjects_with_reference));
      db::execute(c,
                  "INSERT INTO grown_ref_shadow_runs (job_id, model_version, roster_subjects, "
                  "run_days, sources_looked_at, captioned_photos, name_not_on_roster, "
                  "no_capture_time, same_day, no_stored_face, headshots_disagree, admitted_faces, "
                  "reference_count, subjects_with_reference) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                  "?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                  run);
      for (const GrownReference& ref : sources.references)
        db::execute(c,
                    "INSERT INTO grown_ref_shadow_refs (job_id, subject_id, source_job_id, faces, "
                    "source_photo_ids) VALUES (?1, ?2, ?3, ?4, ?5)",
                    {input.job_id, ref.subject_id, ref.source_job_id,
                     static_cast<std::int64_t>(ref.source_photo_ids.size()),
                     id_list_text(ref.source_photo_ids)});
      for (std::size_t i = 0; i < faces.size(); ++i) {
        const JobFaceRow& f = faces[i];
        const db::Params row(input.job_id, f.photo_id, f.detection_id, f.matched_subject_id,
                             f.match_confidence, f.match_source, hs[i].subject_id, hs[i].score,
                             hs[i].source, grown[i].subject_id, grown[i].score, grown[i].source,
                             grown_ref_job[i]);
        db::execute(c,
                    "INSERT INTO grown_ref_shadow_log (job_id, photo_id, detection_id, "
                    "live_subject_id, live_score, live_source, hs_subject_id, hs_score, hs_source, "
                    "grown_subject_id, grown_score, grown_source, grown_ref_job_id) VALUES (?1, "
                    "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                    row);
      }
    });
  });
}

void run_trial(AppState& app, const GrownRefsTrialInput& input, const std::stop_token& stop) {
  // This has to run before the sources are collected: collect_grown_ref_sources takes the days of
  // the run from the capture times stored here, and returns without references when there are
  // none.
  const std::vector<JobFaceRow> faces = read_faces_and_store_capture_times(app, input, stop);
  stop_point(stop);

  // 4-5. Collect, then the summary.
  const GrownRefSources sources = app.db->with_reader([&](db::Connection& c) {
    return collect_grown_ref_sources(c, input.job_id, input.model_version,
                                     input.headshot_references, input.match, stop);
  });
  log::info(kGrownRefsLogTarget,
            "detect_job {}: grown-refs trial — {} reference(s) for {} of {} subject(s) from {} "
            "earlier folder(s) (faces {}, run capture days {}, captioned photos {}, admitted {}, "
            "name not on roster {}, no capture time {}, same day {}, no stored face {}, headshots "
            "disagree {})",
            input.job_id, sources.reference_count, sources.subjects_with_reference,
            sources.roster_subjects, sources.sources_looked_at, faces.size(), sources.run_days,
            sources.captioned_photos, sources.admitted_faces, sources.name_not_on_roster,
            sources.no_capture_time, sources.same_day, sources.no_stored_face,
            sources.headshots_disagree);

  // 6-7. Every face decided with the headshots alone and with the grown ones added.
  MatchContext headshots;
  // Both lists hold the plain headshots in this context. The combined one starts as a copy of it,
  // so the two decisions for a face differ only in the references added below.
  headshots.primary_references = input.headshot_references;
  headshots.headshot_references = input.headshot_references;
  headshots.jersey_numbers = input.jersey_numbers;
  headshots.subject_categories = input.subject_categories;
  headshots.kit_clusters = input.kit_clusters;
  headshots.auto_approve = input.auto_approve;
  headshots.match = input.match;
  headshots.jersey_boost = input.jersey_boost;
  headshots.colour_boost = input.colour_boost;
  headshots.compare_headshots = false;
  MatchContext combined = headshots;
  for (std::size_t k = 0; k < sources.references.size(); ++k) {
    const GrownReference& ref = sources.references[k];
    // Grown references get the ids -1, -2, -3 and so on by their position, which tells them apart
    // from ids that are not negative. The lookup further down turns the id back into the index: -3
    // gives 3 - 1 = 2.
    combined.primary_references.push_back(
        {-static_cast<std::int64_t>(k + 1), ref.subject_id, ref.vector});
  }
  combined.headshot_references = combined.primary_references;

  // Both decisions get the same empty set and the same empty third argument, so neither of these
  // can make their results differ.
  const std::set<std::int64_t> none_rejected;
  std::vector<Decision> hs, grown;
  std::vector<std::optional<std::int64_t>> grown_ref_job;
  for (const JobFaceRow& face : faces) {
    const std::optional<std::string_view> read =
        face.ocr_number ? std::optional<std::string_view>(*face.ocr_number) : std::nullopt;
    hs.push_back(columns_of(
        decide_face_match(face.embedding, read, std::nullopt, none_rejected, headshots)));
    // Without grown references the second decision would only repeat the first, so blanks are
    // logged instead. They still have to be pushed, because write_run needs an entry for each
    // face.
    if (sources.references.empty()) {
      grown.push_back({});
      grown_ref_job.push_back(std::nullopt);
      continue;
    }
    const MatchDecision d =
        decide_face_match(face.embedding, read, std::nullopt, none_rejected, combined);
    grown.push_back(columns_of(d));
    std::optional<std::int64_t> backing;
    if (d.subject_id) {
      // The decision does not say which reference it rests on, so the subjects are scored again
      // and the entry of the chosen subject is looked up. A negative id there names a grown
      // reference, and its source job is logged. For a headshot the column stays null.
      for (const SubjectScore& s : score_subjects(face.embedding, combined.primary_references)) {
        if (s.subject_id != *d.subject_id) continue;
        const std::int64_t k = -s.embedding_id - 1;
        if (s.embedding_id < 0 && k < static_cast<std::int64_t>(sources.references.size()))
          backing = sources.references[static_cast<std::size_t>(k)].source_job_id;
        break;
      }
    }
    grown_ref_job.push_back(backing);
  }
  // This is the last chance to stop; once write_run has begun, no further stop is checked.
  stop_point(stop);

  // 8.
  write_run(app, input, sources, faces, hs, grown, grown_ref_job);
}

} // namespace

std::vector<JobFaceRow> job_face_rows(db::Connection& conn, std::int64_t job_id,
                                      const std::string& model_version) {
  // Keeps the raw blob beside its row until the query is done, as decoding may fail and drop the
  // row. The remaining faces stay in order of detection id.
  struct Raw {
    JobFaceRow row;
    db::Blob blob;
  };
  auto raw = db::query_list(
      conn,
      "SELECT d.id, d.photo_id, p.file_path, d.embedding, d.ocr_number, d.matched_subject_id, "
      "d.match_confidence, d.match_source FROM face_detections d JOIN job_photos p ON p.id = "
      "d.photo_id WHERE p.job_id = ?1 AND d.model_version = ?2 ORDER BY d.id",
      {job_id, model_version}, [](const db::Row& r) {
        Raw out;
        out.row.detection_id = r.get<std::int64_t>(0);
        out.row.photo_id = r.get<std::int64_t>(1);
        out.row.file_path = r.get<std::string>(2);
        out.blob = r.get<db::Blob>(3);
        out.row.ocr_number = r.get<std::optional<std::string>>(4);
        out.row.matched_subject_id = r.get<std::optional<std::int64_t>>(5);
        out.row.match_confidence = r.get<std::optional<double>>(6);
        out.row.match_source = r.get<std::string>(7);
        return out;
      });
  std::vector<JobFaceRow> faces;
  for (Raw& r : raw) {
    auto vector = decoded_or_none(r.blob);
    if (!vector) continue;
    r.row.embedding = std::move(*vector);
    faces.push_back(std::move(r.row));
  }
  return faces;
}

// Builds references from captioned photos of earlier folders, at most one per subject and folder.
// The early returns hand back the counters filled so far, so a zero in a later counter can mean
// that its step was not reached.
GrownRefSources collect_grown_ref_sources(db::Connection& conn, std::int64_t job_id,
                                          const std::string& model_version,
                                          std::span<const ReferenceEmbedding> references,
                                          float match_threshold, std::stop_token stop) {
  GrownRefSources out;
  std::vector<std::int64_t> roster;
  for (const ReferenceEmbedding& ref : references)
    roster.push_back(ref.subject_id);
  // A subject may have several headshots, and unique only removes neighbours, so the ids are
  // sorted first. Subjects 7, 3, 7 become 3, 7 and count as two.
  std::sort(roster.begin(), roster.end());
  roster.erase(std::unique(roster.begin(), roster.end()), roster.end());
  out.roster_subjects = roster.size();
  if (roster.empty()) return out;

  const NameMap names = roster_name_map(conn, roster);

  const auto job = db::query_one(
      conn, "SELECT organization_id, source_folder FROM jobs WHERE id = ?1", {job_id},
      [](const db::Row& r) {
        return std::pair{r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1)};
      });
  // Without a source folder of its own, the job cannot be compared with earlier folders for
  // overlap, so nothing is collected.
  if (!job || !job->second || job->second->empty()) return out;
  const std::int64_t organization_id = job->first;
  const std::string& own_folder = *job->second;

  // The day is the capture time divided by kSecondsPerDay in whole numbers. The same_day check
  // below divides by the same constant, and the two must stay alike for the days to be comparable.
  const auto day_rows = db::query_list(
      conn,
      "SELECT DISTINCT g.capture_at / ?2 FROM job_photos jp JOIN grown_ref_shadow_photos g ON "
      "g.photo_id = jp.id WHERE jp.job_id = ?1 AND g.capture_at IS NOT NULL",
      {job_id, kSecondsPerDay}, [](const db::Row& r) { return r.get<std::int64_t>(0); });
  const std::set<std::int64_t> run_days(day_rows.begin(), day_rows.end());
  out.run_days = run_days.size();
  // With no known day the same_day check could not exclude anything, so no reference is built at
  // all.
  if (run_days.empty()) return out;

  // One row per folder with its newest earlier job, newest first. When a limit ends the loop
  // early, it is therefore the older folders that are left out.
  const auto folders =
      db::query_list(conn,
                     "SELECT source_folder, MAX(id) FROM jobs WHERE organization_id = ?1 AND id < "
                     "?2 AND source_folder IS NOT NULL AND source_folder != '' GROUP BY "
                     "source_folder ORDER BY MAX(id) DESC",
                     {organization_id, job_id}, [](const db::Row& r) {
                       return std::pair{r.get<std::string>(0), r.get<std::int64_t>(1)};
                     });

  std::map<std::int64_t, std::size_t> grown_count; // per roster subject
  // Looks up with find and not with operator[], which would insert zero entries. The size of
  // grown_count is later reported as the number of subjects with a reference.
  const auto full = [&](std::int64_t subject) {
    const auto it = grown_count.find(subject);
    return it != grown_count.end() && it->second >= kGrownRefsPerSubject;
  };
  for (const auto& [folder, latest_job] : folders) {
    stop_point(stop);
    if (out.sources_looked_at >= kGrownRefsMaxFolders) break;
    if (std::all_of(roster.begin(), roster.end(), full)) break;
    // Skips the job's own folder and those above or below it, which could hold the same photos.
    // This comes before the counter, so skipped folders do not use up kGrownRefsMaxFolders.
    if (folder_paths_overlap(folder, own_folder)) continue;
    ++out.sources_looked_at;

    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::vector<float>>>> admitted;
    for (const CaptionedFile& file : captioned_files(conn, organization_id, folder, job_id)) {
      ++out.captioned_photos;
      std::optional<std::int64_t> subject;
      if (file.name) {
        const auto it = names.find(person_name_key(*file.name));
        if (it != names.end()) subject = it->second;
      }
      // Covers a caption without a name, a name that no roster subject has, and a key shared by
      // several subjects; the three are counted together.
      if (!subject) {
        ++out.name_not_on_roster;
        continue;
      }
      // A subject that already has its full number of references is passed over without a counter,
      // so the reasons and admitted_faces can add up to less than captioned_photos.
      if (full(*subject)) continue;
      std::optional<std::int64_t> capture_at;
      // Takes the first known time in the order of the photos, so a newer job wins and an older
      // one fills in where the newer has none.
      for (const auto& [photo_id, at] : file.photos)
        if (at) {
          capture_at = at;
          break;
        }
      if (!capture_at) {
        ++out.no_capture_time;
        continue;
      }
      if (run_days.contains(*capture_at / kSecondsPerDay)) {
        ++out.same_day;
        continue;
      }
      auto face = stored_face(conn, file, model_version);
      if (!face || !face->second) {
        ++out.no_stored_face;
        continue;
      }
      const std::vector<SubjectScore> scores = score_subjects(*face->second, references);
      // The caption alone is not enough: the front score against the headshots must belong to the
      // captioned subject and reach the threshold. Writing it as a negated >= also turns away a
      // NaN score, which a plain < would let through.
      if (scores.empty() || scores.front().subject_id != *subject ||
          !(scores.front().score >= match_threshold)) {
        ++out.headshots_disagree;
        continue;
      }
      admitted[*subject].emplace_back(face->first, std::move(*face->second));
      ++out.admitted_faces;
    }

    for (auto& [subject, faces] : admitted) {
      std::vector<std::vector<float>> vectors;
      std::vector<std::int64_t> photo_ids;
      for (auto& [photo_id, vector] : faces) {
        photo_ids.push_back(photo_id);
        vectors.push_back(std::move(vector));
      }
      auto centroid = embedding_centroid(vectors);
      // Faces of differing length, or ones that cancel out, give no centroid. The subject then
      // gets no reference from this folder, though its faces remain counted in admitted_faces.
      if (!centroid) continue;
      out.references.push_back({subject, latest_job, std::move(*centroid), std::move(photo_ids)});
      ++grown_count[subject];
    }
  }
  out.reference_count = out.references.size();
  out.subjects_with_reference = grown_count.size();
  return out;
}

// Brings differently typed forms of a name to one key: special characters are replaced, marks and
// case dropped, and words joined by single spaces. "Lærke  Strauß" gives "laerke strauss". Both
// sides of a comparison must go through this function, as roster_name_map and the caption lookup
// do.
std::string person_name_key(std::string_view name) {
  const std::string valid = lossy_utf8(name);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  icu::UnicodeString folded_text;
  for (int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    // Advances by one or two UTF-16 units, so a character stored as a surrogate pair is read once
    // and kept whole.
    i += U16_LENGTH(c);
    if (const auto replacement = folded(c))
      folded_text.append(
          icu::UnicodeString(replacement->data(), static_cast<int32_t>(replacement->size())));
    else
      folded_text.append(c);
  }

  std::string utf8;
  folded_text.toUTF8String(utf8);
  const std::string lower = lower_case(decompose_without_marks(utf8));

  std::string key, piece;
  // Ends a word. The space goes before each word but the first, and an empty word adds nothing, so
  // leading, trailing and repeated white space leave no trace in the key.
  const auto flush = [&] {
    if (piece.empty()) return;
    if (!key.empty()) key += ' ';
    key += piece;
    piece.clear();
  };
  for (std::size_t i = 0; i < lower.size();) {
    // The length is capped at what is left of the text, so the view cannot reach past the end.
    const std::size_t n =
        std::min(utf8_length(static_cast<unsigned char>(lower[i])), lower.size() - i);
    const std::string_view character(lower.data() + i, n);
    if (trim_unicode_white_space(character).empty())
      flush();
    else
      piece += character;
    i += n;
  }
  // The last word usually has no white space after it and would be lost without this call.
  flush();
  return key;
}

// Unlike person_name_key, this folds a ligature or ß to a single letter and keeps white space:
// "Lærke Strauß" gives "larke straus", not "laerke strauss". Results of the two functions must not
// be compared with each other.
std::string fold_name(std::string_view name) {
  const std::string unmarked = decompose_without_marks(name);
  std::string folded;
  folded.reserve(unmarked.size());
  for (std::size_t i = 0; i < unmarked.size();) {
    const std::size_t at = i;
    // next_code_point moves i past the character, so the default case can copy its bytes unchanged
    // from at up to i.
    switch (next_code_point(unmarked, i)) {
    case 0x00C6: // Æ
    case 0x00E6: folded += 'a'; break;
    case 0x00D8: // Ø
    case 0x00F8:
    case 0x0152: // Œ
    case 0x0153: folded += 'o'; break;
    case 0x00DF: folded += 's'; break; // ß
    case 0x0110:                       // Đ
    case 0x0111: folded += 'd'; break;
    case 0x0141: // Ł
    case 0x0142: folded += 'l'; break;
    case 0x02BC: // modifier letter apostrophe, single quotation marks
    case 0x2018:
    case 0x2019: folded += '\''; break;
    case 0x2013: // en and em dash
    case 0x2014: folded += '-'; break;
    default: folded.append(unmarked, at, i - at);
    }
  }
  return lower_case(folded);
}

bool folder_paths_overlap(std::string_view a, std::string_view b) {
  // The lowered strings need names of their own, because the components are views into them.
  // "/Shoots/A" and "/shoots/a/day2" overlap, "/shoots/a" and "/shoots/ab" do not. An empty path
  // has no components and overlaps with every path.
  const std::string lower_a = lower_case(a), lower_b = lower_case(b);
  const auto parts_a = path_components(lower_a), parts_b = path_components(lower_b);
  return starts_with_components(parts_a, parts_b) || starts_with_components(parts_b, parts_a);
}

// Adds the vectors and scales the sum to length 1; dividing by their number first would cancel out
// in the scaling. (1, 0) and (0, 1) sum to (1, 1) with norm 1.414, which gives about (0.707,
// 0.707). No vectors, an empty first one or differing lengths give no result.
std::optional<std::vector<float>>
embedding_centroid(const std::vector<std::vector<float>>& vectors) {
  if (vectors.empty() || vectors.front().empty()) return std::nullopt;
  const std::size_t dims = vectors.front().size();
  std::vector<double> sum(dims, 0.0);
  for (const std::vector<float>& v : vectors) {
    if (v.size() != dims) return std::nullopt;
    for (std::size_t i = 0; i < dims; ++i)
      sum[i] += v[i];
  }
  double squares = 0;
  for (double s : sum)
    squares += s * s;
  const double norm = std::sqrt(squares);
  // Opposite vectors can cancel to a sum near zero, which has no usable direction, and dividing by
  // its norm would blow up rounding noise. The finite check catches NaN and infinite components.
  if (!std::isfinite(norm) || norm <= 1e-12) return std::nullopt;
  std::vector<float> out(dims);
  for (std::size_t i = 0; i < dims; ++i)
    out[i] = static_cast<float>(sum[i] / norm);
  return out;
}

// Keeps standard exceptions from reaching the caller, so a failed trial only leaves a log line.
// Capture times are committed in a transaction of their own and remain even when a later step
// stops or fails.
void grown_refs_trial(AppState& app, const GrownRefsTrialInput& input) {
  try {
    run_trial(app, input, app.shutdown.get_token());
  } catch (const GrownRefsStopped&) {
    log::info(kDetectLogTarget, "detect_job {}: grown-refs trial stopped at shut-down",
              input.job_id);
  } catch (const std::exception& e) {
    // db::transaction has rolled back whatever it had open.
    log::warn(kDetectLogTarget, "detect_job {}: grown-refs trial skipped for this run: {}",
              input.job_id, e.what());
  }
}

bool grown_refs_enabled(AppState& app) {
  // Stays empty when the read throws, so an unreadable setting is treated just like one that has
  // no value.
  std::optional<std::string> value;
  try {
    value = db::settings_value_pooled(*app.db, kGrownRefsSettingKey);
  } catch (const std::exception&) {
    // The matching settings never fail: unreadable means on.
  }
  return db::setting_switch::on_unless_false_0_off(value);
}

void start_grown_refs_trial(AppState& app, GrownRefsTrialInput input) {
  // Copied out first, because input is moved into the task and the handler below still needs the
  // id.
  const std::int64_t job_id = input.job_id;
  try {
    // The task holds app by reference, so app must outlive it, while the input moves into the
    // task. The handler here covers only a failure to post; errors of the trial itself are handled
    // in grown_refs_trial.
    app.tasks.post([&app, input = std::move(input)] { grown_refs_trial(app, input); });
  } catch (const std::exception& e) {
    log::warn(kDetectLogTarget, "detect_job {}: grown-refs trial skipped for this run: {}", job_id,
              e.what());
  }
}

} // namespace lumora::processing
