/*
 * Serves the roster and headshot commands: three listings that hand their arguments to the cloud
 * client and return its answer, and a download that works on a list of records. The download
 * parses the list, refuses an empty one, checks the person ids, and only then copies the records
 * into the client's request type and fetches.
 */
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cloud/headshots.hpp"
#include "cloud/http.hpp"
#include "cloud/roster.hpp"
#include "commands/cloud/answer_chain.hpp"
#include "commands/cloud/galleries.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud_commands {
namespace {

struct HeadshotArg {
  std::string person_id;
  std::string headshot_url;

  // Lists the same two members that from_arg reads, so a member added to one belongs in the other
  // too.
  static constexpr std::array<std::string_view, 2> kFields = {"person_id", "headshot_url"};
  static HeadshotArg from_arg(const json& v) {
    const records::Fields f(v, "HeadshotRequest");
    // Filled by position, so the order must follow the member declarations: both are strings, and
    // a swap would still compile.
    return {f.required<std::string>("person_id"), f.required<std::string>("headshot_url")};
  }
};

json cloud_list_roster_teams(AppState& app, const Args& args) {
  return cloud::fetch_roster_categories(args.state(app.db, "pool"));
}

json cloud_list_people(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  cloud::HeadshotQuery query;
  query.subcategory_id = args.optional<std::string>("subcategoryId");
  query.team_name = args.optional<std::string>("teamName");
  query.search = args.optional<std::string>("search");
  // The three filters may be absent but the limit may not: a call without it fails before anything
  // is fetched.
  query.limit = args.required<std::uint32_t>("limit");
  return cloud::fetch_headshots(pool, query);
}

json cloud_gallery_roster(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  return cloud::fetch_gallery_roster(pool, args.required<std::string>("galleryId"));
}

json cloud_download_headshots(AppState& app, const Args& args) {
  const auto people = records::required_record_list<HeadshotArg>(args, "people");
  if (people.empty()) throw CommandError("No people selected.");
  // The id names the downloaded file: every one is checked before the first fetch.
  for (const HeadshotArg& person : people)
    cloud::cloud_id_check(person.person_id);
  std::vector<cloud::HeadshotRequest> requests;
  requests.reserve(people.size());
  for (const HeadshotArg& person : people)
    requests.push_back({person.person_id, person.headshot_url});
  // Starting from an array makes an empty result answer [] and not null.
  json out = json::array();
  for (const cloud::HeadshotDownload& row : cloud::download_headshots(app, requests))
    out.push_back(cloud::headshot_download_json(row));
  return out;
}

} // namespace

void add_people_commands(CommandTable& table) {
  table.add("cloud_list_roster_teams", answering_chain(cloud_list_roster_teams));
  table.add("cloud_list_people", answering_chain(cloud_list_people));
  table.add("cloud_gallery_roster", answering_chain(cloud_gallery_roster));
  table.add("cloud_download_headshots", answering_chain(cloud_download_headshots));
}

} // namespace lumora::cloud_commands
