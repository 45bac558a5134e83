#pragma once
// Typed queries of the people side: organizations, categories, teams
// (subcategories) and subjects, and the writes of headshot work. All run on a
// connection the caller holds.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

// --- Organizations -----------------------------------------------------------

inline constexpr std::string_view kOrganizationColumns =
    "id, name, org_type, notes, stamp_templates, created_at, updated_at, cloud_client_id";

struct Organization {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> org_type;
  std::optional<std::string> notes;
  std::optional<std::string> stamp_templates;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> cloud_client_id;

  static Organization from_row(const Row &r);
};
json to_json(const Organization &org);

std::optional<Organization> organization_by_id(Connection &conn, std::int64_t id);
// By name, ASCII case folded.
std::vector<Organization> load_organizations(Connection &conn);

// --- Categories and subcategories --------------------------------------------

inline constexpr std::string_view kCategoryColumns =
    "id, organization_id, name, description, sort_order, created_at, updated_at";

struct Category {
  std::int64_t id = 0;
  std::int64_t organization_id = 0;
  std::string name;
  std::optional<std::string> description;
  std::int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;

  static Category from_row(const Row &r);
};
json to_json(const Category &category);

inline constexpr std::string_view kCategoryWithCountColumns =
    "c.id, c.organization_id, c.name, c.description, c.sort_order, (SELECT COUNT(*) FROM "
    "subjects s WHERE s.category_id = c.id) AS subject_count";

struct CategoryWithCount {
  std::int64_t id = 0;
  std::int64_t organization_id = 0;
  std::string name;
  std::optional<std::string> description;
  std::int64_t sort_order = 0;
  std::int64_t subject_count = 0;

  static CategoryWithCount from_row(const Row &r);
};
json to_json(const CategoryWithCount &category);

inline constexpr std::string_view kSubcategoryColumns =
    "id, category_id, name, display_name, description, team_name, reference_base, sort_order, "
    "created_at, updated_at";

struct Subcategory {
  std::int64_t id = 0;
  std::int64_t category_id = 0;
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> team_name;
  std::optional<std::string> reference_base;
  std::int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;

  static Subcategory from_row(const Row &r);
};
json to_json(const Subcategory &subcategory);

inline constexpr std::string_view kSubcategoryWithCountColumns =
    "s.id, s.category_id, s.name, s.display_name, s.team_name, s.reference_base, s.sort_order, "
    "(SELECT COUNT(*) FROM subjects sj WHERE sj.subcategory_id = s.id)";

struct SubcategoryWithCount {
  std::int64_t id = 0;
  std::int64_t category_id = 0;
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> team_name;
  std::optional<std::string> reference_base;
  std::int64_t sort_order = 0;
  std::int64_t subject_count = 0;

  static SubcategoryWithCount from_row(const Row &r);
};
json to_json(const SubcategoryWithCount &subcategory);

// An organization's categories by sort order, then name (ASCII case folded),
// with how many subjects point at each (staff included).
std::vector<CategoryWithCount> category_rows_collect(Connection &conn,
                                                     std::int64_t organization_id);
std::optional<Category> category_by_id(Connection &conn, std::int64_t id);

enum class SubcategoryScope { Organization, Category };

// The teams of an organization (all categories interleaved) or of one
// category, by sort order, then name.
std::vector<SubcategoryWithCount> subcategory_rows_collect(Connection &conn, SubcategoryScope scope,
                                                           std::int64_t id);
std::optional<Subcategory> subcategory_by_id(Connection &conn, std::int64_t id);

// --- Subjects ----------------------------------------------------------------

inline constexpr std::string_view kSubjectColumns =
    "id, external_id, display_name, organization_id, grade_or_year, team_or_group, is_staff, "
    "notes, category_id, subcategory_id, thumbnail_path, jersey_number, position, reference, "
    "created_at, updated_at";

struct Subject {
  std::int64_t id = 0;
  std::string external_id;
  std::string display_name;
  std::int64_t organization_id = 0;
  std::optional<std::string> grade_or_year;
  std::optional<std::string> team_or_group;
  bool is_staff = false;
  std::optional<std::string> notes;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
  std::optional<std::string> thumbnail_path;
  std::optional<std::string> jersey_number;
  std::optional<std::string> position;
  std::optional<std::string> reference;
  std::string created_at;
  std::string updated_at;

  static Subject from_row(const Row &r);
};
json to_json(const Subject &subject);

// One of the texts below with its parameter.
std::vector<Subject> subject_rows_collect(Connection &conn, std::string_view sql,
                                          const Params &params);

// Texts for subject_rows_collect, each ordered by name (ASCII case folded),
// ?1 the organization, category or subcategory id.
std::string subjects_by_organization_sql();
std::string subjects_by_category_sql();
std::string subjects_by_subcategory_sql();
std::string subjects_uncategorized_sql();

std::vector<Subject> subjects_by_organization(Connection &conn, std::int64_t organization_id);
std::vector<Subject> subjects_by_category(Connection &conn, std::int64_t category_id);
std::vector<Subject> subjects_by_subcategory(Connection &conn, std::int64_t subcategory_id);
// An organization's subjects that have no category.
std::vector<Subject> subjects_uncategorized(Connection &conn, std::int64_t organization_id);

std::optional<Subject> subject_by_id(Connection &conn, std::int64_t id);

// Subjects without a thumbnail, each with the source image of its newest
// embedding (absent when it has none).
std::vector<std::pair<std::int64_t, std::optional<std::string>>>
subjects_missing_thumbnail_collect(Connection &conn);

// --- Headshot work -----------------------------------------------------------

// The team name of a subcategory; none when the row is missing or the name NULL.
std::optional<std::string> subcategory_team_name(Connection &conn, std::int64_t subcategory_id);

// How many subjects of the organization carry this Person ID, compared as given.
std::int64_t subjects_with_external_id_count(Connection &conn, std::int64_t organization_id,
                                             const std::string &external_id);

struct NewIndexedSubject {
  std::string external_id;
  std::string display_name;
  std::int64_t organization_id = 0;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
  std::optional<std::string> team_or_group;
  std::optional<std::string> jersey_number;
  std::optional<std::string> position;
};
// The new subject's id.
std::int64_t insert_indexed_subject(Connection &conn, const NewIndexedSubject &subject);

// The new reference's id.
std::int64_t insert_face_embedding(Connection &conn, std::int64_t subject_id, const Blob &embedding,
                                   const std::string &source_image_path, double quality_score,
                                   const std::string &model_version);

// Sets the number alone, as a headshot read it at indexing.
void subject_set_jersey_number(Connection &conn, std::int64_t subject_id,
                               const std::string &jersey_number);
// Sets the number and refreshes updated_at, as a re-read does.
void subject_reread_jersey_number(Connection &conn, std::int64_t subject_id,
                                  const std::string &jersey_number);

// A subject and the image its jersey number is read from: the source of its
// oldest reference that names one, else its thumbnail.
struct SubjectHeadshotSource {
  std::int64_t id = 0;
  std::string display_name;
  std::optional<std::string> source;
};
// Ordered by display name ignoring case; every organization without one.
std::vector<SubjectHeadshotSource>
subject_headshot_sources_collect(Connection &conn, std::optional<std::int64_t> organization_id);

// Subject id -> category id, for those of the ids that have a category.
std::map<std::int64_t, std::int64_t>
subject_categories_for_ids(Connection &conn, const std::vector<std::int64_t> &ids);

} // namespace lumora::db
