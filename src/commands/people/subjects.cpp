/*
 * Creates, updates, deletes, moves and reads subjects. Writes check that the category and
 * subcategory fit the organization before they store them, and they use the same writer connection
 * for checks, statements and read-back. Both delete commands go through delete_subject inside a
 * transaction, because a subject's assignments and photos must change together with it. The bulk
 * move is the lenient one: it leaves out subjects it cannot place and reports their names, where a
 * single create or update fails as a whole.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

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

// Jersey number, position and reference keep no empty text.
std::optional<std::string> empty_as_null(const std::optional<std::string>& v) {
  // Absent and empty both become no value. Text made only of spaces is kept, since nothing is
  // trimmed here.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// The payload of subjects_create. Category and subcategory are optional, so a subject can start
// out uncategorized.
struct NewSubject {
  std::string external_id;
  std::string display_name;
  std::int64_t organization_id = 0;
  std::optional<std::string> grade_or_year;
  std::optional<std::string> team_or_group;
  // The default does not stand in for a missing key: from_arg requires is_staff.
  bool is_staff = false;
  std::optional<std::string> notes;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
  std::optional<std::string> jersey_number;
  std::optional<std::string> position;
  std::optional<std::string> reference;

  static constexpr std::array<std::string_view, 12> kFields = {
      "external_id",    "display_name",  "organization_id", "grade_or_year",
      "team_or_group",  "is_staff",      "notes",           "category_id",
      "subcategory_id", "jersey_number", "position",        "reference"};
  // Twelve values filled by position. Several neighbours share a type, so a new field must go to
  // the same place here and in the member list, or values slip into the wrong members unnoticed.
  static NewSubject from_arg(const json& v) {
    records::Fields f(v, "NewSubject");
    return {f.required<std::string>("external_id"),
            f.required<std::string>("display_name"),
            f.required<std::int64_t>("organization_id"),
            f.optional<std::string>("grade_or_year"),
            f.optional<std::string>("team_or_group"),
            f.required<bool>("is_staff"),
            f.optional<std::string>("notes"),
            f.optional<std::int64_t>("category_id"),
            f.optional<std::int64_t>("subcategory_id"),
            f.optional<std::string>("jersey_number"),
            f.optional<std::string>("position"),
            f.optional<std::string>("reference")};
  }
};

// Has no organization_id: subjects_update keeps a subject in its organization, and
// subjects_move_bulk is the command that changes it.
struct UpdateSubject {
  std::int64_t id = 0;
  std::string external_id;
  std::string display_name;
  std::optional<std::string> grade_or_year;
  std::optional<std::string> team_or_group;
  bool is_staff = false;
  std::optional<std::string> notes;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
  std::optional<std::string> jersey_number;
  std::optional<std::string> position;
  std::optional<std::string> reference;

  static constexpr std::array<std::string_view, 12> kFields = {
      "id",    "external_id", "display_name",   "grade_or_year", "team_or_group", "is_staff",
      "notes", "category_id", "subcategory_id", "jersey_number", "position",      "reference"};
  // Positional like NewSubject, but the order differs: the id comes first and there is no
  // organization between the name and the grade.
  static UpdateSubject from_arg(const json& v) {
    records::Fields f(v, "UpdateSubject");
    return {f.required<std::int64_t>("id"),
            f.required<std::string>("external_id"),
            f.required<std::string>("display_name"),
            f.optional<std::string>("grade_or_year"),
            f.optional<std::string>("team_or_group"),
            f.required<bool>("is_staff"),
            f.optional<std::string>("notes"),
            f.optional<std::int64_t>("category_id"),
            f.optional<std::int64_t>("subcategory_id"),
            f.optional<std::string>("jersey_number"),
            f.optional<std::string>("position"),
            f.optional<std::string>("reference")};
  }
};

// SQLite's extended result codes keep the primary code in the low byte. A unique violation is
// 2067, or 0x813, and masking leaves 0x13, which is 19, SQLITE_CONSTRAINT. Testing the whole code
// would miss the extended forms.
bool is_constraint_violation(const db::Error& e) { return (e.code() & 0xFF) == SQLITE_CONSTRAINT; }

// The subject's assignments first: they restrict the delete of the subject.
// Returns the number of subject rows deleted.
std::int64_t delete_subject(db::Connection& conn, std::int64_t id) {
  db::execute(conn, "DELETE FROM job_assignments WHERE subject_id = ?1", {id});
  // An embedded photo that keeps other people now names one too many in its
  // file: matched again, so the next Embed writes it without this person.
  // (One left with nobody is taken out by Embed from its stamped values.)
  db::execute(conn,
              "UPDATE job_photos SET status = 'matched' WHERE status = 'embedded' AND id IN "
              "(SELECT photo_id FROM photo_subjects WHERE subject_id = ?1) AND EXISTS (SELECT 1 "
              "FROM photo_subjects ps WHERE ps.photo_id = job_photos.id AND ps.subject_id <> ?1)",
              {id});
  // Comes last for two reasons: the photo update above finds its photos through this person's
  // photo_subjects rows, and the count returned below must be that of this statement.
  db::execute(conn, "DELETE FROM subjects WHERE id = ?1", {id});
  // Rows removed by foreign key actions are not included, so this is 1 for an existing subject and
  // 0 for an unknown id.
  return conn.changes();
}

json subjects_create(AppState& app, const Args& args) {
  auto p = records::required_record<NewSubject>(args, "payload");
  auto w = args.state(app.db, "pool").writer();
  // The organization is checked before the placement, which is judged against it. Both run under
  // the writer lock that also covers the INSERT.
  require_organization(w.conn(), p.organization_id);
  require_subject_placement(w.conn(), p.organization_id, p.category_id, p.subcategory_id);
  db::execute(w.conn(),
              "INSERT INTO subjects (external_id, display_name, organization_id, grade_or_year, "
              "team_or_group, is_staff, notes, category_id, subcategory_id, jersey_number, "
              "position, reference) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
              {p.external_id, p.display_name, p.organization_id, p.grade_or_year, p.team_or_group,
               p.is_staff, p.notes, p.category_id, p.subcategory_id, empty_as_null(p.jersey_number),
               empty_as_null(p.position), empty_as_null(p.reference)});
  // Read before any other insert on this connection can replace it.
  std::int64_t id = w->last_insert_rowid();
  auto row = db::subject_by_id(w.conn(), id);
  if (!row) throw CommandError(fmt::format("Subject {} not found after insert", id));
  return to_json(*row);
}

// The payload does not name an organization, so the stored one is looked up and the new category
// and subcategory are checked against that. All columns are then written, and optional fields left
// out lose their stored value.
json subjects_update(AppState& app, const Args& args) {
  auto p = records::required_record<UpdateSubject>(args, "payload");
  auto w = args.state(app.db, "pool").writer();
  // An id that names no subject is answered by the read-back below.
  if (auto org = db::query_one(w.conn(), "SELECT organization_id FROM subjects WHERE id = ?1",
                               {p.id}, [](const db::Row& r) { return r.get<std::int64_t>(0); }))
    require_subject_placement(w.conn(), *org, p.category_id, p.subcategory_id);
  db::execute(w.conn(),
              "UPDATE subjects SET external_id = ?1, display_name = ?2, grade_or_year = ?3, "
              "team_or_group = ?4, is_staff = ?5, notes = ?6, category_id = ?7, "
              "subcategory_id = ?8, jersey_number = ?9, position = ?10, reference = ?11, "
              "updated_at = CURRENT_TIMESTAMP WHERE id = ?12",
              {p.external_id, p.display_name, p.grade_or_year, p.team_or_group, p.is_staff, p.notes,
               p.category_id, p.subcategory_id, empty_as_null(p.jersey_number),
               empty_as_null(p.position), empty_as_null(p.reference), p.id});
  auto row = db::subject_by_id(w.conn(), p.id);
  if (!row) throw CommandError(fmt::format("Subject {} not found after update", p.id));
  return to_json(*row);
}

json subjects_delete(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  // delete_subject runs three statements, and the transaction keeps a failure in a later one from
  // leaving the assignments gone with the subject still there.
  db::transaction(w.conn(), [&] { delete_subject(w.conn(), id); });
  return nullptr;
}

json subjects_delete_bulk(AppState& app, const Args& args) {
  auto ids = args.required<std::vector<std::int64_t>>("ids");
  auto w = args.state(app.db, "pool").writer();
  // Nothing to do, so no transaction is opened.
  if (ids.empty()) return 0;
  // One transaction for the whole list: an error at any id undoes the deletes before it. Unknown
  // and repeated ids add 0, so [5, 5, 9] with both subjects present gives 2.
  return db::transaction(w.conn(), [&] {
    std::int64_t deleted = 0;
    for (std::int64_t id : ids)
      deleted += delete_subject(w.conn(), id);
    return deleted;
  });
}

// Moves subjects to an organization and, optionally, a category and subcategory there. The answer
// holds the number moved and the display names of those left in place. Given ids 3, 4 and 99,
// where 4 breaks a constraint at the target and 99 does not exist, moved is 1 and skipped holds
// the name of 4.
json subjects_move_bulk(AppState& app, const Args& args) {
  auto ids = args.required<std::vector<std::int64_t>>("ids");
  auto organization_id = args.required<std::int64_t>("organizationId");
  auto category_id = args.optional<std::int64_t>("categoryId");
  auto subcategory_id = args.optional<std::int64_t>("subcategoryId");
  auto w = args.state(app.db, "pool").writer();
  std::int64_t moved = 0;
  json skipped = json::array();
  // With no ids even the organization check is passed over, and the answer is 0 moved with an
  // empty skipped list.
  if (!ids.empty()) {
    require_organization(w.conn(), organization_id);
    // The same for every subject; each is listed as left in place, as for a taken Person ID.
    const bool foreign_place =
        subject_placement_problem(w.conn(), organization_id, category_id, subcategory_id)
            .has_value();
    // Skipped subjects do not end the transaction, but any other error leaves the callback and
    // undoes the moves already made.
    db::transaction(w.conn(), [&] {
      for (std::int64_t id : ids) {
        auto name = db::query_one(w.conn(), "SELECT display_name FROM subjects WHERE id = ?1", {id},
                                  [](const db::Row& r) { return r.get<std::string>(0); });
        // An id without a subject has no name to report, so it appears neither in moved nor in
        // skipped.
        if (!name) continue;
        if (foreign_place) {
          skipped.push_back(lossy_utf8(*name));
          continue;
        }
        // Stays empty unless the target subcategory has a team name. The UPDATE writes it either
        // way, so a subject moved without a subcategory loses its former team.
        std::optional<std::string> team;
        if (subcategory_id) {
          auto stored = db::query_one(
              w.conn(), "SELECT team_name FROM subcategories WHERE id = ?1", {*subcategory_id},
              [](const db::Row& r) { return r.get<std::optional<std::string>>(0); });
          // Two layers of optional: the outer one is empty when the subcategory row is missing,
          // the inner one when its team_name is NULL. Trimming only decides whether the name is
          // blank; the name itself is copied as stored.
          if (stored && *stored && !trim_unicode_white_space(**stored).empty()) team = **stored;
        }
        try {
          db::execute(w.conn(),
                      "UPDATE subjects SET organization_id = ?1, category_id = ?2, "
                      "subcategory_id = ?3, team_or_group = ?4, updated_at = CURRENT_TIMESTAMP "
                      "WHERE id = ?5",
                      {organization_id, category_id, subcategory_id, team, id});
          // Reached only if the statement went through, so a refused subject is not counted as
          // moved.
          ++moved;
        } catch (const db::Error& e) {
          // A refused statement undoes only itself; the move goes on without it.
          if (!is_constraint_violation(e)) throw;
          skipped.push_back(lossy_utf8(*name));
        }
      }
    });
  }
  // Both keys are present in every answer, even when nothing was moved or skipped.
  return json{{"moved", moved}, {"skipped", skipped}};
}

// An unknown id gives null, whereas subjects_update raises an error for one.
json subjects_get(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto row = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::subject_by_id(c, id);
  });
  return row ? to_json(*row) : json(nullptr);
}

// Counts the subjects of all organizations and takes no arguments from the caller.
json subjects_count(AppState& app, const Args& args) {
  return args.state(app.db, "pool").with_reader([](db::Connection& c) {
    return db::query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM subjects");
  });
}

json subjects_list_by_org(AppState& app, const Args& args) {
  auto organization_id = args.required<std::int64_t>("organizationId");
  return list_json(args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::subjects_by_organization(c, organization_id);
  }));
}

} // namespace

// The subject lists by category and subcategory are registered with the category commands, so this
// table holds only the handlers defined above.
void register_subjects(CommandTable& table) {
  table.add("subjects_create", subjects_create);
  table.add("subjects_update", subjects_update);
  table.add("subjects_delete", subjects_delete);
  table.add("subjects_delete_bulk", subjects_delete_bulk);
  table.add("subjects_move_bulk", subjects_move_bulk);
  table.add("subjects_get", subjects_get);
  table.add("subjects_count", subjects_count);
  table.add("subjects_list_by_org", subjects_list_by_org);
}

} // namespace lumora::people
