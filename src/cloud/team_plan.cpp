/*
 * Compares the people the cloud sent for one team with the rows stored locally, then carries that
 * comparison through to the import. sync_team_people reads the organization's people, has them
 * planned, downloads the headshots that are due and passes plan and files to import_cloud_person.
 * The plan is not final until the downloads are hashed: on a refresh, a picture whose address is
 * unchanged can still turn out to be new. Downloading and hashing run between the short writer
 * calls, not inside them.
 */
#include "cloud/team_plan.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "cloud/headshots.hpp"
#include "core/error.hpp"
#include "core/sha256.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud {
namespace {

using std::int64_t;
using std::optional;
using std::string;

// A stored "7" against no cloud value gives kCleared, "8" against "7" gives kNew holding "8", and
// two empty values give kUnchanged.
FieldChange field_change(const optional<string>& cloud, const optional<string>& stored) {
  if (cloud == stored) return {};
  if (!cloud) return {FieldChange::Kind::kCleared, std::nullopt};
  return {FieldChange::Kind::kNew, cloud};
}

using PeopleById = std::unordered_map<string, const db::CloudPeopleRow*>;

// The map points into the vector passed in, so that vector must outlive it and must not grow
// meanwhile.
PeopleById by_person_id(const std::vector<db::CloudPeopleRow>& people) {
  PeopleById out;
  for (const db::CloudPeopleRow& p : people)
    out[p.cloud_person_id] = &p; // a later row replaces an earlier one
  return out;
}

} // namespace

// The people rows cover the whole organization, not just this team. That is how someone stored on
// another team is recognised as moved instead of being planned as new.
TeamPeoplePlan plan_team_people(const json& fetched, const std::vector<db::CloudPeopleRow>& people,
                                const db::CloudTeamSyncRow& team) {
  // Counts raw records, before unreadable and repeated ones are dropped, because the limit applies
  // to what the cloud sent: 2000 records with 5 repeats must still count as a full list.
  const std::size_t returned = fetched.is_array() ? fetched.size() : 0;
  const PeopleById known = by_person_id(people);
  TeamPeoplePlan plan;
  for (const json& record : fetched.is_array() ? fetched : json::array()) {
    optional<CloudRosterPerson> person = normalise_cloud_person(record);
    if (!person) continue;
    // The first record of a person wins. The id is noted before any picture test, so a person
    // without a usable headshot still counts as present and does not become a leaver.
    if (!plan.fetched_ids.insert(person->person_id).second) continue;
    const auto skipped = team.skip.find(person->person_id);
    if (auto it = known.find(person->person_id); it != known.end()) {
      const db::CloudPeopleRow& stored = *it->second;
      CloudPersonUpdate u;
      u.person = *person;
      u.known = true;
      u.subject_id = stored.subject_id;
      if (person->name != stored.cloud_name) u.name_change = person->name;
      u.jersey = field_change(person->jersey_number, stored.cloud_jersey);
      u.position = field_change(person->position, stored.cloud_position);
      u.moved = stored.subcategory_id != team.subcategory_id;
      // A headshot missing from the cloud record is not a change. An address listed in the team's
      // skip map for this person is not one either, so the same picture is not tried again until
      // its address differs.
      if (person->headshot_url && person->headshot_url != stored.cloud_headshot_url)
        u.headshot_changed = skipped == team.skip.end() || skipped->second != *person->headshot_url;
      plan.updates.push_back(std::move(u));
    } else if (!person->headshot_url) {
      ++plan.no_picture;
    } else if (skipped != team.skip.end() && skipped->second == *person->headshot_url) {
      ++plan.no_face;
    } else {
      CloudPersonUpdate u;
      u.person = *person;
      plan.updates.push_back(std::move(u));
    }
  }
  std::vector<int64_t> candidates =
      leaver_candidates(people, team.subcategory_id, plan.fetched_ids);
  // Between 1 and 1999 records the list is taken as whole. With none, or with 2000 or more, an
  // absent person may merely be missing from the answer, so leavers are not applied; leaves_held
  // is set only if there were candidates.
  plan.list_complete = returned >= 1 && returned < kTeamPeopleLimit;
  if (plan.list_complete)
    plan.leavers = std::move(candidates);
  else
    plan.leaves_held = !candidates.empty();
  return plan;
}

std::vector<std::size_t> headshots_to_fetch(const TeamPeoplePlan& plan, bool refresh_due) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < plan.updates.size(); ++i) {
    const CloudPersonUpdate& u = plan.updates[i];
    // A due refresh adds known people whose address is unchanged, because only the bytes can show
    // whether their picture was replaced.
    if (u.person.headshot_url && (!u.known || u.headshot_changed || refresh_due)) out.push_back(i);
  }
  return out;
}

string file_sha256(const string& path) {
  std::ifstream in(path, std::ios::binary);
  string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), {});
  // A file that cannot be opened fails the stream without reaching its end and throws here. An
  // empty file passes and gets the digest of zero bytes.
  if (!in && !in.eof()) {
    const std::error_code ec(errno, std::generic_category());
    throw ChainedError(fmt::format("reading {}", path), std::system_error(ec, ec.message()));
  }
  try {
    return sha256_hex(bytes);
  } catch (const std::exception& e) {
    throw ChainedError(fmt::format("reading {}", path), std::runtime_error(e.what()));
  }
}

TeamSyncRow sync_team_people(AppState& app, const db::CloudTeamSyncRow& team, const json& fetched,
                             const string& label, const TeamSyncProgress& progress) {
  db::DbPool& pool = *app.db;
  const std::vector<db::CloudPeopleRow> people = pool.with_writer([&](db::Connection& conn) {
    db::Statement stmt = conn.prepare(db::cloud_people_rows_sql());
    stmt.bind({team.organization_id});
    return db::cloud_people_rows_collect(stmt);
  });
  TeamPeoplePlan plan = plan_team_people(fetched, people, team);

  const optional<int64_t> picture_age = pool.with_writer(
      [&](db::Connection& conn) { return db::seconds_since(conn, team.pictures_checked_at); });
  // An age of 604'799 seconds is not due, 604'800 is, and a stored time whose age cannot be
  // computed counts as due. With no stored time at all there is no refresh, yet pictures below is
  // still true.
  const bool refresh_due =
      team.pictures_checked_at && (!picture_age || *picture_age >= kPictureRefreshAge);
  const bool pictures = refresh_due || !team.pictures_checked_at;

  const auto report = [&](std::string_view stage, std::uint64_t done, std::uint64_t count) {
    TeamSyncProgress p = progress;
    p.stage = string(stage);
    p.done = done;
    p.count = count;
    emit_teams_progress(app, p);
  };

  HeadshotFiles downloads;
  const std::vector<std::size_t> due = headshots_to_fetch(plan, refresh_due);
  for (std::size_t k = 0; k < due.size(); ++k) {
    report("downloading", k, due.size());
    const CloudRosterPerson& person = plan.updates[due[k]].person;
    HeadshotFile result;
    // A failure is kept as this person's error, so the remaining downloads go on.
    try {
      const std::vector<HeadshotDownload> rows =
          download_headshots(app, {{person.person_id, *person.headshot_url, true, true}});
      if (rows.empty()) {
        result.error = "download failed";
      } else if (!rows.back().file_path) {
        result.error = rows.back().error.value_or("download failed");
      } else {
        const string& path = *rows.back().file_path;
        try {
          // Hashing comes before path is set, so a file that cannot be read leaves an entry with
          // an error and no path.
          result.sha256 = file_sha256(path);
          result.path = path;
          result.keep_path = headshot_kept_path(path);
        } catch (const std::exception& e) {
          result.error = error_chain_text(e);
        }
      }
    } catch (const std::exception& e) {
      result.error = error_chain_text(e);
    }
    downloads[person.person_id] = std::move(result);
  }
  if (!due.empty()) report("downloading", due.size(), due.size());

  DigestFillIns fill_ins;
  if (refresh_due) {
    const PeopleById known = by_person_id(people);
    for (CloudPersonUpdate& u : plan.updates) {
      // New people and those with a new address are already planned with their picture; the digest
      // matters only for the rest.
      if (!u.known || u.headshot_changed) continue;
      auto file = downloads.find(u.person.person_id);
      if (file == downloads.end() || !file->second.path) continue;
      auto stored = known.find(u.person.person_id);
      if (stored == known.end()) continue;
      // Without a stored digest there is nothing to compare, so the new one is handed over as a
      // fill-in and the picture is not called changed.
      if (!stored->second->headshot_sha256)
        fill_ins[u.subject_id] = file->second.sha256;
      else if (*stored->second->headshot_sha256 != file->second.sha256)
        u.headshot_changed = true;
    }
  }

  TeamSyncRow row = import_cloud_person(
      pool, team, label, plan, downloads, fill_ins, pictures, app,
      [&](std::uint64_t done, std::uint64_t count) { report("indexing", done, count); });
  // Pictures the import did not take stay out of the cache.
  for (const auto& [id, file] : downloads) {
    // Equal paths mean the file already lies where it is kept, so removing it would delete the
    // kept picture.
    if (!file.path || file.path == file.keep_path) continue;
    std::error_code ec;
    std::filesystem::remove(*file.path, ec);
  }
  return row;
}

} // namespace lumora::cloud
