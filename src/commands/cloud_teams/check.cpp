/*
 * Runs a team check on request in two forms: over teams already linked locally, and over Cloud
 * teams picked for linking. Both build a TeamCheckScope, run cloud_teams_check with it and return
 * the outcome as JSON. They differ in the scope and in the validation ahead of it. The
 * registration at the end joins these commands with the listing ones.
 */
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cloud/team_sync.hpp"
#include "commands/cloud_teams/cloud_teams.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/cloud_teams.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud_teams_commands {
namespace {

constexpr std::size_t kMaxTeamIdLength = 64;

struct TeamRefArg : db::CloudTeamRef {
  static constexpr std::array<std::string_view, 5> kFields = {
      "cloud_category_id", "cloud_category_name", "cloud_subcategory_id", "cloud_name",
      "cloud_display_name"};
  static TeamRefArg from_arg(const json& v) {
    const records::Fields f(v, "CloudTeamRef");
    TeamRefArg in;
    in.cloud_category_id = f.required<std::string>("cloud_category_id");
    in.cloud_category_name = f.optional<std::string>("cloud_category_name");
    in.cloud_subcategory_id = f.required<std::string>("cloud_subcategory_id");
    in.cloud_name = f.optional<std::string>("cloud_name");
    in.cloud_display_name = f.optional<std::string>("cloud_display_name");
    return in;
  }
};

// Letters, digits and "-", as any cloud id, and no longer than the link's column holds.
bool team_id_valid(std::string_view id) {
  // A 64-byte id passes and a 65-byte one does not. Bytes and characters agree for an accepted id,
  // since only ASCII gets through the loop.
  if (id.empty() || id.size() > kMaxTeamIdLength) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

json cloud_teams_sync(AppState& app, const Args& args) {
  const auto ids = args.optional<std::vector<std::int64_t>>("subcategoryIds");
  const auto minutes = args.optional<std::uint32_t>("maxAgeMinutes");
  // The argument is in minutes and the scope takes seconds, so 5 becomes 300. Widening to 64 bits
  // before the multiplication keeps a large value from wrapping. A sent 0 is a value of its own
  // and gives an age of 0, not the default.
  const std::int64_t max_age =
      minutes ? std::int64_t{*minutes} * 60 : std::int64_t{cloud::kHourlyMaxAge};
  // An empty list is still a list: it goes to teams() and does not widen to all teams.
  cloud::TeamCheckScope scope =
      ids ? cloud::TeamCheckScope::teams(*ids, max_age) : cloud::TeamCheckScope::all_teams(max_age);
  return cloud::to_json(cloud::cloud_teams_check(app, std::move(scope), true));
}

json cloud_teams_index(AppState& app, const Args& args) {
  const auto picked = records::required_record_list<TeamRefArg>(args, "teams");
  if (picked.empty()) throw CommandError(std::string(cloud::kNoTeamsPicked));
  // The whole list is looked at before the check starts, so one bad id rejects the request with
  // nothing done.
  for (const TeamRefArg& team : picked)
    if (!team_id_valid(team.cloud_category_id) || !team_id_valid(team.cloud_subcategory_id))
      throw CommandError("Invalid team id");
  // Copies only the CloudTeamRef base of each element. Nothing is lost, because TeamRefArg adds
  // static members only.
  std::vector<db::CloudTeamRef> refs(picked.begin(), picked.end());
  return cloud::to_json(
      cloud::cloud_teams_check(app, cloud::TeamCheckScope::link_teams(std::move(refs)), true));
}

} // namespace

void add_check_commands(CommandTable& table) {
  table.add("cloud_teams_sync", cloud_teams_sync);
  table.add("cloud_teams_index", cloud_teams_index);
}

} // namespace lumora::cloud_teams_commands

namespace lumora {

void register_cloud_teams(CommandTable& table) {
  cloud_teams_commands::add_listing_commands(table);
  cloud_teams_commands::add_check_commands(table);
}

} // namespace lumora
