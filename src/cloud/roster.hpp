#pragma once
// The cloud account's teams and their people: the two reads, the records that
// carry them, and how a cloud person becomes one the headshot import can use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::cloud {

// Records answered as JSON with every declared key, absent values as null:
// CloudRosterCategory {category_id, name, subcategories: [CloudRosterSubcategory
// {subcategory_id, name, display_name}]} and CloudPerson {person_id, name,
// jersey_number, position, team_name, headshot_url, is_indexed}.
json roster_categories_from_text(std::string_view text); // "Couldn't parse the team list: {}"
json cloud_people_from_text(std::string_view text);      // "Couldn't parse the roster: {}"

json fetch_roster_categories(db::DbPool& pool);

struct HeadshotQuery {
  std::optional<std::string> subcategory_id;
  std::optional<std::string> team_name;
  std::optional<std::string> search;
  std::uint32_t limit = 0;
};
// "/api/headshots?limit=…", the id checked (CommandError "Invalid gallery id").
std::string headshots_path(const HeadshotQuery& query);
json fetch_headshots(db::DbPool& pool, const HeadshotQuery& query);
// The people of one gallery, the id checked first ("Invalid gallery id").
json fetch_gallery_roster(db::DbPool& pool, std::string_view gallery_id);

std::string decode_html_entities(std::string_view text);
std::optional<std::string> clean_cloud_text(const std::optional<std::string>& text);

struct CloudRosterPerson {
  std::string person_id;
  std::string name;
  std::optional<std::string> jersey_number;
  std::optional<std::string> position;
  std::optional<std::string> headshot_url;
  bool operator==(const CloudRosterPerson&) const = default;
};
// person: a CloudPerson record as read above. Nothing when it is unusable.
std::optional<CloudRosterPerson> normalise_cloud_person(const json& person);

} // namespace lumora::cloud
