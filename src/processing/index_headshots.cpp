/*
 * Turns headshot images into people with a face reference, and rebuilds references for people who
 * have none under the current model version. A batch handles its items one after another: the
 * Person ID is checked, faces are detected and one is chosen, the name is compared with the people
 * already known, and then person and reference are stored together before the thumbnail and the
 * jersey number follow. The heal starts from stored thumbnails instead and adds only the
 * reference. Both paths record a caught failure in the item's outcome and go on, and both send a
 * progress event after each item.
 */
#include "processing/index_headshots.hpp"

#include <algorithm>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/people.hpp"
#include "db/query.hpp"
#include "face/local/embedding.hpp"
#include "face/local/engine.hpp"
#include "face/local/pipeline.hpp"
#include "face/ocr.hpp"
#include "imaging/decode.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/engine_state.hpp"
#include "processing/subject_thumbs.hpp"

namespace lumora::processing {
namespace {

// The version whose references are looked for when no engine is loaded.
constexpr std::string_view kVersionWithoutEngine = "adaface_ir101_ft_v2";

// Absent text becomes JSON null, not an empty string. Messages pass through lossy_utf8 as well,
// because some of them contain a raw file path.
json text_or_null(const std::optional<std::string>& v) {
  return v ? json(lossy_utf8(*v)) : json(nullptr);
}

// Two heals of one organization would each insert a reference for the same
// subject; the second one waits here instead.
std::shared_ptr<std::mutex> heal_lock(const AppState* app, std::int64_t organization_id) {
  // Guards only the map and is released on return, so a long heal of one organization does not
  // hold up the lookup for another.
  static std::mutex guard;
  // The map keeps weak pointers, so a mutex lives only as long as some caller holds the returned
  // shared_ptr. The key includes the AppState address, so two application states do not block each
  // other.
  static std::map<std::pair<const AppState*, std::int64_t>, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[{app, organization_id}];
  // Null both for a new slot and for one whose last holder is gone; either way a new mutex is put
  // in the slot.
  std::shared_ptr<std::mutex> m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

// Blank after trimming is absent; otherwise the trimmed text.
std::optional<std::string> trimmed_or_null(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  const std::string_view t = trim_unicode_white_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The optional reason as the log has always printed it: None, or Some("…").
std::string optional_reason_text(const std::optional<std::string>& reason) {
  if (!reason) return "None";
  std::string out = "Some(\"";
  // A quote, backslash, newline, carriage return or tab is written as an escape, which keeps the
  // reason on one log line; other bytes pass unchanged.
  for (const char c : *reason) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: out += c;
    }
  }
  return out + "\")";
}

// The team is optional, so no subcategory, a blank name and a failed read all give nullopt, and
// the batch goes on without one. A name that is not blank is returned as stored, untrimmed.
std::optional<std::string> subcategory_team(db::DbPool& pool,
                                            std::optional<std::int64_t> subcategory_id) {
  if (!subcategory_id) return std::nullopt;
  try {
    std::optional<std::string> name = pool.with_reader(
        [&](db::Connection& c) { return db::subcategory_team_name(c, *subcategory_id); });
    if (name && !trim_unicode_white_space(*name).empty()) return name;
  } catch (const std::exception& e) {
    log::debug(kIndexHeadshotsLogTarget, "index_headshots: team name of subcategory {}: {}",
               *subcategory_id, error_chain_text(e));
  }
  return std::nullopt;
}

// The number the headshot shows replaces the stored one; a headshot that shows
// none leaves it.
void read_number_from_headshot(AppState& app, db::DbPool& pool, std::int64_t subject_id,
                               const std::string& file_path) {
  // Declared outside the try block because the number reading below needs it. Each failure from
  // here on is logged and ends the function normally, since the person has already been stored by
  // the time this runs.
  imaging::Rgb8Image image;
  try {
    image = imaging::to_rgb8_over_white(imaging::decode_image_upright(file_path));
  } catch (const std::exception& e) {
    log::warn(kIndexHeadshotsLogTarget,
              "ocr: headshot {} → could not open as image (HEIC? unsupported?): {}",
              lossy_utf8(file_path), error_chain_text(e));
    return;
  }
  std::optional<std::string> number;
  try {
    number = face::read_headshot_number(app.local_engine(), image);
  } catch (const std::exception& e) {
    log::warn(kIndexHeadshotsLogTarget, "ocr: headshot {} → OCR error: {}", lossy_utf8(file_path),
              error_chain_text(e));
    return;
  }
  if (!number) {
    log::info(kIndexHeadshotsLogTarget,
              "ocr: headshot {} → no jersey number found → subject {} jersey_number stays NULL",
              lossy_utf8(file_path), subject_id);
    return;
  }
  log::info(kIndexHeadshotsLogTarget, "ocr: headshot {} → jersey #{} → subject {}",
            lossy_utf8(file_path), *number, subject_id);
  // A failed write is only logged: the item keeps its "created" status and the person keeps the
  // number stored before.
  try {
    pool.with_writer(
        [&](db::Connection& c) { db::subject_set_jersey_number(c, subject_id, *number); });
  } catch (const std::exception& e) {
    log::debug(kIndexHeadshotsLogTarget, "ocr: jersey number of subject {} not stored: {}",
               subject_id, error_chain_text(e));
  }
}

// A person of the organization as the same-name check sees them.
struct KnownPerson {
  std::int64_t id = 0;
  std::string name_key;
  std::string number_key;
  std::string display_name;
  std::optional<std::string> external_id;
  std::optional<std::string> jersey;
  std::optional<std::string> team;
};

// "ANN  Lee", "ann lee" and "Ann Lée" are one name.
std::string name_key(std::string_view name) {
  const std::string folded = fold_for_matching(trim_unicode_white_space(name));
  std::string out;
  // A run of white space is only remembered here and written as one blank before the next
  // character. In "ANN  Lee" the two blanks set gap once and the "l" then writes " l", giving "ann
  // lee". Trailing white space therefore leaves nothing behind.
  bool gap = false;
  for (const char c : folded) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

// "07" and "7" are one number; empty when there is none.
std::string number_key(const std::optional<std::string>& number) {
  if (!number) return {};
  std::string_view t = trim_unicode_white_space(*number);
  // Only a number made entirely of ASCII digits loses its leading zeros, so "0A" stays as it is.
  // The loop keeps the last digit, so "00" becomes "0" and not the empty key that means no number.
  const bool digits = !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  if (digits) {
    while (t.size() > 1 && t.front() == '0')
      t.remove_prefix(1);
  }
  return std::string(t);
}

// The left join keeps people without a subcategory. A blank subcategory display name falls back to
// the subcategory's name. The order by id matters to same_person, which takes the first match and
// so prefers the lowest id among the stored people.
std::vector<KnownPerson> known_people(db::DbPool& pool, std::int64_t organization_id) {
  try {
    return pool.with_writer([&](db::Connection& c) {
      return db::query_list(
          c,
          "SELECT s.id, s.display_name, s.external_id, s.jersey_number, "
          "COALESCE(NULLIF(TRIM(sc.display_name), ''), sc.name) FROM subjects s LEFT JOIN "
          "subcategories sc ON sc.id = s.subcategory_id WHERE s.organization_id = ?1 ORDER BY "
          "s.id",
          {organization_id}, [](const db::Row& r) {
            KnownPerson p;
            p.id = r.get<std::int64_t>(0);
            // A missing name becomes empty text, whose key is empty too. Such a person is never
            // matched, because same_person gives up on an empty key before it looks at the list.
            p.display_name = r.get<std::optional<std::string>>(1).value_or("");
            p.external_id = r.get<std::optional<std::string>>(2);
            p.jersey = r.get<std::optional<std::string>>(3);
            p.team = r.get<std::optional<std::string>>(4);
            p.name_key = name_key(p.display_name);
            p.number_key = number_key(p.jersey);
            return p;
          });
    });
  } catch (const std::exception& e) {
    // Without the list nobody is taken for the same person; indexing goes on.
    log::warn(kIndexHeadshotsLogTarget, "index_headshots: people of organization {}: {}",
              organization_id, error_chain_text(e));
    return {};
  }
}

// The first person with the headshot's name whose number does not say otherwise.
const KnownPerson* same_person(const std::vector<KnownPerson>& people, const std::string& name,
                               const std::optional<std::string>& jersey) {
  // A number tells two people apart only when both sides have one. "Ann Lee" without a number
  // matches a stored "Ann Lee" #7, and so does "07", but "8" does not. The result points into the
  // vector passed in, so it must not be used after that vector grows.
  const std::string key = name_key(name);
  if (key.empty()) return nullptr;
  const std::string number = number_key(jersey);
  for (const KnownPerson& p : people)
    if (p.name_key == key && (number.empty() || p.number_key.empty() || number == p.number_key))
      return &p;
  return nullptr;
}

std::string same_person_text(const KnownPerson& p, const std::optional<std::string>& jersey) {
  std::string who = p.display_name;
  // The stored number wins over the one given with the headshot. A key that is not empty also
  // proves that the optional holds a value, which is what permits the dereference.
  const std::string number =
      !number_key(p.jersey).empty() ? std::string(trim_unicode_white_space(*p.jersey))
      : !number_key(jersey).empty() ? std::string(trim_unicode_white_space(*jersey))
                                    : std::string();
  if (!number.empty()) who += " #" + number;
  // Collects what helps to recognise the person, leaving out blank parts. ID "12" and team "Hawks"
  // give " (Person ID 12, Hawks)"; with neither, no brackets are written.
  std::string known;
  if (p.external_id && !trim_unicode_white_space(*p.external_id).empty())
    known = "Person ID " + *p.external_id;
  if (p.team && !trim_unicode_white_space(*p.team).empty())
    known += (known.empty() ? "" : ", ") + *p.team;
  if (!known.empty()) known = " (" + known + ")";
  return fmt::format("{} is already in this organization{}. Add this headshot to that person "
                     "instead, or index it as a new person anyway.",
                     who, known);
}

// The count passed in is that of the faces large enough to compete, not of every face detected. A
// blank name is replaced by "this person" so that the sentence still reads.
std::string several_faces_text(std::size_t faces, const std::string& display_name) {
  const std::string_view name = trim_unicode_white_space(display_name);
  const std::string who = name.empty() ? std::string("this person") : std::string(name);
  return fmt::format(
      "This photo shows {} faces, so Tagwise can't tell which one is {}. Use a photo of "
      "{} alone, or crop it to their face.",
      faces, who, who);
}

// A person whose reference has to be rebuilt. The ID may be null in the table; embedding_heal
// drops those rows before it reads the value.
struct HealRow {
  std::int64_t id = 0;
  std::optional<std::string> external_id;
  std::string thumbnail_path;
};

} // namespace

json to_json(const HeadshotFace& f) {
  json out = json::object();
  out["x"] = f.x;
  out["y"] = f.y;
  out["w"] = f.w;
  out["h"] = f.h;
  out["score"] = f.score;
  out["taken"] = f.taken;
  return out;
}

// Absent values are written as null and not left out, so each item has the same keys whatever its
// status.
json to_json(const IndexHeadshotOutcome& o) {
  json out = json::object();
  // Stored paths may hold bytes that are not UTF-8; the record must still be JSON.
  out["file_path"] = lossy_utf8(o.file_path);
  out["external_id"] = lossy_utf8(o.external_id);
  out["status"] = o.status;
  out["subject_id"] = o.subject_id ? json(*o.subject_id) : json(nullptr);
  out["face_confidence"] = o.face_confidence ? json(*o.face_confidence) : json(nullptr);
  out["error_message"] = text_or_null(o.error_message);
  out["thumbnail_written"] = o.thumbnail_written;
  json faces = json::array();
  for (const HeadshotFace& f : o.faces)
    faces.push_back(to_json(f));
  out["faces"] = std::move(faces);
  out["existing_subject_id"] = o.existing_subject_id ? json(*o.existing_subject_id) : json(nullptr);
  return out;
}

// Several statuses share a counter: no_face also counts "several_faces", duplicate also counts
// "same_person", and errored also counts "missing_external_id". Each finished item adds to exactly
// one of created, no_face, duplicate and errored. The no_thumbnail count is a part of created, so
// it must not be added to that sum.
json to_json(const IndexHeadshotsResult& r) {
  json items = json::array();
  for (const IndexHeadshotOutcome& o : r.items)
    items.push_back(to_json(o));
  json out = json::object();
  out["organization_id"] = r.organization_id;
  out["total"] = r.total;
  out["created"] = r.created;
  out["no_face"] = r.no_face;
  out["duplicate"] = r.duplicate;
  out["errored"] = r.errored;
  out["no_thumbnail"] = r.no_thumbnail;
  out["items"] = std::move(items);
  return out;
}

json index_headshots_progress(std::int64_t organization_id, std::uint64_t total,
                              const IndexHeadshotOutcome& outcome, std::size_t index) {
  json p = json::object();
  p["organization_id"] = organization_id;
  p["total"] = total;
  // The index starts at zero and the event is sent after the item is finished, so the first item
  // reports 1 and the last one reports total.
  p["completed"] = static_cast<std::uint64_t>(index) + 1;
  p["current_path"] = lossy_utf8(outcome.file_path);
  p["current_external_id"] = lossy_utf8(outcome.external_id);
  p["status"] = outcome.status;
  p["error_message"] = text_or_null(outcome.error_message);
  return p;
}

void emit_index_headshots_progress(AppState& app, std::int64_t organization_id, std::uint64_t total,
                                   const IndexHeadshotOutcome& outcome, std::size_t index) {
  app.emit(kIndexHeadshotsProgressEvent,
           index_headshots_progress(organization_id, total, outcome, index));
}

IndexHeadshotInput IndexHeadshotInput::from_arg(const json& v) {
  records::Fields f(v, "IndexHeadshotInput");
  // The values are matched to the struct's fields by position, so this order has to follow the
  // declaration. An absent allow_same_name counts as false, which leaves the same-name check on.
  return {
      f.required<std::string>("file_path"),   f.required<std::string>("display_name"),
      f.required<std::string>("external_id"), f.optional<std::string>("jersey_number"),
      f.optional<std::string>("position"),    f.optional<bool>("allow_same_name").value_or(false)};
}

IndexHeadshotsResult index_headshots(AppState& app, db::DbPool& pool,
                                     const IndexHeadshotsRequest& request) {
  const std::optional<std::string> team = subcategory_team(pool, request.subcategory_id);
  // A missing engine does not end the batch. Each item still gets an outcome, and a missing or
  // duplicate Person ID is reported ahead of the engine's absence.
  face::LocalEngine* engine = app.local_engine();
  const std::string no_engine = engine ? std::string() : engine_unavailable_text(app);
  std::string version;
  double threshold = 0;
  if (engine) {
    version = std::string(engine->model_version());
    // The lowest score at which a face counts depends on the detector. A face scoring 0.75 counts
    // with Scrfd and is ignored with any other kind.
    threshold = engine->detector_kind() == face::DetectorKind::Scrfd ? 0.0 : 0.8;
  }

  // Read once for the whole batch and extended as people are created, so later items are compared
  // with earlier ones without another query.
  std::vector<KnownPerson> people;
  if (!request.items.empty()) people = known_people(pool, request.organization_id);

  IndexHeadshotsResult result;
  result.organization_id = request.organization_id;
  result.total = request.items.size();
  for (std::size_t i = 0; i < request.items.size(); ++i) {
    const IndexHeadshotInput& item = request.items[i];
    IndexHeadshotOutcome o;
    o.file_path = item.file_path;
    o.external_id = item.external_id;
    // Sets status, message and counter together so that they cannot drift apart. It must run at
    // most once per item, or the item would be counted twice.
    const auto settle = [&](std::string status, std::string message, std::uint64_t& counter) {
      o.status = std::move(status);
      o.error_message = std::move(message);
      ++counter;
    };

    std::int64_t taken = 0;
    if (!trim_unicode_white_space(item.external_id).empty()) {
      try {
        // Asked anew for each item, so an ID stored by an earlier item of the same batch is found
        // here as a duplicate.
        taken = pool.with_writer([&](db::Connection& c) {
          return db::subjects_with_external_id_count(c, request.organization_id, item.external_id);
        });
      } catch (const std::exception& e) {
        // A count that cannot be had counts as no duplicate.
        log::debug(kIndexHeadshotsLogTarget, "index_headshots: duplicate check of '{}': {}",
                   lossy_utf8(item.external_id), error_chain_text(e));
      }
    }

    // Stays empty when a check below settles the item or detection throws, and the whole storing
    // part is then skipped. The checks run before detection, so no image is processed for an item
    // that is turned away anyway.
    std::optional<face::LocalDetectOutput> detected;
    if (trim_unicode_white_space(item.external_id).empty()) {
      settle("missing_external_id", "This person has no Person ID.", result.errored);
    } else if (taken > 0) {
      settle("duplicate_external_id",
             fmt::format("A subject with Person ID '{}' already exists in this organization.",
                         item.external_id),
             result.duplicate);
    } else if (!engine) {
      settle("error", no_engine, result.errored);
    } else {
      try {
        detected = face::run_local_detect_on_file(*engine, item.file_path, true);
      } catch (const std::exception& e) {
        settle("error", e.what(), result.errored);
      }
    }

    if (detected) {
      // The faces that count, and the one a reference would be made from: the
      // highest score, the later on a tie. A face less than half as wide as the
      // widest (a neighbour cut off at the edge of a crop from a team photo)
      // leaves no doubt about who the headshot shows; one about as large does.
      std::vector<const face::FaceRecord*> counted;
      // This and the entries of counted point into detected->faces, which must stay unchanged
      // while they are in use.
      const face::FaceRecord* best = nullptr;
      double widest = 0;
      // The widest face has to be known before any face can be judged by its width, hence two
      // passes over the faces.
      for (const face::FaceRecord& f : detected->faces) {
        if (f.score < threshold) continue;
        counted.push_back(&f);
        widest = std::max(widest, f.w);
      }
      std::size_t rivals = 0;
      for (const face::FaceRecord* f : counted) {
        // With widths 200, 110 and 90, the last is skipped because 180 is less than 200, while 110
        // stays because 220 is not. That leaves two rivals, and the item ends as "several_faces".
        // A face of exactly half the width also stays.
        if (f->w * 2 < widest) continue;
        rivals += 1;
        if (best == nullptr || f->score >= best->score) best = f;
      }
      // All counted faces are reported, the small ones included, in the order of counted.
      // take_best relies on both lists having the same indexes. Where it is not called, no face is
      // marked as taken.
      for (const face::FaceRecord* f : counted)
        o.faces.push_back({f->x, f->y, f->w, f->h, f->score, false});
      const auto take_best = [&] {
        for (std::size_t k = 0; k < counted.size(); ++k)
          o.faces[k].taken = counted[k] == best;
      };
      // A match is tested before the number of rivals, so a photo with several faces under a known
      // name is reported as "same_person". The best face is marked in that case as well, although
      // nothing is stored.
      const KnownPerson* existing =
          item.allow_same_name ? nullptr
                               : same_person(people, item.display_name, item.jersey_number);
      if (best == nullptr) {
        settle("no_face", "No face detected in this image.", result.no_face);
      } else if (existing != nullptr) {
        take_best();
        o.existing_subject_id = existing->id;
        settle("same_person", same_person_text(*existing, item.jersey_number), result.duplicate);
      } else if (rivals > 1) {
        settle("several_faces", several_faces_text(rivals, item.display_name), result.no_face);
      } else {
        take_best();
        o.face_confidence = best->score;
        // The embedding is encoded before the database is touched. If that fails, blob stays
        // empty, the insert is skipped and no person is created.
        std::optional<db::Blob> blob;
        try {
          blob = face::embedding_to_blob(best->embedding);
        } catch (const std::exception& e) {
          settle("error", fmt::format("Embedding encode failed: {}", e.what()), result.errored);
        }
        std::optional<std::int64_t> created;
        if (blob) {
          // A blank number or position is stored as null and other values are trimmed, while ID
          // and name go in as given. The fields are filled by position.
          db::NewIndexedSubject row{item.external_id,
                                    item.display_name,
                                    request.organization_id,
                                    request.category_id,
                                    request.subcategory_id,
                                    team,
                                    trimmed_or_null(item.jersey_number),
                                    trimmed_or_null(item.position)};
          try {
            created = pool.with_writer([&](db::Connection& c) {
              // Person and reference belong in one transaction. If the person stayed behind after
              // a failed second insert, a new attempt would be turned away because the Person ID
              // is taken.
              return db::transaction(c, [&] {
                const std::int64_t id = db::insert_indexed_subject(c, row);
                db::insert_face_embedding(c, id, *blob, item.file_path, best->score, version);
                return id;
              });
            });
          } catch (const std::exception& e) {
            settle("error", fmt::format("DB insert failed: {}", e.what()), result.errored);
          }
        }
        if (created) {
          o.status = "created";
          o.subject_id = *created;
          ++result.created;
          // A second headshot of the same person later in the batch is warned about too.
          KnownPerson made;
          made.id = *created;
          made.display_name = item.display_name;
          made.external_id = item.external_id;
          made.jersey = trimmed_or_null(item.jersey_number);
          made.name_key = name_key(made.display_name);
          made.number_key = number_key(made.jersey);
          people.push_back(std::move(made));
          // Stays empty when the thumbnail writer returns nothing without throwing; the log then
          // shows None as the reason.
          std::optional<std::string> reason;
          try {
            // Runs after the commit, so a failure here does not undo the person. The item remains
            // "created" and is counted under no_thumbnail as well.
            o.thumbnail_written =
                thumbs::write_subject_thumbnail(pool, *created, item.file_path).has_value();
          } catch (const std::exception& e) {
            reason = e.what();
          }
          if (!o.thumbnail_written) {
            ++result.no_thumbnail;
            log::warn(kIndexHeadshotsLogTarget,
                      "index_headshots: subject {} created with NO thumbnail from {} ({})",
                      *created, lossy_utf8(item.file_path), optional_reason_text(reason));
          }
          read_number_from_headshot(app, pool, *created, item.file_path);
        }
      }
    }
    // The outcome is moved into the list, so the event below must read it from there and not from
    // o.
    result.items.push_back(std::move(o));
    emit_index_headshots_progress(app, request.organization_id, result.total, result.items.back(),
                                  i);
  }
  return result;
}

IndexHeadshotsResult embedding_heal(AppState& app, db::DbPool& pool, std::int64_t organization_id,
                                    std::stop_token stop) {
  // Declared before the lock guard so that it is destroyed after it. The map holds only a weak
  // pointer, so this one keeps the mutex alive while it is locked.
  const std::shared_ptr<std::mutex> single = heal_lock(&app, organization_id);
  // Taken before the query, so a heal that had to wait sees the references the first one inserted
  // and does not select those people again.
  std::lock_guard one_at_a_time(*single);

  face::LocalEngine* engine = app.local_engine();
  // Without an engine a version is still needed for the query. The people it finds are then
  // reported with the reason why the engine is unavailable.
  const std::string version =
      engine ? std::string(engine->model_version()) : std::string(kVersionWithoutEngine);
  const std::string no_engine = engine ? std::string() : engine_unavailable_text(app);

  // Picks people with a thumbnail but no reference of this version. References of other versions
  // do not count, so a change of model makes people eligible again. Someone healed in an earlier
  // run is left out, which lets an interrupted heal be continued by running it again.
  std::vector<HealRow> rows = pool.with_writer([&](db::Connection& c) {
    return db::query_list(
        c,
        "SELECT s.id, s.external_id, s.thumbnail_path FROM subjects s WHERE s.organization_id = "
        "?1 AND s.thumbnail_path IS NOT NULL AND s.thumbnail_path != '' AND NOT EXISTS ( SELECT 1 "
        "FROM face_embeddings fe WHERE fe.subject_id = s.id AND fe.model_version = ?2 ) ORDER BY "
        "s.id",
        {organization_id, version}, [](const db::Row& r) {
          return HealRow{r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1),
                         r.get<std::string>(2)};
        });
  });
  // Done before total is set, so that total covers only the people who will be tried.
  std::erase_if(rows, [](const HealRow& r) { return !r.external_id; });

  IndexHeadshotsResult result;
  result.organization_id = organization_id;
  result.total = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (stop.stop_requested()) {
      // The total is cut to what was done: stopping after 4 of 10 people returns 4. Progress
      // events already sent carried the full 10.
      result.total = result.items.size();
      break;
    }
    const HealRow& row = rows[i];
    IndexHeadshotOutcome o;
    o.file_path = row.thumbnail_path;
    o.external_id = *row.external_id;
    // Set at the start, unlike in index_headshots, because the person already exists; failed
    // outcomes name them too. The thumbnail flag is true for the same reason: the picture is the
    // input here.
    o.subject_id = row.id;
    o.thumbnail_written = true;
    const auto fail = [&](std::string message) {
      o.status = "error";
      o.error_message = std::move(message);
      ++result.errored;
    };
    struct stat st {};
    // Only the return value matters. Checking the file first gives a missing thumbnail its own
    // message, even when no engine is loaded.
    if (::stat(row.thumbnail_path.c_str(), &st) != 0) {
      fail("file not found: " + row.thumbnail_path);
    } else if (!engine) {
      fail(no_engine);
    } else {
      std::optional<face::BestFaceEmbedding> best;
      // An empty best can mean that no face was found or that the call threw. This flag separates
      // the two, so an error is not also counted as no_face.
      bool detected = false;
      try {
        best = face::embed_best_face(*engine, row.thumbnail_path);
        detected = true;
      } catch (const std::exception& e) {
        fail(e.what());
      }
      if (detected && !best) {
        o.status = "no_face";
        o.error_message = "No face detected in this image.";
        ++result.no_face;
      } else if (detected) {
        o.face_confidence = best->score;
        try {
          pool.with_writer([&](db::Connection& c) {
            db::execute(c,
                        "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, "
                        "quality_score, model_version) VALUES (?1, ?2, ?3, ?4, ?5)",
                        {row.id, db::Blob(best->blob), row.thumbnail_path, best->score, version});
          });
          // Reached only when the insert did not throw. Here "created" means a new reference for
          // an existing person, not a new person.
          o.status = "created";
          ++result.created;
        } catch (const std::exception& e) {
          fail(e.what());
        }
      }
    }
    result.items.push_back(std::move(o));
    emit_index_headshots_progress(app, organization_id, result.total, result.items.back(), i);
  }
  return result;
}

// Heals the organizations in turn and adds up the new references. Without a database, or when the
// organizations cannot be listed, it logs a warning and ends.
void embedding_heal_task(AppState& app, std::stop_token stop) {
  if (!app.db) {
    log::warn(kIndexHeadshotsLogTarget, "embedding heal: DbPool not managed yet, skipping");
    return;
  }
  db::DbPool& pool = *app.db;
  std::vector<db::Organization> organizations;
  try {
    organizations = pool.with_writer([](db::Connection& c) { return db::load_organizations(c); });
  } catch (const std::exception& e) {
    log::warn(kIndexHeadshotsLogTarget, "embedding heal: failed to list organizations: {}",
              error_chain_text(e));
    return;
  }
  std::uint64_t healed = 0;
  for (const db::Organization& org : organizations) {
    // A stop seen here ends the task without the closing log line or event, even if earlier
    // organizations had people healed. References already inserted stay.
    if (stop.stop_requested()) return;
    // The try block is inside the loop, so an organization that fails is logged and the next one
    // still gets its turn.
    try {
      const std::uint64_t n = embedding_heal(app, pool, org.id, stop).created;
      healed += n;
      if (n > 0)
        log::info(kIndexHeadshotsLogTarget,
                  "embedding heal: org {} re-embedded {} subject(s) for the current model", org.id,
                  n);
    } catch (const std::exception& e) {
      log::warn(kIndexHeadshotsLogTarget, "embedding heal: org {} failed: {}", org.id,
                error_chain_text(e));
    }
  }
  // With nothing healed there is nothing for listeners to refresh, so neither the summary nor the
  // event is sent. Otherwise the event carries the sum over all organizations.
  if (healed == 0) return;
  log::info(kIndexHeadshotsLogTarget, "embedding heal complete: {} subject(s) re-embedded", healed);
  app.emit(kEmbeddingsHealedEvent, json(healed));
}

} // namespace lumora::processing
