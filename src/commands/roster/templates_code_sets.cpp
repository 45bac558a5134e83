/*
 * Reads and replaces the ordered lists of code sets that belong to a template or a roster. Both
 * kinds of list are written by replace_list, which gets the name of the owner argument and the
 * pair of statements for the right table. The order of the ids sent by the caller is kept as
 * sort_index. Templates can also be looked up from a set.
 */
#include <cstdint>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/roster/templates_groups.hpp"
#include "db/codes.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora::roster_templates {
namespace {

// One owner's subscription list: its table's statements.
struct AssignmentList {
  // Binds the owner as ?1 and clears the owner's whole list.
  std::string_view delete_sql;
  // Binds owner, set id and position as ?1 to ?3, the order in which replace_list passes them.
  std::string_view insert_sql;
};

constexpr AssignmentList kTemplateList = {
    "DELETE FROM template_code_set_assignments WHERE template_id = ?1",
    "INSERT INTO template_code_set_assignments (template_id, set_id, sort_index) "
    "VALUES (?1, ?2, ?3)"};

constexpr AssignmentList kRosterList = {
    "DELETE FROM roster_code_set_assignments WHERE roster_id = ?1",
    "INSERT INTO roster_code_set_assignments (roster_id, set_id, sort_index) "
    "VALUES (?1, ?2, ?3)"};

json ids_json(const std::vector<std::int64_t>& ids) { return json(ids); }

// The whole list or nothing: an unknown or repeated id rolls back to the previous list.
json replace_list(AppState& app, const Args& args, std::string_view owner_key,
                  const AssignmentList& list) {
  auto owner = args.required<std::int64_t>(owner_key);
  // The complete new list, not a change to the old one. For example, [7, 3] stores set 7 at index
  // 0 and set 3 at index 1, and an empty list leaves the owner with no sets.
  auto set_ids = args.required<std::vector<std::int64_t>>("setIds");
  auto w = args.state(app.db, "pool").writer();
  // The delete has to share a transaction with the inserts, or a failing insert would leave the
  // list empty or half written. It runs first so that an id kept from the old list does not
  // collide with its own old row.
  db::transaction(w.conn(), [&] {
    db::execute(w.conn(), list.delete_sql, {owner});
    for (std::size_t i = 0; i < set_ids.size(); ++i)
      db::execute(w.conn(), list.insert_sql, {owner, set_ids[i], static_cast<std::int64_t>(i)});
  });
  return nullptr;
}

json code_set_assignments_for_template(AppState& app, const Args& args) {
  auto template_id = args.required<std::int64_t>("templateId");
  return ids_json(db::template_code_set_ids(args.state(app.db, "pool"), template_id));
}

json code_set_assignments_for_set(AppState& app, const Args& args) {
  auto set_id = args.required<std::int64_t>("setId");
  return ids_json(db::code_set_template_ids(args.state(app.db, "pool"), set_id));
}

json code_set_assignments_replace_for_template(AppState& app, const Args& args) {
  // The argument name and the statements must belong to the same kind of owner, since replace_list
  // cannot tell a template id from a roster id.
  return replace_list(app, args, "templateId", kTemplateList);
}

json roster_code_set_assignments_for_roster(AppState& app, const Args& args) {
  auto roster_id = args.required<std::int64_t>("rosterId");
  return ids_json(db::roster_code_set_ids(args.state(app.db, "pool"), roster_id));
}

json roster_code_set_assignments_replace_for_roster(AppState& app, const Args& args) {
  return replace_list(app, args, "rosterId", kRosterList);
}

} // namespace

void register_code_set_assignments(CommandTable& table) {
  table.add("code_set_assignments_for_template", code_set_assignments_for_template);
  table.add("code_set_assignments_for_set", code_set_assignments_for_set);
  table.add("code_set_assignments_replace_for_template", code_set_assignments_replace_for_template);
  table.add("roster_code_set_assignments_for_roster", roster_code_set_assignments_for_roster);
  table.add("roster_code_set_assignments_replace_for_roster",
            roster_code_set_assignments_replace_for_roster);
}

} // namespace lumora::roster_templates
