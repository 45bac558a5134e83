/*
 * Serves the page's category and subcategory commands, along with the subject lists and counts
 * that depend on them. A handler first turns its JSON arguments into typed values, then borrows a
 * reader of the pool or takes the writer, and answers with JSON. Creates and updates answer with
 * the row read back over the same writer connection, so the page sees what was stored, not what it
 * sent. Deletes answer null, and subcategory_apply_team answers with a row count. The handlers
 * share nothing but the pool and are reached by the names that register_categories adds to the
 * table.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/people/people.hpp"
#include "commands/references.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/people.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora::people {
namespace {

// The payload of categories_create. A description left out stays an empty optional, which is
// distinct from an empty string.
struct NewCategory {
  std::int64_t organization_id = 0;
  std::string name;
  std::optional<std::string> description;

  // The same keys that from_arg reads. A field added to one has to be added to the other.
  static constexpr std::array<std::string_view, 3> kFields = {"organization_id", "name",
                                                              "description"};
  // The braces fill the struct by position, so the reads must follow the order of the member
  // declarations. They are evaluated left to right, so organization_id is read before name.
  static NewCategory from_arg(const json& v) {
    records::Fields f(v, "NewCategory");
    return {f.required<std::int64_t>("organization_id"), f.required<std::string>("name"),
            f.optional<std::string>("description")};
  }
};

// Has no organization_id, so an update cannot move a category to another organization.
struct UpdateCategory {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;

  static constexpr std::array<std::string_view, 3> kFields = {"id", "name", "description"};
  // Positional as in NewCategory: id, name, description.
  static UpdateCategory from_arg(const json& v) {
    records::Fields f(v, "UpdateCategory");
    return {f.required<std::int64_t>("id"), f.required<std::string>("name"),
            f.optional<std::string>("description")};
  }
};

// The payload of subcategories_create. Only the parent category and the name are required.
struct NewSubcategory {
  std::int64_t category_id = 0;
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> team_name;
  std::optional<std::string> reference_base;

  static constexpr std::array<std::string_view, 6> kFields = {
      "category_id", "name", "display_name", "description", "team_name", "reference_base"};
  // The last four values have the same type, so two of them swapped would still compile and would
  // end up in each other's columns.
  static NewSubcategory from_arg(const json& v) {
    records::Fields f(v, "NewSubcategory");
    return {f.required<std::int64_t>("category_id"), f.required<std::string>("name"),
            f.optional<std::string>("display_name"), f.optional<std::string>("description"),
            f.optional<std::string>("team_name"),    f.optional<std::string>("reference_base")};
  }
};

// Has no category_id, so a subcategory stays under the category it was created in. The other
// editable columns are all here, because the update writes every one of them.
struct UpdateSubcategory {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> team_name;
  std::optional<std::string> reference_base;

  static constexpr std::array<std::string_view, 6> kFields = {
      "id", "name", "display_name", "description", "team_name", "reference_base"};
  // Same positional rule as above. Here the id comes first, where NewSubcategory has the
  // category_id.
  static UpdateSubcategory from_arg(const json& v) {
    records::Fields f(v, "UpdateSubcategory");
    return {f.required<std::int64_t>("id"),          f.required<std::string>("name"),
            f.optional<std::string>("display_name"), f.optional<std::string>("description"),
            f.optional<std::string>("team_name"),    f.optional<std::string>("reference_base")};
  }
};

// Loads the row just written and makes a missing one a command error. The word in after only
// completes the message, as in "category 7 not found after update". For an update this is what
// reports an unknown id, since an UPDATE that matches no row is no error in SQLite.
json read_back_category(db::Connection& conn, std::int64_t id, std::string_view after) {
  auto row = db::category_by_id(conn, id);
  if (!row) throw CommandError(fmt::format("category {} not found after {}", id, after));
  return to_json(*row);
}

// The subcategory counterpart, with the same use of after and the same role for unknown ids.
json read_back_subcategory(db::Connection& conn, std::int64_t id, std::string_view after) {
  auto row = db::subcategory_by_id(conn, id);
  if (!row) throw CommandError(fmt::format("subcategory {} not found after {}", id, after));
  return to_json(*row);
}

// The rows are collected inside the reader callback and turned into JSON once with_reader has
// returned, so the reader is not held during the conversion.
json categories_list(AppState& app, const Args& args) {
  auto organization_id = args.required<std::int64_t>("organizationId");
  return list_json(args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::category_rows_collect(c, organization_id);
  }));
}

json categories_create(AppState& app, const Args& args) {
  // Parsed before the writer is taken, so a malformed payload does not hold up other writes.
  auto p = records::required_record<NewCategory>(args, "payload");
  auto w = args.state(app.db, "pool").writer();
  // Checked on the writer that does the insert, so no other write through the pool can come
  // between the check and the INSERT.
  require_organization(w.conn(), p.organization_id);
  db::execute(w.conn(),
              "INSERT INTO categories (organization_id, name, description) VALUES (?1, ?2, ?3)",
              {p.organization_id, p.name, p.description});
  // last_insert_rowid belongs to the connection and changes with its next insert, so it is read
  // while the writer is still held and before anything else is inserted.
  return read_back_category(w.conn(), w->last_insert_rowid(), "insert");
}

json categories_update(AppState& app, const Args& args) {
  auto p = records::required_record<UpdateCategory>(args, "payload");
  auto w = args.state(app.db, "pool").writer();
  // Both columns are written each time: a payload without a description replaces the stored one
  // rather than keeping it.
  db::execute(w.conn(),
              "UPDATE categories SET name = ?1, description = ?2, updated_at = CURRENT_TIMESTAMP "
              "WHERE id = ?3",
              {p.name, p.description, p.id});
  return read_back_category(w.conn(), p.id, "update");
}

// The affected row count is not looked at, so an id that names no category is answered with null
// too.
json categories_delete(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), "DELETE FROM categories WHERE id = ?1", {id});
  return nullptr;
}

json subcategories_list(AppState& app, const Args& args) {
  auto category_id = args.required<std::int64_t>("categoryId");
  // One collector serves both subcategory lists, and the scope tells it whether the number is a
  // category id or an organization id. Both are plain 64-bit integers, so the compiler would not
  // notice a mismatched pair.
  return list_json(args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::subcategory_rows_collect(c, db::SubcategoryScope::Category, category_id);
  }));
}

json subcategories_list_by_org(AppState& app, const Args& args) {
  auto organization_id = args.required<std::int64_t>("organizationId");
  return list_json(args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::subcategory_rows_collect(c, db::SubcategoryScope::Organization, organization_id);
  }));
}

json subcategories_create(AppState& app, const Args& args) {
  auto p = records::required_record<NewSubcategory>(args, "payload");
  auto w = args.state(app.db, "pool").writer();
  // The parent category is checked under the same writer lock as the insert that refers to it.
  require_category(w.conn(), p.category_id);
  db::execute(
      w.conn(),
      "INSERT INTO subcategories (category_id, name, display_name, description, "
      "team_name, reference_base) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {p.category_id, p.name, p.display_name, p.description, p.team_name, p.reference_base});
  return read_back_subcategory(w.conn(), w->last_insert_rowid(), "insert");
}

json subcategories_update(AppState& app, const Args& args) {
  auto p = records::required_record<UpdateSubcategory>(args, "payload");
  auto w = args.state(app.db, "pool").writer();
  // The id is bound last, as ?6, after the five columns. Optional fields missing from the payload
  // overwrite what was stored.
  db::execute(w.conn(),
              "UPDATE subcategories SET name = ?1, display_name = ?2, description = ?3, "
              "team_name = ?4, reference_base = ?5, updated_at = CURRENT_TIMESTAMP WHERE id = ?6",
              {p.name, p.display_name, p.description, p.team_name, p.reference_base, p.id});
  return read_back_subcategory(w.conn(), p.id, "update");
}

json subcategories_delete(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), "DELETE FROM subcategories WHERE id = ?1", {id});
  return nullptr;
}

// Hands a subcategory's team name on to its subjects without touching a team chosen separately.
// With teamName "Lions" and oldTeamName "Tigers", subjects whose team is NULL, blank or "Tigers"
// become "Lions", while one in "Bears" stays there. The answer is the number of subjects changed.
json subcategory_apply_team(AppState& app, const Args& args) {
  auto subcategory_id = args.required<std::int64_t>("subcategoryId");
  auto team_name = args.required<std::string>("teamName");
  // A missing old name becomes the empty string. That matches only empty teams, which the blank
  // test in the statement lets through anyway.
  auto old_team_name = args.optional<std::string>("oldTeamName").value_or("");
  std::string team(trim_unicode_white_space(team_name));
  std::string old_team(trim_unicode_white_space(old_team_name));
  auto w = args.state(app.db, "pool").writer();
  // The closing IS NOT ?1 leaves out subjects that already have the new team, so their updated_at
  // stays and they are not counted. IS NOT also treats NULL as a value: with <> the comparison
  // would yield NULL and subjects without a team would be passed over.
  db::execute(w.conn(),
              "UPDATE subjects SET team_or_group = ?1, updated_at = CURRENT_TIMESTAMP WHERE "
              "subcategory_id = ?2 AND (team_or_group IS NULL OR TRIM(team_or_group) = '' OR "
              "team_or_group = ?3) AND team_or_group IS NOT ?1",
              {team, subcategory_id, old_team});
  // Counts the rows of the latest statement on this connection, so no other write may be put
  // between the UPDATE and this line.
  return w->changes();
}

json subjects_list_by_category(AppState& app, const Args& args) {
  auto category_id = args.required<std::int64_t>("categoryId");
  return list_json(args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::subjects_by_category(c, category_id);
  }));
}

json subjects_list_by_subcategory(AppState& app, const Args& args) {
  auto subcategory_id = args.required<std::int64_t>("subcategoryId");
  return list_json(args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::subjects_by_subcategory(c, subcategory_id);
  }));
}

json subjects_list_uncategorized(AppState& app, const Args& args) {
  auto organization_id = args.required<std::int64_t>("organizationId");
  return list_json(args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::subjects_uncategorized(c, organization_id);
  }));
}

// A subject counts as uncategorized when its category_id is NULL. The answer is a bare number, not
// an object.
json subjects_count_uncategorized(AppState& app, const Args& args) {
  auto organization_id = args.required<std::int64_t>("organizationId");
  return args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::query_scalar<std::int64_t>(
        c, "SELECT COUNT(*) FROM subjects WHERE organization_id = ?1 AND category_id IS NULL",
        {organization_id});
  });
}

json subjects_external_ids_with_prefix(AppState& app, const Args& args) {
  auto organization_id = args.required<std::int64_t>("organizationId");
  auto prefix = args.required<std::string>("prefix");
  // No escaping: the caller filters the candidates itself.
  auto ids = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    // The prefix "AB" becomes the pattern "AB%". Since % and _ in the prefix act as wildcards, and
    // LIKE by default ignores the case of ASCII letters, the list can be wider than the prefix:
    // "A_" also brings back "AB1".
    return db::query_list(
        c,
        "SELECT external_id FROM subjects WHERE organization_id = ?1 AND external_id LIKE ?2 "
        "ORDER BY external_id",
        {organization_id, prefix + "%"}, [](const db::Row& r) { return r.get<std::string>(0); });
  });
  // Made an array from the start, so that no match gives [] and not null.
  json out = json::array();
  for (const std::string& id : ids)
    out.push_back(lossy_utf8(id));
  // Keeps the external_id order of the query.
  return out;
}

} // namespace

// The strings are the names by which callers reach the handlers, so renaming one changes the
// interface even though the C++ still compiles.
void register_categories(CommandTable& table) {
  table.add("categories_list", categories_list);
  table.add("categories_create", categories_create);
  table.add("categories_update", categories_update);
  table.add("categories_delete", categories_delete);
  table.add("subcategories_list", subcategories_list);
  table.add("subcategories_list_by_org", subcategories_list_by_org);
  table.add("subcategories_create", subcategories_create);
  table.add("subcategories_update", subcategories_update);
  table.add("subcategories_delete", subcategories_delete);
  table.add("subcategory_apply_team", subcategory_apply_team);
  table.add("subjects_list_by_category", subjects_list_by_category);
  table.add("subjects_list_by_subcategory", subjects_list_by_subcategory);
  table.add("subjects_list_uncategorized", subjects_list_uncategorized);
  table.add("subjects_count_uncategorized", subjects_count_uncategorized);
  table.add("subjects_external_ids_with_prefix", subjects_external_ids_with_prefix);
}

} // namespace lumora::people
