#include <string>
#include <vector>

#include "commands/field_sync/exports.hpp"
#include "core/args.hpp"
#include "core/text.hpp"
#include "db/codes.hpp"
#include "db/folder_bindings.hpp"
#include "db/query.hpp"
#include "db/rosters.hpp"
#include "db/settings.hpp"

namespace lumora::field_sync {
namespace {

using sorted = nlohmann::json;

// A member of an object holding at least one member; null otherwise.
sorted* member_of_filled(sorted& value, const std::string& name) {
  if (!value.is_object() || value.empty()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Moved out of the cache, which is parsed afresh for this call: the rows are
// most of the export, and each roster's entry is taken once.
sorted take_list_member(sorted* entry, const char* name) {
  if (entry == nullptr || !entry->is_object()) return sorted::array();
  auto it = entry->find(name);
  return it == entry->end() ? sorted::array() : std::move(*it);
}

sorted optional_text(const std::optional<std::string>& v) {
  return v ? sorted(*v) : sorted(nullptr);
}

sorted team_setting(const db::RosterTeamSetting& t) {
  return sorted{{"id", t.id},         {"roster_id", t.roster_id}, {"team_name", t.team_name},
                {"prefix", t.prefix}, {"suffix", t.suffix},       {"sort_index", t.sort_index}};
}

std::string cell(const db::Row& r, int index) {
  return r.get<std::optional<std::string>>(index).value_or("");
}

} // namespace

nlohmann::json export_field_rosters(db::DbPool& pool) {
  sorted cache = db::settings_json_or(pool, "field_roster_cache", sorted::object());
  sorted no_rosters = sorted::object();
  sorted* cached_member = member_of_filled(cache, "rosters");
  sorted& cached_rosters = cached_member ? *cached_member : no_rosters;

  const auto bindings = db::folder_roster_bindings_list(pool);
  const auto rosters = db::load_rosters(pool);

  sorted roster_list = sorted::array();
  for (const db::Roster& r : rosters) {
    sorted teams = sorted::array();
    // Too deep to print on this worker's stack counts as not JSON.
    if (json_nesting_depth(r.teams_json, kMaxArgsDepth + 1) <= kMaxArgsDepth) {
      sorted parsed = sorted::parse(r.teams_json, nullptr, /*allow_exceptions=*/false);
      if (!parsed.is_discarded()) teams = std::move(parsed);
    }

    sorted team_settings = sorted::array();
    for (const auto& t : db::load_roster_team_settings(pool, r.id))
      team_settings.push_back(team_setting(t));

    sorted folders = sorted::array();
    for (const auto& b : bindings)
      // Folder names come from the disk: one odd byte must not fail the export.
      if (b.roster_id == r.id) folders.push_back(lossy_utf8(b.folder_path));

    sorted* entry = member_of_filled(cached_rosters, std::to_string(r.id));
    roster_list.push_back(sorted{{"roster_id", r.id},
                                 {"name", r.name},
                                 {"league", optional_text(r.league)},
                                 {"teams", std::move(teams)},
                                 {"team_settings", std::move(team_settings)},
                                 {"bound_folders", std::move(folders)},
                                 {"row_count", r.row_count},
                                 {"updated_at", r.updated_at},
                                 {"archived_at", optional_text(r.archived_at)},
                                 {"materialized", entry != nullptr},
                                 {"column_info", take_list_member(entry, "column_info")},
                                 {"rows", take_list_member(entry, "rows")}});
  }

  sorted code_sets = sorted::array();
  sorted code_set_rows = sorted::array();
  pool.with_reader([&](db::Connection& c) {
    auto sets = c.prepare("SELECT id, name, column_count, description, sort_index "
                          "FROM roster_code_sets ORDER BY sort_index, id");
    while (sets.step()) {
      const db::Row r = sets.row();
      code_sets.push_back(
          sorted{{"set_id", r.get<std::int64_t>(0)},
                 {"name", r.get<std::string>(1)},
                 {"column_count", r.get<std::int64_t>(2)},
                 {"description", optional_text(r.get<std::optional<std::string>>(3))},
                 {"sort_index", r.get<std::int64_t>(4)}});
    }
    auto rows = c.prepare("SELECT set_id, code, col_b, col_c, col_d, col_e, col_f, sort_index "
                          "FROM roster_code_set_rows ORDER BY set_id, sort_index, id");
    while (rows.step()) {
      const db::Row r = rows.row();
      code_set_rows.push_back(sorted{
          {"set_id", r.get<std::int64_t>(0)},
          {"code", r.get<std::string>(1)},
          {"cells", sorted::array({cell(r, 2), cell(r, 3), cell(r, 4), cell(r, 5), cell(r, 6)})},
          {"sort_index", r.get<std::int64_t>(7)}});
    }
  });

  sorted* generated = member_of_filled(cache, "generated_at");
  return sorted{{"v", 1},
                {"cache_generated_at", generated ? *generated : sorted(nullptr)},
                {"rosters", std::move(roster_list)},
                {"code_sets", std::move(code_sets)},
                {"code_set_rows", std::move(code_set_rows)}};
}

} // namespace lumora::field_sync
