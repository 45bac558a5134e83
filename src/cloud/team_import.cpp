/*
 * Carries out a prepared plan for one team against the local database and returns the counts.
 * import_cloud_person goes through the updates and then the leavers, giving each its own
 * transaction, so a person who fails is counted and noted while the rest go on. Faces are computed
 * before a transaction opens, and pictures are moved and thumbnails written after it commits. The
 * skip map is changed in memory along the way and stored once at the end. leaver_candidates stands
 * apart and works out from a fetched list who is no longer in the team.
 */
#include "cloud/team_import.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/people.hpp"
#include "db/query.hpp"
#include "face/local/pipeline.hpp"
#include "face/ocr.hpp"
#include "imaging/decode.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/subject_thumbs.hpp"

namespace lumora::cloud {
namespace {

namespace fs = std::filesystem;
using std::int64_t;
using std::optional;
using std::string;
using std::uint64_t;

// The failed count keeps rising after kMaxNotes notes have been taken, so the number can exceed
// the notes that explain it.
struct Counters {
  TeamSyncRow row;
  void note(string text) {
    if (row.notes.size() < kMaxNotes) row.notes.push_back(std::move(text));
  }
  void fail(string text) {
    ++row.failed;
    note(std::move(text));
  }
};

struct HeadshotFace {
  string path;      // where the bytes are now
  string keep_path; // where the reference says they are
  string sha256;
  // Empty when the picture was read but has no usable face. That is a normal result and differs
  // from headshot_face_for returning nothing, which means a failure already counted.
  optional<face::BestFaceEmbedding> face;
};

// Nothing, with the failure counted and noted, when there is no picture to read.
optional<HeadshotFace> headshot_face_for(const HeadshotFiles& downloads, const string& person_id,
                                         face::LocalEngine& engine, Counters& counters) {
  auto it = downloads.find(person_id);
  if (it == downloads.end()) {
    counters.fail(fmt::format("{}: headshot not downloaded", person_id));
    return std::nullopt;
  }
  const HeadshotFile& file = it->second;
  if (file.error || !file.path) {
    counters.fail(fmt::format("{}: {}", person_id, file.error.value_or("download failed")));
    return std::nullopt;
  }
  // Without a separate keep_path both paths are the same, and keep_picture then has nothing to
  // move.
  HeadshotFace out{*file.path, file.keep_path.value_or(*file.path), file.sha256, std::nullopt};
  try {
    out.face = face::embed_best_face(engine, *file.path);
  } catch (const std::exception& e) {
    counters.fail(fmt::format("{}: {}", person_id, error_chain_text(e)));
    return std::nullopt;
  }
  return out;
}

// The downloaded picture takes the place of the kept one only now that a
// reference rests on it; the path to use for the thumbnail.
string keep_picture(const HeadshotFace& shot) {
  if (shot.path == shot.keep_path) return shot.keep_path;
  std::error_code ec;
  // Rename replaces a file already at the target. If it fails, the picture is still at its
  // download path, which is returned so that a thumbnail can be made from it.
  fs::rename(shot.path, shot.keep_path, ec);
  if (!ec) return shot.keep_path;
  log::warn(kTeamSyncTarget, "cloud sync: could not keep the headshot {} as {}: {}",
            lossy_utf8(shot.path), lossy_utf8(shot.keep_path), ec.message());
  return shot.path;
}

// The subject's team_or_group: the team's name, none when it is blank.
optional<string> team_or_group(db::Connection& conn, int64_t subcategory_id) {
  optional<string> name = db::subcategory_team_name(conn, subcategory_id);
  if (name && trim_unicode_white_space(*name).empty()) return std::nullopt;
  return name;
}

// The test matters because SQLite ends the transaction by itself on some errors, and a ROLLBACK
// would then fail. Errors are swallowed so that the caller can rethrow the one that caused the
// rollback.
void roll_back(db::Connection& conn) {
  if (!conn.in_transaction()) return;
  try {
    db::execute(conn, "ROLLBACK");
  } catch (...) {
    // a failed rollback changes nothing worth reporting
  }
}

// Holds the writer from BEGIN to COMMIT. COMMIT is inside the try block, so a failed commit is
// rolled back like a failed body, and the exception still reaches the caller.
template <class Body> void in_transaction(db::DbPool& pool, Body&& body) {
  auto writer = pool.writer();
  db::Connection& conn = writer.conn();
  db::execute(conn, "BEGIN DEFERRED");
  try {
    body(conn);
    db::execute(conn, "COMMIT");
  } catch (...) {
    roll_back(conn);
    throw;
  }
}

} // namespace

// With subjects 1 and 2 in the team and only the cloud id of 1 fetched, the answer is 2. An empty
// fetched_ids makes everyone in the team a candidate, so the caller has to decide whether such a
// list can be believed.
std::vector<int64_t> leaver_candidates(const std::vector<db::CloudPeopleRow>& people,
                                       int64_t subcategory_id,
                                       const std::unordered_set<string>& fetched_ids) {
  std::vector<int64_t> out;
  for (const db::CloudPeopleRow& p : people)
    if (p.subcategory_id == subcategory_id && !fetched_ids.contains(p.cloud_person_id))
      out.push_back(p.subject_id);
  // Sorted first because std::unique only removes neighbours that are equal.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Both steps are extras to an import that is already committed: a failure in either is logged and
// undoes nothing. Returns the number read from the picture, or nothing when none was asked for or
// the reading failed.
optional<string> finish_cloud_subject(AppState& app, int64_t subject_id, const string& picture,
                                      bool read_number) {
  try {
    if (!thumbs::write_subject_thumbnail(*app.db, subject_id, picture))
      log::warn(kTeamSyncTarget, "cloud sync: no thumbnail for subject {} from {}: {}", subject_id,
                lossy_utf8(picture), "not a picture it can decode");
  } catch (const std::exception& e) {
    log::warn(kTeamSyncTarget, "cloud sync: no thumbnail for subject {} from {}: {}", subject_id,
              lossy_utf8(picture), error_chain_text(e));
  }
  if (!read_number) return std::nullopt;
  try {
    const imaging::Rgb8Image image =
        imaging::to_rgb8_over_white(imaging::decode_image_upright(picture));
    return face::read_headshot_number(app.local_engine(), image);
  } catch (const std::exception& e) {
    log::info(kTeamSyncTarget, "cloud sync: no number read from {}: {}", lossy_utf8(picture),
              error_chain_text(e));
    return std::nullopt;
  }
}

TeamSyncRow import_cloud_person(db::DbPool& pool, const db::CloudTeamSyncRow& team,
                                const string& label, const TeamPeoplePlan& plan,
                                const HeadshotFiles& downloads, const DigestFillIns& fill_ins,
                                bool pictures, AppState& app, const IndexProgress& progress) {
  face::LocalEngine* engine = app.local_engine();
  // Without an engine the whole run stops here, before any progress is reported or any row is
  // written.
  if (engine == nullptr) throw CommandError(std::string(kModelsNotLoaded));
  Counters c;
  c.row.subcategory_id = team.subcategory_id;
  c.row.team = label;
  c.row.no_face = plan.no_face;
  c.row.no_picture = plan.no_picture;
  c.row.leaves_held = plan.leaves_held;
  // A working copy that maps a person id to the headshot URL that gave no usable face.
  db::SkipMap skip = team.skip;

  // Counts leavers and the updates that change something: 2 leavers and 10 updates, 3 of them with
  // changes, make 5. Unchanged updates still pass through the loop, for a digest may have to be
  // filled in, but they do not move the progress on.
  uint64_t total = plan.leavers.size();
  for (const CloudPersonUpdate& u : plan.updates)
    if (u.has_change()) ++total;
  uint64_t handled = 0;
  if (total > 0) progress(0, total);

  for (const CloudPersonUpdate& u : plan.updates) {
    progress(handled, total);
    if (u.has_change()) ++handled;
    const CloudRosterPerson& p = u.person;

    if (!u.known) {
      optional<HeadshotFace> shot;
      shot = headshot_face_for(downloads, p.person_id, *engine, c);
      // The failure has already been counted and noted inside headshot_face_for.
      if (!shot) continue;
      if (!shot->face) {
        ++c.row.no_face;
        // No subject is created without a face. The URL is remembered with the id, and an absent
        // one as an empty string.
        skip[p.person_id] = p.headshot_url.value_or("");
        continue;
      }
      int64_t subject_id = 0;
      try {
        in_transaction(pool, [&](db::Connection& conn) {
          const db::CloudSubjectFields fields{
              p.person_id,          p.name,
              team.organization_id, team.category_id,
              team.subcategory_id,  team_or_group(conn, team.subcategory_id),
              p.jersey_number,      p.position};
          // A subject that already carries this cloud id is taken over, so no second one is made
          // for the same person. subject_id lives outside the lambda because the steps after the
          // commit need it.
          if (auto existing = db::subject_by_external_id(conn, team.organization_id, p.person_id)) {
            subject_id = *existing;
            db::cloud_subject_adopt(conn, subject_id, fields);
          } else {
            subject_id = db::cloud_subject_insert(conn, fields);
          }
          // Inserted before the cloud person row, which stores the embedding's id. The reference
          // names keep_path although the file is moved there only after the commit.
          const int64_t embedding_id =
              db::face_embedding_insert(conn, subject_id, shot->face->blob, shot->keep_path,
                                        shot->face->score, engine->model_version());
          db::cloud_person_upsert(conn, {subject_id, team.organization_id, p.person_id, p.name,
                                         p.jersey_number, p.position, p.headshot_url, shot->sha256,
                                         embedding_id});
        });
      } catch (const std::exception& e) {
        c.fail(fmt::format("{}: {}", p.name, error_chain_text(e)));
        continue;
      }
      ++c.row.added;
      skip.erase(p.person_id);
      // Moving the file after the commit means that a rolled-back import leaves the previously
      // kept picture untouched.
      const string picture = keep_picture(*shot);
      // The picture is searched for a number only when the cloud record has none. It is written
      // separately, so a failure here does not cost the person their import.
      if (auto number = finish_cloud_subject(app, subject_id, picture, !p.jersey_number)) {
        try {
          pool.with_writer(
              [&](db::Connection& conn) { db::subject_jersey_fill(conn, subject_id, *number); });
        } catch (const std::exception&) {
          // the subject simply keeps no number
        }
      }
      continue;
    }

    optional<HeadshotFace> new_face;
    if (u.headshot_changed) {
      // A picture that fails or has no face leaves new_face empty, but the other changes are still
      // written. One person can therefore count both as failed and as updated.
      if (auto shot = headshot_face_for(downloads, p.person_id, *engine, c)) {
        if (shot->face) {
          new_face = std::move(shot);
        } else {
          ++c.row.no_face;
          c.note(fmt::format("{}: the new headshot has no usable face, kept the old one", p.name));
          skip[p.person_id] = p.headshot_url.value_or("");
        }
      }
    }
    optional<string> fill_in;
    // A new face brings the digest of its own picture, so the fill-in is used only when the old
    // picture stays.
    if (!new_face)
      if (auto it = fill_ins.find(u.subject_id); it != fill_ins.end()) fill_in = it->second;
    const bool field_change = u.name_change || u.jersey.changed() || u.position.changed();
    bool had_left = false;
    try {
      in_transaction(pool, [&](db::Connection& conn) {
        // Read before any of the writes below, so it tells the state in which this run found the
        // person.
        had_left = db::cloud_person_had_left(conn, u.subject_id);
        if (u.moved)
          db::cloud_subject_move(conn, u.subject_id, team.category_id, team.subcategory_id,
                                 team_or_group(conn, team.subcategory_id));
        if (u.name_change) db::cloud_subject_rename(conn, u.subject_id, *u.name_change);
        if (u.jersey.changed()) db::cloud_subject_set_jersey(conn, u.subject_id, u.jersey.value);
        if (u.position.changed())
          db::cloud_subject_set_position(conn, u.subject_id, u.position.value);
        if (new_face) {
          const int64_t embedding_id = db::face_embedding_insert(
              conn, u.subject_id, new_face->face->blob, new_face->keep_path, new_face->face->score,
              engine->model_version());
          // The old id has to be read before cloud_person_set_headshot puts the new one in its
          // place, or the old embedding could no longer be found through the person.
          if (auto old = db::cloud_person_embedding_id(conn, u.subject_id))
            db::face_embedding_delete(conn, *old, u.subject_id);
          db::cloud_person_set_headshot(conn, u.subject_id, p.headshot_url.value_or(""),
                                        new_face->sha256, embedding_id);
        } else if (fill_in) {
          db::cloud_person_set_sha256(conn, u.subject_id, *fill_in);
        }
        // Filling in a digest alone neither marks the person as synced nor counts as an update.
        if (had_left || u.moved || field_change || new_face)
          db::cloud_person_mark_synced(conn, u.subject_id);
      });
    } catch (const std::exception& e) {
      c.fail(fmt::format("{}: {}", p.name, error_chain_text(e)));
      continue;
    }
    // Each person lands in one of the two counts at most: someone who had left and also has a new
    // name counts as rejoined only.
    if (had_left)
      ++c.row.rejoined;
    else if (u.moved || field_change || new_face)
      ++c.row.updated;
    if (new_face) {
      ++c.row.new_pictures;
      skip.erase(p.person_id);
      // Known people do not have their picture searched for a number, so the result is ignored.
      finish_cloud_subject(app, u.subject_id, keep_picture(*new_face), false);
    }
  }

  for (int64_t subject_id : plan.leavers) {
    progress(handled++, total);
    bool left = false;
    try {
      in_transaction(pool, [&](db::Connection& conn) {
        // The answer decides the rest: when it is false, no leaving mark is written and the person
        // is not counted.
        left = db::cloud_subject_leave(conn, subject_id, team.subcategory_id);
        if (left) db::cloud_person_mark_left(conn, subject_id);
      });
    } catch (const std::exception& e) {
      c.fail(fmt::format("subject {}: {}", subject_id, error_chain_text(e)));
      continue;
    }
    if (left) ++c.row.left;
  }
  // Reports the full total even when some people failed, so that the progress reaches its end.
  if (total > 0) progress(total, total);

  // Only a complete list proves that an absent id is gone from the team. After a partial one,
  // dropping entries would forget people who were merely not fetched.
  if (plan.list_complete)
    std::erase_if(skip, [&](const auto& entry) { return !plan.fetched_ids.contains(entry.first); });

  // Held-back leavers are the one condition recorded as the team's last error. People who failed
  // appear only in the count and notes of the returned row.
  const optional<string> last_error =
      plan.leaves_held ? optional<string>(string(kNoPeopleHeld)) : std::nullopt;
  pool.with_writer([&](db::Connection& conn) {
    db::cloud_team_finish_check(conn, team.subcategory_id, last_error, db::skip_map_json(skip),
                                c.row.changes() > 0, pictures);
  });
  return c.row;
}

} // namespace lumora::cloud
