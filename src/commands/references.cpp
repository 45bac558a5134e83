/*
 * Checks by id that the rows a write refers to exist, and that a subject's category and
 * subcategory belong to its organization. The simple checks run a one-row query and throw when it
 * finds nothing. The placement check looks up the owning organization and returns its finding as
 * text, which a thin wrapper turns into an exception, so a caller can choose between a message and
 * a throw.
 */
#include "commands/references.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/query.hpp"

namespace lumora {
namespace {

// The presence of a row is the whole answer: its content is ignored, which is why the callers
// select the constant 1.
bool row_exists(db::Connection& conn, std::string_view sql, std::int64_t id) {
  return db::query_one(conn, sql, {id}, [](const db::Row&) { return true; }).has_value();
}

// The sql must take the id as ?1; kind serves just the message.
void require(db::Connection& conn, std::string_view sql, std::string_view kind, std::int64_t id) {
  if (!row_exists(conn, sql, id)) throw CommandError(fmt::format("{} {} not found", kind, id));
}

// nullopt means that no row has the id, which lets the caller tell an unknown id from one owned by
// another organization.
std::optional<std::int64_t> organization_of(db::Connection& conn, std::string_view sql,
                                            std::int64_t id) {
  return db::query_one(conn, sql, {id}, [](const db::Row& r) { return r.get<std::int64_t>(0); });
}

} // namespace

void require_job(db::Connection& conn, std::int64_t id) {
  require(conn, "SELECT 1 FROM jobs WHERE id = ?1", "Job", id);
}

void require_organization(db::Connection& conn, std::int64_t id) {
  require(conn, "SELECT 1 FROM organizations WHERE id = ?1", "Organization", id);
}

void require_subject(db::Connection& conn, std::int64_t id) {
  require(conn, "SELECT 1 FROM subjects WHERE id = ?1", "Subject", id);
}

void require_category(db::Connection& conn, std::int64_t id) {
  require(conn, "SELECT 1 FROM categories WHERE id = ?1", "Category", id);
}

std::optional<std::string> subject_placement_problem(db::Connection& conn,
                                                     std::int64_t organization_id,
                                                     std::optional<std::int64_t> category_id,
                                                     std::optional<std::int64_t> subcategory_id) {
  // For a subject of organization 1, a category 4 owned by organization 2 gives "Category 4
  // belongs to another organization", and the subcategory is then not looked up.
  if (category_id) {
    auto owner =
        organization_of(conn, "SELECT organization_id FROM categories WHERE id = ?1", *category_id);
    if (!owner) return fmt::format("Category {} not found", *category_id);
    if (*owner != organization_id)
      return fmt::format("Category {} belongs to another organization", *category_id);
  }
  if (subcategory_id) {
    // The owner of a subcategory is read from its category's row, hence the join.
    auto owner = organization_of(conn,
                                 "SELECT c.organization_id FROM subcategories s JOIN categories c "
                                 "ON c.id = s.category_id WHERE s.id = ?1",
                                 *subcategory_id);
    if (!owner) return fmt::format("Subcategory {} not found", *subcategory_id);
    if (*owner != organization_id)
      return fmt::format("Subcategory {} belongs to another organization", *subcategory_id);
  }
  return std::nullopt;
}

void require_subject_placement(db::Connection& conn, std::int64_t organization_id,
                               std::optional<std::int64_t> category_id,
                               std::optional<std::int64_t> subcategory_id) {
  if (auto problem = subject_placement_problem(conn, organization_id, category_id, subcategory_id))
    throw CommandError(*problem);
}

} // namespace lumora
