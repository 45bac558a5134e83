/*
 * Serves the commands that list, create, change and delete the assignments tying a subject to a
 * job. Payloads are parsed into small records before a writer is taken, and single and bulk
 * creation share one insert helper, so both check the job and the subject alike. Single create and
 * update read the row back through the same writer and answer with what the database holds. The
 * bulk command instead answers with counts and per-subject errors, since one bad item does not
 * stop the rest.
 */
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/jobs/jobs.hpp"
#include "commands/people/people.hpp"
#include "commands/references.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/jobs.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace lumora::jobs {
namespace {

struct NewAssignment {
  std::int64_t job_id = 0;
  std::int64_t subject_id = 0;
  std::string stamp_value;
  std::optional<std::string> secondary_code;

  // Names the same keys that from_arg reads, so a new field has to go into both.
  static constexpr std::array<std::string_view, 4> kFields = {"job_id", "subject_id", "stamp_value",
                                                              "secondary_code"};
  static NewAssignment from_arg(const json& v) {
    records::Fields f(v, "NewAssignment");
    // The values fill the members in the order they are declared. Both ids have the same type, so
    // swapping them would still compile and tie the wrong rows together.
    return {f.required<std::int64_t>("job_id"), f.required<std::int64_t>("subject_id"),
            f.required<std::string>("stamp_value"), f.optional<std::string>("secondary_code")};
  }
};

struct UpdateAssignment {
  std::int64_t id = 0;
  std::string stamp_value;
  std::optional<std::string> secondary_code;

  static constexpr std::array<std::string_view, 3> kFields = {"id", "stamp_value",
                                                              "secondary_code"};
  static UpdateAssignment from_arg(const json& v) {
    records::Fields f(v, "UpdateAssignment");
    return {f.required<std::int64_t>("id"), f.required<std::string>("stamp_value"),
            f.optional<std::string>("secondary_code")};
  }
};

// Both checks run before the insert and throw for an unknown job or subject, so the caller gets a
// command error and no row is written.
void insert_assignment(db::Connection& conn, const NewAssignment& a) {
  require_job(conn, a.job_id);
  require_subject(conn, a.subject_id);
  db::execute(conn,
              "INSERT INTO job_assignments (job_id, subject_id, stamp_value, secondary_code) "
              "VALUES (?1, ?2, ?3, ?4)",
              {a.job_id, a.subject_id, a.stamp_value, a.secondary_code});
}

json assignments_list_for_job(AppState& app, const Args& args) {
  auto job_id = args.required<std::int64_t>("jobId");
  return list_json(args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::assignment_rows_collect(c, job_id);
  }));
}

json assignments_create(AppState& app, const Args& args) {
  auto p = records::required_record<NewAssignment>(args, "payload");
  auto w = args.state(app.db, "pool").writer();
  insert_assignment(w.conn(), p);
  // Must be read on the same connection before another insert, which would replace the id.
  std::int64_t id = w->last_insert_rowid();
  auto row = db::assignment_by_id(w.conn(), id);
  if (!row) throw CommandError(fmt::format("Assignment {} not found after insert", id));
  return to_json(*row);
}

// Changes only the two stamp columns; the job and subject of an assignment stay as created. An
// empty secondary_code is written as NULL and so wipes the stored one.
json assignments_update(AppState& app, const Args& args) {
  auto p = records::required_record<UpdateAssignment>(args, "payload");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(),
              "UPDATE job_assignments SET stamp_value = ?1, secondary_code = ?2 WHERE id = ?3",
              {p.stamp_value, p.secondary_code, p.id});
  auto row = db::assignment_by_id(w.conn(), p.id);
  // An unknown id makes the update touch no row without failing; it is this read that turns it
  // into an error.
  if (!row) throw CommandError(fmt::format("Assignment {} not found after update", p.id));
  return to_json(*row);
}

// Deleting an id that does not exist also answers null.
json assignments_delete(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), "DELETE FROM job_assignments WHERE id = ?1", {id});
  return nullptr;
}

// Each item ends as created, skipped or errored, so the three counts add up to the number of
// items. For job 7 with a new subject 1, an already assigned subject 2 and a subject 3 carrying
// job 9, the answer is 1, 1 and 1.
json assignments_create_bulk(AppState& app, const Args& args) {
  auto job_id = args.required<std::int64_t>("jobId");
  auto items = records::required_record_list<NewAssignment>(args, "items");
  auto w = args.state(app.db, "pool").writer();
  std::int64_t created = 0, skipped_duplicate = 0, errored = 0;
  json errors = json::array();
  // Counting and recording together keeps errored equal to the length of errors.
  auto add_error = [&](std::int64_t subject_id, const std::string& message) {
    ++errored;
    errors.push_back(json{{"subject_id", subject_id}, {"message", lossy_utf8(message)}});
  };
  db::transaction(w.conn(), [&] {
    for (const NewAssignment& item : items) {
      // The lookup below uses the bulk job id while the insert uses the item's own; past this test
      // they are the same.
      if (item.job_id != job_id) {
        add_error(item.subject_id,
                  fmt::format("subject {} carries job_id {} but bulk is scoped to {}",
                              item.subject_id, item.job_id, job_id));
        continue;
      }
      bool exists = false;
      try {
        // Sees rows inserted earlier in this transaction, so a subject listed twice is created
        // once and then skipped once.
        exists = db::query_one(w.conn(),
                               "SELECT 1 FROM job_assignments WHERE job_id = ?1 AND "
                               "subject_id = ?2 LIMIT 1",
                               {job_id, item.subject_id}, [](const db::Row&) { return true; })
                     .has_value();
      } catch (const std::exception&) {
        exists = false; // the insert then tells what is wrong
      }
      if (exists) {
        ++skipped_duplicate;
        continue;
      }
      try {
        insert_assignment(w.conn(), item);
        ++created;
      } catch (const db::Error& e) {
        // A refused insert undoes only itself; the others stay in the transaction.
        add_error(item.subject_id, e.what());
      } catch (const CommandError& e) {
        add_error(item.subject_id, e.what()); // an unknown job or subject
      }
    }
  });
  return json{{"created", created},
              {"skipped_duplicate", skipped_duplicate},
              {"errored", errored},
              {"errors", errors}};
}

} // namespace

void register_assignments(CommandTable& table) {
  table.add("assignments_list_for_job", assignments_list_for_job);
  table.add("assignments_create", assignments_create);
  table.add("assignments_update", assignments_update);
  table.add("assignments_delete", assignments_delete);
  table.add("assignments_create_bulk", assignments_create_bulk);
}

} // namespace lumora::jobs
