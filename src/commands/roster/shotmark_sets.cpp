/*
 * Keeps shotmark sets and their rows: sets are listed, read, created, updated and deleted one at a
 * time, while the rows of a set are replaced as a whole list. Create and update share one struct
 * that parses the six common fields and binds them in the same order, and an update adds the id
 * behind them. Names and match values are trimmed while they are parsed, so the handlers see only
 * trimmed text. Writes parse their input first and then take the pool's writer.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/roster/roster.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/query.hpp"
#include "db/shotmark_sets.hpp"
#include "lib/app_state.hpp"

namespace lumora {
namespace {

using std::int64_t;
using std::optional;
using std::string;

// The six fields that create and update share; both JSON texts are stored unread.
struct ShotmarkSetFields {
  string name;
  int64_t column_count = 0;
  string column_labels_json;
  string match_keys_json;
  optional<string> description;
  int64_t sort_index = 0;

  // The values are given by position, without member names, so their order must follow the members
  // above. Two neighbours of the same type, such as the two JSON texts, could be swapped without
  // the compiler noticing.
  static ShotmarkSetFields read(const records::Fields& f) {
    return {string(trim_unicode_white_space(f.required<string>("name"))),
            f.required<int64_t>("column_count"),
            f.required<string>("column_labels_json"),
            f.required<string>("match_keys_json"),
            f.optional<string>("description"),
            f.required<int64_t>("sort_index")};
  }
  // Yields name as ?1 through sort_index as ?6, which is the order both statements below use.
  db::Params params() const {
    return {name, column_count, column_labels_json, match_keys_json, description, sort_index};
  }
};

// Holds the shared fields and nothing else; the id of a new set comes from the database.
struct NewShotmarkSet {
  ShotmarkSetFields fields;

  static constexpr std::array<std::string_view, 6> kFields = {
      "name", "column_count", "column_labels_json", "match_keys_json", "description", "sort_index"};
  static NewShotmarkSet from_arg(const json& v) {
    records::Fields f(v, "NewShotmarkSet");
    return {ShotmarkSetFields::read(f)};
  }
};

struct UpdateShotmarkSet {
  int64_t id = 0;
  ShotmarkSetFields fields;

  static constexpr std::array<std::string_view, 7> kFields = {
      "id",          "name",      "column_count", "column_labels_json", "match_keys_json",
      "description", "sort_index"};
  static UpdateShotmarkSet from_arg(const json& v) {
    records::Fields f(v, "UpdateShotmarkSet");
    // Read on its own because id belongs to this record and not to the shared fields.
    int64_t id = f.required<int64_t>("id");
    return {id, ShotmarkSetFields::read(f)};
  }
};

struct NewShotmarkSetRow {
  int64_t key_index = 0;
  string match_value;
  // Slot 0 is col_b and slot 4 is col_f. An absent column stays empty, apart from one given as an
  // empty string.
  std::array<optional<string>, 5> cols; // col_b .. col_f, stored as given
  int64_t sort_index = 0;

  static constexpr std::array<std::string_view, 8> kFields = {
      "key_index", "match_value", "col_b", "col_c", "col_d", "col_e", "col_f", "sort_index"};
  static NewShotmarkSetRow from_arg(const json& v) {
    records::Fields f(v, "NewShotmarkSetRow");
    // match_value is the only text trimmed here. It must be present, but it may be blank; the
    // replace command decides what becomes of a blank one.
    return {
        .key_index = f.required<int64_t>("key_index"),
        .match_value = string(trim_unicode_white_space(f.required<string>("match_value"))),
        .cols = {f.optional<string>("col_b"), f.optional<string>("col_c"),
                 f.optional<string>("col_d"), f.optional<string>("col_e"),
                 f.optional<string>("col_f")},
        .sort_index = f.required<int64_t>("sort_index"),
    };
  }
};

json shotmark_sets_list(AppState& app, const Args& args) {
  json out = json::array();
  for (const db::ShotmarkSet& s : db::load_shotmark_sets(args.state(app.db, "pool")))
    out.push_back(to_json(s));
  return out;
}

json shotmark_sets_get(AppState& app, const Args& args) {
  auto id = args.required<int64_t>("id");
  auto set = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::query_one(c, db::shotmark_set_by_id_sql(), {id}, db::shotmark_set_from_row);
  });
  // An unknown id gives JSON null, and the check must come before set is dereferenced below.
  if (!set) return nullptr;
  return to_json(*set);
}

json shotmark_sets_create(AppState& app, const Args& args) {
  auto input = records::required_record<NewShotmarkSet>(args, "input");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(),
              "INSERT INTO shotmark_sets (name, column_count, column_labels_json, match_keys_json, "
              "description, sort_index) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              input.fields.params());
  // Read while w still holds the writer, so no other insert on that connection can come in
  // between.
  return w->last_insert_rowid();
}

json shotmark_sets_update(AppState& app, const Args& args) {
  auto input = records::required_record<UpdateShotmarkSet>(args, "input");
  db::Params params = input.fields.params();
  // Appended after the six shared values, so the id is ?7. Here it comes last, unlike in the
  // roster update, where it is ?1.
  params.add(input.id);
  auto w = args.state(app.db, "pool").writer();
  // All six fields are written each time, so an update without a description replaces the stored
  // one with an empty optional.
  db::execute(w.conn(),
              "UPDATE shotmark_sets SET name = ?1, column_count = ?2, column_labels_json = ?3, "
              "match_keys_json = ?4, description = ?5, sort_index = ?6, "
              "updated_at = CURRENT_TIMESTAMP WHERE id = ?7",
              params);
  return nullptr;
}

json shotmark_sets_delete(AppState& app, const Args& args) {
  auto id = args.required<int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), "DELETE FROM shotmark_sets WHERE id = ?1", {id});
  return nullptr;
}

// Takes the id of the set as "setId"; the rows come back in the order the query gives them.
json shotmark_set_rows_list(AppState& app, const Args& args) {
  auto set_id = args.required<int64_t>("setId");
  json out = json::array();
  for (const db::ShotmarkSetRow& r : db::load_shotmark_set_rows(args.state(app.db, "pool"), set_id))
    out.push_back(to_json(r));
  return out;
}

// A match value left blank by trimming is no row; any refused row rolls the
// whole list back, so the set keeps the rows it had.
json shotmark_set_rows_replace(AppState& app, const Args& args) {
  auto set_id = args.required<int64_t>("setId");
  auto rows = records::required_record_list<NewShotmarkSetRow>(args, "rows");
  auto w = args.state(app.db, "pool").writer();
  db::Connection& c = w.conn();
  // The old rows go first and the new ones follow in the same transaction. An empty list, or one
  // with only blank match values, leaves the set without rows.
  db::transaction(c, [&] {
    db::execute(c, "DELETE FROM shotmark_set_rows WHERE set_id = ?1", {set_id});
    db::Statement insert = c.prepare(
        "INSERT INTO shotmark_set_rows (set_id, key_index, match_value, col_b, col_c, col_d, "
        "col_e, col_f, sort_index) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // Skipped rows do not renumber the others: given "A", a blank and "B" with sort_index 0, 1 and
    // 2, two rows are stored, with 0 and 2.
    for (const NewShotmarkSetRow& r : rows) {
      if (r.match_value.empty()) continue;
      db::execute(insert, {set_id, r.key_index, r.match_value, r.cols[0], r.cols[1], r.cols[2],
                           r.cols[3], r.cols[4], r.sort_index});
    }
  });
  return nullptr;
}

} // namespace

// The handlers above are local to this file, so this function is what makes them callable by name.
void register_roster_shotmark_sets(CommandTable& table) {
  table.add("shotmark_sets_list", shotmark_sets_list);
  table.add("shotmark_sets_get", shotmark_sets_get);
  table.add("shotmark_sets_create", shotmark_sets_create);
  table.add("shotmark_sets_update", shotmark_sets_update);
  table.add("shotmark_sets_delete", shotmark_sets_delete);
  table.add("shotmark_set_rows_list", shotmark_set_rows_list);
  table.add("shotmark_set_rows_replace", shotmark_set_rows_replace);
}

} // namespace lumora
