/*
 * Manages code sets, the rows of codes inside them, and the ordered lists of sets bound to a
 * scope. Input records are read and trimmed by their from_arg functions before the writer is
 * taken, so bad input fails before anything is changed. Sets are edited one at a time, while rows
 * and scope bindings are replaced as whole lists inside a transaction. Reads go through a pool
 * reader or a db helper, and the lookup by scope falls back from subcategory to category.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/roster/roster.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/codes.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora {
namespace {

using std::int64_t;
using std::optional;
using std::string;

// Returns a string of its own, so the result outlives the temporary that the callers pass in.
string trimmed(std::string_view text) { return string(trim_unicode_white_space(text)); }

// The input of code_sets_create. The name is stored trimmed, the other texts as given, and a
// sort_index that is absent or null becomes 0.
struct NewCodeSet {
  string name;
  int64_t column_count = 0;
  optional<string> description;
  optional<string> source; // none: the table's 'local'
  optional<string> source_file;
  int64_t sort_index = 0;

  // The names checked for repetition before from_arg runs; a field added to the record belongs
  // here too, with the array size raised to match.
  static constexpr std::array<std::string_view, 6> kFields = {
      "name", "column_count", "description", "source", "source_file", "sort_index"};

  static NewCodeSet from_arg(const json& v) {
    records::Fields f(v, "NewCodeSet");
    return {
        .name = trimmed(f.required<string>("name")),
        .column_count = f.required<int64_t>("column_count"),
        .description = f.optional<string>("description"),
        .source = f.optional<string>("source"),
        .source_file = f.optional<string>("source_file"),
        .sort_index = f.optional<int64_t>("sort_index").value_or(0),
    };
  }
};

// No source: a set keeps the one it was created with.
struct UpdateCodeSet {
  // Picks the row to change and is itself not written.
  int64_t id = 0;
  string name;
  int64_t column_count = 0;
  optional<string> description;
  optional<string> source_file;
  // Required on update, unlike on creation: a default of 0 would silently move an existing set.
  int64_t sort_index = 0;

  static constexpr std::array<std::string_view, 6> kFields = {
      "id", "name", "column_count", "description", "source_file", "sort_index"};

  // A description or source_file that is left out becomes NULL in the update, so a caller that
  // means to keep the stored text has to send it again.
  static UpdateCodeSet from_arg(const json& v) {
    records::Fields f(v, "UpdateCodeSet");
    return {
        .id = f.required<int64_t>("id"),
        .name = trimmed(f.required<string>("name")),
        .column_count = f.required<int64_t>("column_count"),
        .description = f.optional<string>("description"),
        .source_file = f.optional<string>("source_file"),
        .sort_index = f.required<int64_t>("sort_index"),
    };
  }
};

// One row of a set as sent by the caller. The code is trimmed on reading, so " A1" and "A1 " are
// the same code by the time they reach the table.
struct NewCodeSetRow {
  string code;
  // Position stands for column: cols[0] is col_b and cols[4] is col_f. The reader below and the
  // insert in code_set_rows_replace both depend on that order.
  std::array<optional<string>, 5> cols; // col_b .. col_f, stored as given
  int64_t sort_index = 0;

  static constexpr std::array<std::string_view, 7> kFields = {
      "code", "col_b", "col_c", "col_d", "col_e", "col_f", "sort_index"};

  static NewCodeSetRow from_arg(const json& v) {
    records::Fields f(v, "NewCodeSetRow");
    return {
        .code = trimmed(f.required<string>("code")),
        .cols = {f.optional<string>("col_b"), f.optional<string>("col_c"),
                 f.optional<string>("col_d"), f.optional<string>("col_e"),
                 f.optional<string>("col_f")},
        .sort_index = f.required<int64_t>("sort_index"),
    };
  }
};

// The sets come in the order the shared SQL gives them; nothing is sorted here.
json code_sets_list(AppState& app, const Args& args) {
  json out = json::array();
  for (const db::CodeSet& s : args.state(app.db, "pool").with_reader([](db::Connection& c) {
         return db::query_list(c, db::code_sets_list_sql(), {}, db::code_set_from_row);
       }))
    out.push_back(to_json(s));
  return out;
}

// An unknown id answers null, not an error.
json code_sets_get(AppState& app, const Args& args) {
  auto id = args.required<int64_t>("id");
  auto set = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::query_one(c, db::code_set_by_id_sql(), {id}, db::code_set_from_row);
  });
  if (!set) return nullptr;
  return to_json(*set);
}

json code_sets_create(AppState& app, const Args& args) {
  auto input = records::required_record<NewCodeSet>(args, "input");
  auto w = args.state(app.db, "pool").writer();
  // An explicit NULL would not bring in a column default, so COALESCE supplies 'local' when the
  // input names no source.
  db::execute(w.conn(),
              "INSERT INTO roster_code_sets (name, column_count, description, source, source_file, "
              "sort_index) VALUES (?1, ?2, ?3, COALESCE(?4, 'local'), ?5, ?6)",
              {input.name, input.column_count, input.description, input.source, input.source_file,
               input.sort_index});
  // The id is read while w still holds the writer, so no other insert through it can come between
  // and change the value.
  return w->last_insert_rowid();
}

json code_sets_update(AppState& app, const Args& args) {
  auto input = records::required_record<UpdateCodeSet>(args, "input");
  auto w = args.state(app.db, "pool").writer();
  // Every column listed is overwritten from the input, so this is a full replacement and not a
  // patch. An id that matches no row changes nothing and is answered with null as well.
  db::execute(w.conn(),
              "UPDATE roster_code_sets SET name = ?1, column_count = ?2, description = ?3, "
              "source_file = ?4, sort_index = ?5, updated_at = CURRENT_TIMESTAMP WHERE id = ?6",
              {input.name, input.column_count, input.description, input.source_file,
               input.sort_index, input.id});
  return nullptr;
}

// Rows, subscriptions and Tagwise bindings go with the set through their foreign keys.
json code_sets_delete(AppState& app, const Args& args) {
  // One DELETE is enough here because the dependent rows are left to the cascade; that needs
  // foreign key enforcement to be on for the connection.
  auto id = args.required<int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), "DELETE FROM roster_code_sets WHERE id = ?1", {id});
  return nullptr;
}

json code_set_rows_list(AppState& app, const Args& args) {
  auto set_id = args.required<int64_t>("setId");
  json out = json::array();
  for (const db::CodeSetRow& r : args.state(app.db, "pool").with_reader([&](db::Connection& c) {
         // The rows are collected inside the callback because the statement belongs to the
         // reader's connection and must not be used once that is handed back.
         db::Statement stmt = c.prepare(db::code_set_rows_sql());
         stmt.bind({set_id});
         return db::code_set_rows_collect(stmt);
       }))
    out.push_back(to_json(r));
  return out;
}

// A code left blank by trimming is no row; a repeated code or an unknown set
// rolls the whole list back, so the set keeps the rows it had.
json code_set_rows_replace(AppState& app, const Args& args) {
  auto set_id = args.required<int64_t>("setId");
  // All rows are parsed here, before the delete below, so a malformed one leaves the stored rows
  // untouched.
  auto rows = records::required_record_list<NewCodeSetRow>(args, "rows");
  auto w = args.state(app.db, "pool").writer();
  db::Connection& c = w.conn();
  // Delete and inserts share one transaction, so the set is not left half filled. An empty list is
  // valid and leaves the set without rows.
  db::transaction(c, [&] {
    db::execute(c, "DELETE FROM roster_code_set_rows WHERE set_id = ?1", {set_id});
    // Prepared once and run again for each row with new values, which spares parsing the SQL every
    // time.
    db::Statement insert =
        c.prepare("INSERT INTO roster_code_set_rows (set_id, code, col_b, col_c, col_d, col_e, "
                  "col_f, sort_index) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const NewCodeSetRow& r : rows) {
      // The codes "A1", "  " and "B2" store two rows: the middle one was trimmed to nothing when
      // it was read.
      if (r.code.empty()) continue;
      db::execute(insert, {set_id, r.code, r.cols[0], r.cols[1], r.cols[2], r.cols[3], r.cols[4],
                           r.sort_index});
    }
  });
  return nullptr;
}

// Replaces the list of one scope, the pair of kind and id, and leaves other scopes alone. The kind
// is stored as given, and tagwise_code_sets_for_scope looks for exactly "subcategory" and
// "category". An empty list just clears the scope, which for a subcategory brings its category's
// list back into effect.
json tagwise_code_sets_replace_for_scope(AppState& app, const Args& args) {
  auto scope_kind = args.required<string>("scopeKind");
  auto scope_id = args.required<int64_t>("scopeId");
  auto set_ids = args.required<std::vector<int64_t>>("setIds");
  auto w = args.state(app.db, "pool").writer();
  db::Connection& c = w.conn();
  db::transaction(c, [&] {
    db::execute(c, "DELETE FROM tagwise_code_set_bindings WHERE scope_kind = ?1 AND scope_id = ?2",
                {scope_kind, scope_id});
    db::Statement insert = c.prepare("INSERT INTO tagwise_code_set_bindings (scope_kind, scope_id, "
                                     "set_id, sort_index) VALUES (?1, ?2, ?3, ?4)");
    // The position in the list becomes the sort index: set ids 9 and 4 are stored with 0 and 1, so
    // the caller's order is kept.
    for (std::size_t i = 0; i < set_ids.size(); ++i)
      db::execute(insert, {scope_kind, scope_id, set_ids[i], static_cast<int64_t>(i)});
  });
  return nullptr;
}

// A team's own list wins whole; its category's applies only when it has none.
json tagwise_code_sets_for_scope(AppState& app, const Args& args) {
  // Say category 3 has sets 9 and 4. If subcategory 12 has set 7, the answer is 7 alone, as the
  // lists are not merged; if it has none, the answer is 9 and 4.
  auto subcategory_id = args.optional<int64_t>("subcategoryId");
  auto category_id = args.optional<int64_t>("categoryId");
  db::DbPool& pool = args.state(app.db, "pool");
  if (subcategory_id) {
    auto own = db::tagwise_code_set_ids_for_scope(pool, "subcategory", *subcategory_id);
    // An empty list is not returned here, so that the category gets its turn.
    if (!own.empty()) return own;
  }
  if (category_id) return db::tagwise_code_set_ids_for_scope(pool, "category", *category_id);
  // Reached when no category is given and the subcategory is absent or has no list; the caller
  // still gets an array, not null.
  return json::array();
}

} // namespace

void register_roster_code_sets(CommandTable& table) {
  table.add("code_sets_list", code_sets_list);
  table.add("code_sets_get", code_sets_get);
  table.add("code_sets_create", code_sets_create);
  table.add("code_sets_update", code_sets_update);
  table.add("code_sets_delete", code_sets_delete);
  table.add("code_set_rows_list", code_set_rows_list);
  table.add("code_set_rows_replace", code_set_rows_replace);
  table.add("tagwise_code_sets_replace_for_scope", tagwise_code_sets_replace_for_scope);
  table.add("tagwise_code_sets_for_scope", tagwise_code_sets_for_scope);
}

} // namespace lumora
