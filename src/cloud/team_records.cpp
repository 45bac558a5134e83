/*
 * Builds the scopes of a check, turns its records into JSON and holds the latest progress for the
 * whole process. Progress lives in one optional value behind one mutex: emit_teams_progress
 * replaces it and then sends it, while latest_team_progress hands out a copy. An empty value means
 * there is no progress to show and is sent as null.
 */
#include "cloud/team_records.hpp"

#include <mutex>

#include "core/text.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud {
namespace {

std::mutex& slot_lock() {
  static std::mutex lock;
  return lock;
}
std::optional<TeamSyncProgress>& slot() {
  static std::optional<TeamSyncProgress> value;
  return value;
}

// Missing text becomes null, not an empty string, so the receiver can tell the two apart.
json optional_text(const std::optional<std::string>& text) {
  return text ? json(lossy_utf8(*text)) : json(nullptr);
}

} // namespace

TeamCheckScope TeamCheckScope::all_teams(std::int64_t max_age_s) {
  return TeamCheckScope{Kind::kAllTeams, max_age_s, {}, {}};
}
TeamCheckScope TeamCheckScope::teams(std::vector<std::int64_t> ids, std::int64_t max_age_s) {
  return TeamCheckScope{Kind::kTeams, max_age_s, std::move(ids), {}};
}
// The age limit is 0, so picked teams are checked however recent their last check was.
TeamCheckScope TeamCheckScope::link_teams(std::vector<db::CloudTeamRef> teams) {
  return TeamCheckScope{Kind::kLink, 0, {}, std::move(teams)};
}

json to_json(const TeamSyncRow& r) {
  json notes = json::array();
  for (const std::string& note : r.notes)
    notes.push_back(lossy_utf8(note));
  json j = json::object();
  j["subcategory_id"] = r.subcategory_id;
  j["team"] = lossy_utf8(r.team);
  j["added"] = r.added;
  j["updated"] = r.updated;
  j["new_pictures"] = r.new_pictures;
  j["left"] = r.left;
  j["rejoined"] = r.rejoined;
  j["no_face"] = r.no_face;
  j["no_picture"] = r.no_picture;
  j["failed"] = r.failed;
  j["leaves_held"] = r.leaves_held;
  j["error"] = optional_text(r.error);
  j["notes"] = std::move(notes);
  return j;
}

json to_json(const TeamSyncSummary& s) {
  json teams = json::array();
  for (const TeamSyncRow& row : s.teams)
    teams.push_back(to_json(row));
  json j = json::object();
  j["account_name"] = optional_text(s.account_name);
  j["organization_id"] = s.organization_id ? json(*s.organization_id) : json(nullptr);
  j["teams"] = std::move(teams);
  j["skipped"] = optional_text(s.skipped);
  return j;
}

json to_json(const TeamSyncProgress& p) {
  json j = json::object();
  j["organization_id"] = p.organization_id;
  j["subcategory_id"] = p.subcategory_id;
  j["cloud_subcategory_id"] = lossy_utf8(p.cloud_subcategory_id);
  j["team"] = lossy_utf8(p.team);
  j["index"] = p.index;
  j["total"] = p.total;
  j["stage"] = p.stage;
  j["done"] = p.done;
  j["count"] = p.count;
  return j;
}

void emit_teams_progress(AppState& app, std::optional<TeamSyncProgress> progress) {
  {
    // The slot is filled before the event goes out, so a screen that asks on receiving it does not
    // find older progress. The lock ends before emit because the mutex is not recursive: a
    // listener calling latest_team_progress on this thread would otherwise block.
    std::lock_guard lock(slot_lock());
    slot() = progress;
  }
  app.emit(kTeamsProgressEvent, progress ? to_json(*progress) : json(nullptr));
}

std::optional<TeamSyncProgress> latest_team_progress() {
  std::lock_guard lock(slot_lock());
  return slot();
}

} // namespace lumora::cloud
