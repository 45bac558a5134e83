/*
 * Lists, reads, creates, updates and deletes organizations for the page. Reads run on a pool
 * reader, while the three writing commands parse their arguments first and then hold the writer
 * until they return. Create and update answer with the row read back over that same connection.
 * Delete also has to clear job assignments, so it is the one command here that opens an explicit
 * transaction.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/people/people.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/people.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora::people {
namespace {

// The payload of organizations_create. It has no stamp_templates, which can only be set here
// through an update.
struct NewOrganization {
  std::string name;
  std::optional<std::string> org_type;
  std::optional<std::string> notes;

  static constexpr std::array<std::string_view, 3> kFields = {"name", "org_type", "notes"};
  static NewOrganization from_arg(const json& v) {
    records::Fields f(v, "NewOrganization");
    // Filled by position: the order must match the member declarations, since org_type and notes
    // could be swapped without a compile error.
    return {f.required<std::string>("name"), f.optional<std::string>("org_type"),
            f.optional<std::string>("notes")};
  }
};

// The full set of editable columns. The update writes them all, so a caller has to send back the
// values it wants to keep.
struct UpdateOrganization {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> org_type;
  std::optional<std::string> notes;
  std::optional<std::string> stamp_templates;

  static constexpr std::array<std::string_view, 5> kFields = {"id", "name", "org_type", "notes",
                                                              "stamp_templates"};
  static UpdateOrganization from_arg(const json& v) {
    records::Fields f(v, "UpdateOrganization");
    // Three optional strings in a row, so here too only the order ties a key to its member.
    return {f.required<std::int64_t>("id"), f.required<std::string>("name"),
            f.optional<std::string>("org_type"), f.optional<std::string>("notes"),
            f.optional<std::string>("stamp_templates")};
  }
};

json organizations_list(AppState& app, const Args& args) {
  return list_json(args.state(app.db, "pool").with_reader([](db::Connection& c) {
    return db::load_organizations(c);
  }));
}

// An unknown id is answered with null, not with an error as in the update.
json organizations_get(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto org = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::organization_by_id(c, id);
  });
  return org ? to_json(*org) : json(nullptr);
}

json organizations_create(AppState& app, const Args& args) {
  auto payload = records::required_record<NewOrganization>(args, "payload");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), "INSERT INTO organizations (name, org_type, notes) VALUES (?1, ?2, ?3)",
              {payload.name, payload.org_type, payload.notes});
  // Read right after the insert, while the writer is held, because the next insert on this
  // connection would change it.
  std::int64_t id = w->last_insert_rowid();
  auto org = db::organization_by_id(w.conn(), id);
  if (!org) throw CommandError(fmt::format("Organization {} not found after insert", id));
  return to_json(*org);
}

json organizations_update(AppState& app, const Args& args) {
  auto payload = records::required_record<UpdateOrganization>(args, "payload");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(),
              "UPDATE organizations SET name = ?1, org_type = ?2, notes = ?3, stamp_templates = "
              "?4, updated_at = CURRENT_TIMESTAMP WHERE id = ?5",
              {payload.name, payload.org_type, payload.notes, payload.stamp_templates, payload.id});
  // An UPDATE that matches no row succeeds quietly, so this read-back is what turns an unknown id
  // into an error.
  auto org = db::organization_by_id(w.conn(), payload.id);
  if (!org) throw CommandError(fmt::format("Organization {} not found after update", payload.id));
  return to_json(*org);
}

json organizations_delete(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  // Both deletes take effect or neither does: if the organization cannot be deleted, its
  // assignments are still there afterwards.
  db::transaction(w.conn(), [&] {
    // Assignments first: their subject link restricts the cascade into the subjects,
    // also where a job of another organization has this organization's people.
    db::execute(w.conn(),
                "DELETE FROM job_assignments WHERE job_id IN (SELECT id FROM jobs WHERE "
                "organization_id = ?1) OR subject_id IN (SELECT id FROM subjects WHERE "
                "organization_id = ?1)",
                {id});
    // The number of rows deleted is not checked, so an unknown id also ends in null.
    db::execute(w.conn(), "DELETE FROM organizations WHERE id = ?1", {id});
  });
  return nullptr;
}

} // namespace

// Ties the handlers, private to this file, to the names callers use.
void register_organizations(CommandTable& table) {
  table.add("organizations_list", organizations_list);
  table.add("organizations_get", organizations_get);
  table.add("organizations_create", organizations_create);
  table.add("organizations_update", organizations_update);
  table.add("organizations_delete", organizations_delete);
}

} // namespace lumora::people
