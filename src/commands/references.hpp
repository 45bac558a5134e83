#pragma once
// Checks of the rows a write points at, made before the write so that an id
// naming no row answers "Job 7 not found" instead of the database's bare
// "FOREIGN KEY constraint failed", and a subject never lands in a category of
// another organization (the lists would show it there).
#include <cstdint>
#include <optional>
#include <string>

namespace lumora::db {
class Connection;
}

namespace lumora {

// Each throws CommandError "{Kind} {id} not found" when no row has the id.
void require_job(db::Connection& conn, std::int64_t id);
void require_organization(db::Connection& conn, std::int64_t id);
void require_subject(db::Connection& conn, std::int64_t id);
void require_category(db::Connection& conn, std::int64_t id);

// The first problem of placing a subject of organization_id in the category
// and subcategory, as the text for the person; nullopt when both are absent or
// belong to that organization.
std::optional<std::string> subject_placement_problem(db::Connection& conn,
                                                     std::int64_t organization_id,
                                                     std::optional<std::int64_t> category_id,
                                                     std::optional<std::int64_t> subcategory_id);

// subject_placement_problem as a CommandError.
void require_subject_placement(db::Connection& conn, std::int64_t organization_id,
                               std::optional<std::int64_t> category_id,
                               std::optional<std::int64_t> subcategory_id);

} // namespace lumora
