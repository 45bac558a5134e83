/*
 * Runs checks of the linked cloud teams, on request or from a repeating background task.
 * cloud_teams_check takes a process-wide permit and calls sync_cloud_teams, which finds the
 * organization of the signed-in account, chooses the teams and handles them one after another:
 * follow renames, fetch the people, pass them to sync_team_people. sync_cloud_teams does not take
 * the permit itself, so it must run under one already held. A failed people fetch is recorded on
 * its team and the next team follows, while a failure to read the account ends the check.
 */
#include "cloud/team_sync.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "cloud/account.hpp"
#include "cloud/roster.hpp"
#include "cloud/session.hpp"
#include "cloud/team_plan.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/cloud_teams.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"

namespace lumora::cloud {
namespace {

using std::int64_t;
using std::optional;
using std::string;

// The cloud's names of one team, trimmed and decoded.
struct CloudNames {
  string category_id;
  optional<string> category_name;
  optional<string> name;
  optional<string> display_name;
};
using NameMap = std::map<string, CloudNames>;

// A value that is not text gives no name, while a blank one gives an empty string;
// trimmed_nonempty later treats both as absent.
optional<string> map_name(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return decode_html_entities(trim_unicode_white_space(value.get<string>()));
}

// Keyed by the cloud's team id, which is how sync_cloud_teams looks names up. If an id appears
// under two categories, the later one wins.
NameMap name_map(const json& categories) {
  NameMap out;
  for (const json& category : categories) {
    for (const json& team : category["subcategories"]) {
      out[team["subcategory_id"].get<string>()] =
          CloudNames{category["category_id"].get<string>(), map_name(category["name"]),
                     map_name(team["name"]), map_name(team["display_name"])};
    }
  }
  return out;
}

optional<string> trimmed_nonempty(const optional<string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_unicode_white_space(*text);
  if (t.empty()) return std::nullopt;
  return string(t);
}

// Only the two names are filled in, so a renamed team gets its local name by the same rule
// link_teams uses for a new one.
string local_team_name(const optional<string>& name, const optional<string>& display_name) {
  return db::cloud_team_display_name(db::CloudTeamRef{{}, {}, {}, name, display_name});
}
// A display name is kept only when it adds something: for a team named "Blue", " Blue " trims to
// the same text and gives none.
optional<string> local_display_name(const string& team_name, const optional<string>& display) {
  optional<string> d = trimmed_nonempty(display);
  if (d && *d != team_name) return d;
  return std::nullopt;
}
string local_category_name(const optional<string>& name) {
  return trimmed_nonempty(name).value_or("Cloud teams");
}

string team_label(const db::CloudTeamSyncRow& team) {
  if (team.team.cloud_display_name) return *team.team.cloud_display_name;
  if (team.team.cloud_name) return *team.team.cloud_name;
  return "Team";
}

template <class Body> auto in_transaction(db::Connection& conn, Body&& body) {
  return db::transaction(conn, std::forward<Body>(body));
}

// The first free name among the name itself and "name (2)" to "name (50)".
int64_t new_linked_team(db::Connection& conn, int64_t category_id, const string& name,
                        const optional<string>& display_name) {
  for (int n = 1; n <= 50; ++n) {
    const string candidate = n == 1 ? name : fmt::format("{} ({})", name, n);
    if (!db::subcategory_name_taken(conn, category_id, candidate))
      return db::subcategory_insert(conn, category_id, candidate, display_name);
  }
  // This leaves the transaction that link_teams holds around all picked teams, so one name that
  // cannot be placed fails the whole link.
  throw CommandError(fmt::format("no free name for the team \"{}\"", name));
}

// The organization and the local teams of the picked ones, in the picked order.
std::pair<int64_t, std::vector<int64_t>> link_teams(db::Connection& conn, const string& client_id,
                                                    const string& account,
                                                    const std::vector<db::CloudTeamRef>& picked) {
  return in_transaction(conn, [&] {
    const int64_t org = db::cloud_organization_ensure(conn, client_id, account);
    std::vector<int64_t> out;
    for (const db::CloudTeamRef& ref : picked) {
      // A team that is already linked keeps its names and category here; only its id joins the
      // list to check.
      if (auto linked = db::cloud_team_linked_to(conn, org, ref.cloud_subcategory_id)) {
        out.push_back(*linked);
        continue;
      }
      const string category_name = local_category_name(ref.cloud_category_name);
      // The category tied to the cloud's id comes first, so it is found even under a different
      // local name. A category of the same name is next, and a new one is made only when both
      // fail.
      optional<int64_t> category = db::category_of_cloud_category(conn, org, ref.cloud_category_id);
      if (!category) category = db::category_id_by_name(conn, org, category_name);
      if (!category) category = db::category_insert(conn, org, category_name);
      const string name = db::cloud_team_display_name(ref);
      const optional<string> display = local_display_name(name, ref.cloud_display_name);
      // An unlinked local team of the same name is taken over before a new one is made, so a team
      // already set up locally becomes the linked one and no "Blue (2)" appears beside it.
      optional<int64_t> team = db::unlinked_subcategory_by_name(conn, *category, name);
      if (!team) team = new_linked_team(conn, *category, name, display);
      db::cloud_team_link_insert(conn, *team, org, ref);
      out.push_back(*team);
    }
    return std::pair{org, out};
  });
}

// Compares the cloud's names now with the cloud's names at the last check, not with the local
// ones. A team renamed locally therefore keeps its name until the cloud's own name changes.
void follow_renames(db::Connection& conn, const db::CloudTeamSyncRow& team,
                    const CloudNames& names) {
  const db::CloudTeamRef& stored = team.team;
  if (names.name != stored.cloud_name || names.display_name != stored.cloud_display_name) {
    const string name = local_team_name(names.name, names.display_name);
    if (!db::subcategory_name_taken_by_other(conn, team.category_id, name, team.subcategory_id))
      db::subcategory_rename(conn, team.subcategory_id, name,
                             local_display_name(name, names.display_name));
  }
  if (names.category_name != stored.cloud_category_name) {
    const string name = local_category_name(names.category_name);
    if (!db::category_name_taken_by_other(conn, team.organization_id, name, team.category_id))
      db::category_rename(conn, team.category_id, name);
  }
  // Stored even when a rename was passed over because the name was taken, so the next check
  // compares against these names and does not see the same change again.
  db::cloud_team_names_update(conn, team.subcategory_id, names.category_name, names.name,
                              names.display_name);
}

void log_row(const TeamSyncRow& row) {
  // Quiet teams leave no line: a row with only no_face or no_picture counts, or with held leavers,
  // is not logged.
  if (row.changes() == 0 && row.failed == 0) return;
  log::info(kTeamSyncTarget,
            "cloud sync: {}: +{} updated {} pictures {} left {} back {} no-face {} failed {}{}",
            row.team, row.added, row.updated, row.new_pictures, row.left, row.rejoined, row.no_face,
            row.failed,
            row.notes.empty() ? string() : fmt::format(" (first: {})", row.notes.front()));
}

} // namespace

// Callers are served in order of arrival. If ticket 4 is being served and 5 is next, this caller
// takes 5 and sleeps until release moves serving_ to 5.
CheckPermit::Hold CheckPermit::take() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // The hook runs with mutex_ held, so it must not call back into the permit.
  if (ticket != serving_ && wait_hook_) wait_hook_();
  turn_.wait(lock, [&] { return serving_ == ticket; });
  return Hold(this);
}

std::optional<CheckPermit::Hold> CheckPermit::try_take() {
  std::lock_guard lock(mutex_);
  // The numbers are equal only when nobody holds the permit and nobody waits, so this cannot
  // overtake a queued caller.
  if (next_ticket_ != serving_) return std::nullopt;
  ++next_ticket_;
  return Hold(this);
}

void CheckPermit::set_wait_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  wait_hook_ = std::move(hook);
}

void CheckPermit::release() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Each waiter waits for its own ticket, so all must be woken; waking just one could pick a
  // caller whose turn has not come and leave the right one asleep.
  turn_.notify_all();
}

CheckPermit& cloud_check_permit() {
  static CheckPermit permit;
  return permit;
}

std::vector<db::CloudTeamSyncRow> linked_teams_for_sync(db::DbPool& pool, int64_t organization_id) {
  auto writer = pool.writer();
  std::vector<db::CloudTeamSyncRow> rows;
  for (int64_t id : db::linked_team_ids(writer.conn(), organization_id))
    if (auto row = db::cloud_team_for_sync(writer.conn(), id)) rows.push_back(std::move(*row));
  return rows;
}

// A null picked means no filter, while an empty list selects nothing. Teams with sync turned off
// are left out even when picked, and the result follows the order of rows.
std::vector<int64_t> teams_to_check(const std::vector<db::CloudTeamSyncRow>& rows,
                                    const std::vector<int64_t>* picked) {
  std::vector<int64_t> out;
  for (const db::CloudTeamSyncRow& row : rows) {
    if (!row.sync_enabled) continue;
    if (picked && std::find(picked->begin(), picked->end(), row.subcategory_id) == picked->end())
      continue;
    out.push_back(row.subcategory_id);
  }
  return out;
}

TeamSyncSummary sync_cloud_teams(AppState& app, const TeamCheckScope& scope) {
  TeamSyncSummary summary;
  // Not being signed in is reported as a skip and not thrown, so callers get a normal summary.
  if (!cloud_tokens_load()) {
    summary.skipped = string(kNotSignedInSkip);
    return summary;
  }
  if (!app.db) throw CommandError("The database is not open.");
  db::DbPool& pool = *app.db;
  json me;
  try {
    me = fetch_me(pool);
  } catch (const std::exception& e) {
    throw ChainedError("checking the Cloud account", e);
  }
  const string account =
      me["client_name"].is_string() ? me["client_name"].get<string>() : string("Cloud account");
  summary.account_name = account;
  const string client_id = me["client_id"].get<string>();

  std::vector<int64_t> to_check;
  int64_t max_age = 0;
  int64_t organization_id = 0;
  if (scope.kind == TeamCheckScope::Kind::kLink) {
    if (scope.link.empty()) throw CommandError(string(kNoTeamsPicked));
    std::tie(organization_id, to_check) = pool.with_writer(
        [&](db::Connection& conn) { return link_teams(conn, client_id, account, scope.link); });
  } else {
    const optional<int64_t> org = pool.with_writer([&](db::Connection& conn) {
      const optional<int64_t> id = db::organization_id_by_cloud_client(conn, client_id);
      // Runs only for an organization that already exists, so an ordinary check does not create
      // one; linking does that.
      if (id) db::cloud_organization_ensure(conn, client_id, account);
      return id;
    });
    if (!org) {
      summary.skipped = string(kNoLinkedTeams);
      return summary;
    }
    organization_id = *org;
    to_check = teams_to_check(linked_teams_for_sync(pool, organization_id),
                              scope.kind == TeamCheckScope::Kind::kTeams ? &scope.subcategory_ids
                                                                         : nullptr);
    max_age = scope.max_age_s;
  }
  summary.organization_id = organization_id;
  if (to_check.empty()) return summary;
  // Placed after linking, so links just made stay in the database even when this throws. An empty
  // list has already returned and needs no models.
  if (app.local_engine() == nullptr) throw CommandError(string(kModelsNotLoaded));

  NameMap names;
  try {
    names = name_map(fetch_roster_categories(pool));
  } catch (const std::exception& e) {
    // names stays empty after this, so no team is found in it below and the check goes on without
    // renames.
    log::warn(kTeamSyncTarget, "cloud sync: team list unavailable ({}); names unchanged this time",
              error_chain_text(e));
  }

  const std::size_t n = to_check.size();
  for (std::size_t i = 0; i < n; ++i) {
    const int64_t id = to_check[i];
    // Read afresh for each team, since the earlier ones may have taken long enough for this row to
    // change or go away.
    optional<db::CloudTeamSyncRow> team =
        pool.with_writer([&](db::Connection& conn) { return db::cloud_team_for_sync(conn, id); });
    if (!team) continue;
    if (max_age > 0) {
      const optional<int64_t> age = pool.with_writer(
          [&](db::Connection& conn) { return db::seconds_since(conn, team->checked_at); });
      // With a limit of 3600, an age of 3599 is skipped and 3600 is checked. A team whose age is
      // unknown is checked too.
      if (age && *age < max_age) continue;
    }
    if (auto it = names.find(team->team.cloud_subcategory_id); it != names.end()) {
      try {
        pool.with_writer([&](db::Connection& conn) { follow_renames(conn, *team, it->second); });
      } catch (const std::exception& e) {
        log::warn(kTeamSyncTarget, "cloud sync: rename for team {} failed: {}", id,
                  error_chain_text(e));
      }
    }
    // Read again so that the label and the import work with the names follow_renames may just have
    // stored.
    team =
        pool.with_writer([&](db::Connection& conn) { return db::cloud_team_for_sync(conn, id); });
    if (!team) continue;
    const string label = team_label(*team);
    // The position counts the skipped teams as well, so with the second of three passed over, the
    // reported index goes from 1 to 3.
    TeamSyncProgress progress{
        organization_id, id, team->team.cloud_subcategory_id, label, i + 1, n, "checking", 0, 0};
    emit_teams_progress(app, progress);

    json people;
    try {
      people = fetch_headshots(pool, HeadshotQuery{team->team.cloud_subcategory_id, std::nullopt,
                                                   std::nullopt, kTeamPeopleLimit});
    } catch (const std::exception& e) {
      // The error is saved on the team and shown in its row. The people step is not reached, so a
      // failed fetch cannot turn anybody into a leaver.
      const string text = fmt::format("Couldn't check this team in {}: {}", account, e.what());
      pool.with_writer(
          [&](db::Connection& conn) { db::cloud_team_set_last_error(conn, id, text); });
      TeamSyncRow row;
      row.subcategory_id = id;
      row.team = label;
      row.error = text;
      summary.teams.push_back(std::move(row));
      continue;
    }
    // Nothing catches an exception from here inside the loop: it ends the check, and the teams
    // after this one are not reached.
    TeamSyncRow row = sync_team_people(app, *team, people, label, progress);
    log_row(row);
    summary.teams.push_back(std::move(row));
  }
  return summary;
}

TeamSyncSummary cloud_teams_check(AppState& app, TeamCheckScope scope, bool wait) {
  // The permit is held until this function returns. The final null and the summary event are thus
  // sent before another check can start, so they cannot wipe out that check's progress.
  optional<CheckPermit::Hold> hold = wait ? optional<CheckPermit::Hold>(cloud_check_permit().take())
                                          : cloud_check_permit().try_take();
  // Taken by another check: the hourly caller gives up without a word.
  if (!hold) {
    TeamSyncSummary busy;
    busy.skipped = string(kCheckRunning);
    return busy;
  }
  TeamSyncSummary summary;
  try {
    summary = sync_cloud_teams(app, scope);
  } catch (...) {
    // The slot is emptied on failure as on success; otherwise a screen opened later would still
    // show a running check.
    emit_teams_progress(app, std::nullopt);
    throw;
  }
  emit_teams_progress(app, std::nullopt);
  try {
    app.emit(kTeamsSyncedEvent, to_json(summary));
  } catch (...) {
    // a summary that cannot be sent does not fail the check
  }
  return summary;
}

// Nothing notifies this local condition and its predicate is always false, so the wait ends only
// when the time runs out or a stop is requested. True means carry on, false means stop.
bool wait_or_stop(std::chrono::seconds time, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, time, [] { return false; });
  return !stop.stop_requested();
}

void team_sync_pass(AppState& app) {
  if (!app.db) return;
  std::vector<db::CloudOrganization> organizations;
  try {
    organizations = app.db->with_writer(
        [](db::Connection& conn) { return db::cloud_organizations_list(conn); });
  } catch (const std::exception&) {
    return; // the pass is skipped without a word
  }
  // Tokens are loaded only if there is an organization to check, so an installation without linked
  // teams ends its pass here.
  if (organizations.empty() || !cloud_tokens_load()) return;
  try {
    // Does not wait for the permit: if another check is running, the returned summary only says so
    // and is dropped, and the next pass tries again.
    cloud_teams_check(app, TeamCheckScope::all_teams(kHourlyMaxAge), false);
  } catch (const std::exception& e) {
    log::warn(kTeamSyncTarget, "cloud sync (hourly): {}", error_chain_text(e));
  }
}

// Any wait passed in must return false once a stop is requested, as wait_or_stop does, because
// both loops rely on it to end.
void team_sync_task(AppState& app, std::stop_token stop, const TeamSyncWait& wait) {
  for (;;) {
    // Holds the pass back while tagwise_active is set, looking again after each kTagwiseRetry. The
    // flag is read only before a pass, so one already under way is not interrupted.
    while (app.tagwise_active.load())
      if (!wait(kTagwiseRetry, stop)) return;
    // Catches a stop requested before the first pass, when the loop above may not have waited at
    // all.
    if (stop.stop_requested()) return;
    team_sync_pass(app);
    if (!wait(kHourlyPause, stop)) return;
  }
}

} // namespace lumora::cloud
