/*
 * Reads and writes organizations, categories, subcategories, subjects and face embeddings through
 * a connection supplied by the caller. Most reads follow one path: a column-list constant is
 * formatted into a SELECT, the id is bound as a parameter, and from_row turns each row into a
 * record by column position, which to_json can then turn into an object. The column constant,
 * from_row and the record's field order must therefore change together. No function here opens a
 * transaction, so a caller that needs several writes to succeed or fail as one must provide it.
 */
#include "db/people.hpp"

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

// --- Organizations -----------------------------------------------------------

Organization Organization::from_row(const Row &r) {
  // Columns are read by position, so this order must match both kOrganizationColumns and the field
  // order of the struct. Several neighbours share a type, so a swap would compile and silently mix
  // up the values.
  return {r.get<std::int64_t>(0),
          r.get<std::string>(1),
          r.get<std::optional<std::string>>(2),
          r.get<std::optional<std::string>>(3),
          r.get<std::optional<std::string>>(4),
          r.get<std::string>(5),
          r.get<std::string>(6),
          r.get<std::optional<std::string>>(7)};
}

// Keys are the column names. A new field has to be added here by hand, or it is loaded but never
// reaches the JSON.
json to_json(const Organization &o) {
  json j;
  j["id"] = json_value(o.id);
  j["name"] = json_value(o.name);
  j["org_type"] = json_value(o.org_type);
  j["notes"] = json_value(o.notes);
  j["stamp_templates"] = json_value(o.stamp_templates);
  j["created_at"] = json_value(o.created_at);
  j["updated_at"] = json_value(o.updated_at);
  j["cloud_client_id"] = json_value(o.cloud_client_id);
  return j;
}

// An id without a row gives an empty optional. Only the column list is formatted into the text;
// the id is bound to ?1.
std::optional<Organization> organization_by_id(Connection &conn, std::int64_t id) {
  return query_one(conn,
                   fmt::format("SELECT {} FROM organizations WHERE id = ?1", kOrganizationColumns),
                   {id}, Organization::from_row);
}

// NOCASE folds ASCII letters only, so "adams" and "Adams" compare equal while "Émile" sorts after
// "zoe". Equal names have no further tie-break, so their relative order is not fixed.
std::vector<Organization> load_organizations(Connection &conn) {
  return query_list(conn,
                    fmt::format("SELECT {} FROM organizations ORDER BY name COLLATE NOCASE",
                                kOrganizationColumns),
                    {}, Organization::from_row);
}

// --- Categories and subcategories --------------------------------------------

Category Category::from_row(const Row &r) {
  return {r.get<std::int64_t>(0), r.get<std::int64_t>(1),
          r.get<std::string>(2),  r.get<std::optional<std::string>>(3),
          r.get<std::int64_t>(4), r.get<std::string>(5),
          r.get<std::string>(6)};
}

json to_json(const Category &c) {
  json j;
  j["id"] = json_value(c.id);
  j["organization_id"] = json_value(c.organization_id);
  j["name"] = json_value(c.name);
  j["description"] = json_value(c.description);
  j["sort_order"] = json_value(c.sort_order);
  j["created_at"] = json_value(c.created_at);
  j["updated_at"] = json_value(c.updated_at);
  return j;
}

CategoryWithCount CategoryWithCount::from_row(const Row &r) {
  // Position 5 is the integer subject count here, where the plain Category has its created_at
  // text, so the two column lists are not interchangeable.
  return {r.get<std::int64_t>(0), r.get<std::int64_t>(1),
          r.get<std::string>(2),  r.get<std::optional<std::string>>(3),
          r.get<std::int64_t>(4), r.get<std::int64_t>(5)};
}

json to_json(const CategoryWithCount &c) {
  json j;
  j["id"] = json_value(c.id);
  j["organization_id"] = json_value(c.organization_id);
  j["name"] = json_value(c.name);
  j["description"] = json_value(c.description);
  j["sort_order"] = json_value(c.sort_order);
  j["subject_count"] = json_value(c.subject_count);
  return j;
}

Subcategory Subcategory::from_row(const Row &r) {
  // Positions 3 to 6 are all nullable text; only their order tells display name, description, team
  // name and reference base apart.
  return {r.get<std::int64_t>(0),
          r.get<std::int64_t>(1),
          r.get<std::string>(2),
          r.get<std::optional<std::string>>(3),
          r.get<std::optional<std::string>>(4),
          r.get<std::optional<std::string>>(5),
          r.get<std::optional<std::string>>(6),
          r.get<std::int64_t>(7),
          r.get<std::string>(8),
          r.get<std::string>(9)};
}

json to_json(const Subcategory &s) {
  json j;
  j["id"] = json_value(s.id);
  j["category_id"] = json_value(s.category_id);
  j["name"] = json_value(s.name);
  j["display_name"] = json_value(s.display_name);
  j["description"] = json_value(s.description);
  j["team_name"] = json_value(s.team_name);
  j["reference_base"] = json_value(s.reference_base);
  j["sort_order"] = json_value(s.sort_order);
  j["created_at"] = json_value(s.created_at);
  j["updated_at"] = json_value(s.updated_at);
  return j;
}

SubcategoryWithCount SubcategoryWithCount::from_row(const Row &r) {
  // This list leaves out the description, so from position 4 on the indexes are not those of
  // Subcategory: position 4 is the team name here, and the sort order moves from 7 to 6.
  return {r.get<std::int64_t>(0),
          r.get<std::int64_t>(1),
          r.get<std::string>(2),
          r.get<std::optional<std::string>>(3),
          r.get<std::optional<std::string>>(4),
          r.get<std::optional<std::string>>(5),
          r.get<std::int64_t>(6),
          r.get<std::int64_t>(7)};
}

// The description and both timestamps are absent because the counted query does not load them; use
// the plain Subcategory where they are needed.
json to_json(const SubcategoryWithCount &s) {
  json j;
  j["id"] = json_value(s.id);
  j["category_id"] = json_value(s.category_id);
  j["name"] = json_value(s.name);
  j["display_name"] = json_value(s.display_name);
  j["team_name"] = json_value(s.team_name);
  j["reference_base"] = json_value(s.reference_base);
  j["sort_order"] = json_value(s.sort_order);
  j["subject_count"] = json_value(s.subject_count);
  return j;
}

// The table is aliased as c, which the counted column list has to fit. The manual sort_order
// decides first, and the name only separates equal values. An organization without categories
// gives an empty list.
std::vector<CategoryWithCount> category_rows_collect(Connection &conn,
                                                     std::int64_t organization_id) {
  return query_list(conn,
                    fmt::format("SELECT {} FROM categories c WHERE c.organization_id = ?1 "
                                "ORDER BY c.sort_order, c.name COLLATE NOCASE",
                                kCategoryWithCountColumns),
                    {organization_id}, CategoryWithCount::from_row);
}

std::optional<Category> category_by_id(Connection &conn, std::int64_t id) {
  return query_one(conn, fmt::format("SELECT {} FROM categories WHERE id = ?1", kCategoryColumns),
                   {id}, Category::from_row);
}

// The meaning of id depends on scope: an organization id for Organization, otherwise a category
// id. Both are plain integers, so a mismatched pair raises no error and simply returns the wrong
// rows or none.
std::vector<SubcategoryWithCount> subcategory_rows_collect(Connection &conn, SubcategoryScope scope,
                                                           std::int64_t id) {
  // Subcategories hold no organization id in this query's terms, so the organization branch
  // reaches it by joining categories. It sorts across all categories together: two subcategories
  // with sort_order 1 from different categories stand side by side, ordered by name. Both branches
  // alias the table as s, so one column list serves both.
  std::string sql =
      scope == SubcategoryScope::Organization
          ? fmt::format("SELECT {} FROM subcategories s JOIN categories c ON c.id = s.category_id "
                        "WHERE c.organization_id = ?1 ORDER BY s.sort_order, s.name COLLATE NOCASE",
                        kSubcategoryWithCountColumns)
          : fmt::format("SELECT {} FROM subcategories s WHERE s.category_id = ?1 "
                        "ORDER BY s.sort_order, s.name COLLATE NOCASE",
                        kSubcategoryWithCountColumns);
  return query_list(conn, sql, {id}, SubcategoryWithCount::from_row);
}

std::optional<Subcategory> subcategory_by_id(Connection &conn, std::int64_t id) {
  return query_one(conn,
                   fmt::format("SELECT {} FROM subcategories WHERE id = ?1", kSubcategoryColumns),
                   {id}, Subcategory::from_row);
}

// --- Subjects ----------------------------------------------------------------

Subject Subject::from_row(const Row &r) {
  // Sixteen columns in the order of kSubjectColumns. Positions 8 and 9, category and subcategory,
  // are optional because a subject may have neither; reading them as plain integers would lose
  // that state. Positions 10 to 13 are four nullable texts in a row, where a swap would go
  // unnoticed by the compiler.
  return {r.get<std::int64_t>(0),
          r.get<std::string>(1),
          r.get<std::string>(2),
          r.get<std::int64_t>(3),
          r.get<std::optional<std::string>>(4),
          r.get<std::optional<std::string>>(5),
          r.get<bool>(6),
          r.get<std::optional<std::string>>(7),
          r.get<std::optional<std::int64_t>>(8),
          r.get<std::optional<std::int64_t>>(9),
          r.get<std::optional<std::string>>(10),
          r.get<std::optional<std::string>>(11),
          r.get<std::optional<std::string>>(12),
          r.get<std::optional<std::string>>(13),
          r.get<std::string>(14),
          r.get<std::string>(15)};
}

json to_json(const Subject &s) {
  json j;
  j["id"] = json_value(s.id);
  j["external_id"] = json_value(s.external_id);
  j["display_name"] = json_value(s.display_name);
  j["organization_id"] = json_value(s.organization_id);
  j["grade_or_year"] = json_value(s.grade_or_year);
  j["team_or_group"] = json_value(s.team_or_group);
  j["is_staff"] = json_value(s.is_staff);
  j["notes"] = json_value(s.notes);
  j["category_id"] = json_value(s.category_id);
  j["subcategory_id"] = json_value(s.subcategory_id);
  j["thumbnail_path"] = json_value(s.thumbnail_path);
  j["jersey_number"] = json_value(s.jersey_number);
  j["position"] = json_value(s.position);
  j["reference"] = json_value(s.reference);
  j["created_at"] = json_value(s.created_at);
  j["updated_at"] = json_value(s.updated_at);
  return j;
}

// Runs any subject query, provided that it selects exactly kSubjectColumns in that order and that
// params fill its numbered placeholders. The SQL builders below meet the first condition and each
// expect one id as ?1.
std::vector<Subject> subject_rows_collect(Connection &conn, std::string_view sql,
                                          const Params &params) {
  return query_list(conn, sql, params, Subject::from_row);
}

std::string subjects_by_organization_sql() {
  return fmt::format(
      "SELECT {} FROM subjects WHERE organization_id = ?1 ORDER BY display_name COLLATE NOCASE",
      kSubjectColumns);
}

std::string subjects_by_category_sql() {
  return fmt::format(
      "SELECT {} FROM subjects WHERE category_id = ?1 ORDER BY display_name COLLATE NOCASE",
      kSubjectColumns);
}

std::string subjects_by_subcategory_sql() {
  return fmt::format(
      "SELECT {} FROM subjects WHERE subcategory_id = ?1 ORDER BY display_name COLLATE NOCASE",
      kSubjectColumns);
}

// Needs IS NULL, since a comparison with = NULL matches no row. Only category_id is tested;
// subcategory_id plays no part.
std::string subjects_uncategorized_sql() {
  return fmt::format("SELECT {} FROM subjects WHERE organization_id = ?1 AND category_id IS NULL "
                     "ORDER BY display_name COLLATE NOCASE",
                     kSubjectColumns);
}

std::vector<Subject> subjects_by_organization(Connection &conn, std::int64_t organization_id) {
  return subject_rows_collect(conn, subjects_by_organization_sql(), {organization_id});
}

// Matches the subject's own category_id, so subjects that also have a subcategory are included
// when that category is set on them.
std::vector<Subject> subjects_by_category(Connection &conn, std::int64_t category_id) {
  return subject_rows_collect(conn, subjects_by_category_sql(), {category_id});
}

std::vector<Subject> subjects_by_subcategory(Connection &conn, std::int64_t subcategory_id) {
  return subject_rows_collect(conn, subjects_by_subcategory_sql(), {subcategory_id});
}

std::vector<Subject> subjects_uncategorized(Connection &conn, std::int64_t organization_id) {
  return subject_rows_collect(conn, subjects_uncategorized_sql(), {organization_id});
}

std::optional<Subject> subject_by_id(Connection &conn, std::int64_t id) {
  return query_one(conn, fmt::format("SELECT {} FROM subjects WHERE id = ?1", kSubjectColumns),
                   {id}, Subject::from_row);
}

// Pairs each subject whose thumbnail is NULL or empty with the image path of its newest embedding.
// The path is empty when the subject has no embeddings, and also when the newest one has no path,
// even if an older one does. The subjects come in no set order.
std::vector<std::pair<std::int64_t, std::optional<std::string>>>
subjects_missing_thumbnail_collect(Connection &conn) {
  return query_list(
      conn,
      "SELECT s.id, ( SELECT fe.source_image_path FROM face_embeddings fe WHERE "
      "fe.subject_id = s.id ORDER BY fe.created_at DESC LIMIT 1 ) FROM subjects s "
      "WHERE s.thumbnail_path IS NULL OR s.thumbnail_path = ''",
      {}, [](const Row &r) {
        return std::pair{r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1)};
      });
}

// The query yields an optional inside an optional: the outer one is empty when the row does not
// exist, the inner one when team_name is NULL. value_or flattens them, so callers cannot tell the
// two cases apart.
std::optional<std::string> subcategory_team_name(Connection &conn, std::int64_t subcategory_id) {
  return query_one(conn, "SELECT team_name FROM subcategories WHERE id = ?1", {subcategory_id},
                   [](const Row &r) { return r.get<std::optional<std::string>>(0); })
      .value_or(std::nullopt);
}

// COUNT always returns one row, so no match gives 0. When an existing subject is checked for a
// duplicate id, that subject is counted too, so 1 can mean only itself.
std::int64_t subjects_with_external_id_count(Connection &conn, std::int64_t organization_id,
                                             const std::string &external_id) {
  return query_scalar<std::int64_t>(
      conn, "SELECT COUNT(*) FROM subjects WHERE organization_id = ?1 AND external_id = ?2",
      {organization_id, external_id});
}

// Sets eight columns and leaves the others, such as is_staff, notes and the timestamps, to the
// table's defaults.
std::int64_t insert_indexed_subject(Connection &conn, const NewIndexedSubject &s) {
  execute(conn,
          "INSERT INTO subjects (external_id, display_name, organization_id, category_id, "
          "subcategory_id, team_or_group, jersey_number, position) VALUES (?1, ?2, ?3, ?4, ?5, "
          "?6, ?7, ?8)",
          {s.external_id, s.display_name, s.organization_id, s.category_id, s.subcategory_id,
           s.team_or_group, s.jersey_number, s.position});
  // The row id belongs to the connection's latest insert, so it must be read before anything else
  // inserts on this connection.
  return conn.last_insert_rowid();
}

// Adds a row each time and replaces nothing, so a subject can collect several embeddings. The
// headshot queries in this file choose among them by created_at, which this insert leaves to the
// table. model_version is stored beside the vector, as embeddings of different models are not
// comparable.
std::int64_t insert_face_embedding(Connection &conn, std::int64_t subject_id, const Blob &embedding,
                                   const std::string &source_image_path, double quality_score,
                                   const std::string &model_version) {
  execute(conn,
          "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, "
          "model_version) VALUES (?1, ?2, ?3, ?4, ?5)",
          {subject_id, embedding, source_image_path, quality_score, model_version});
  return conn.last_insert_rowid();
}

// Unlike subject_reread_jersey_number, this statement does not set updated_at. An unknown id
// matches no row, and the void return does not report that.
void subject_set_jersey_number(Connection &conn, std::int64_t subject_id,
                               const std::string &jersey_number) {
  execute(conn, "UPDATE subjects SET jersey_number = ?1 WHERE id = ?2",
          {jersey_number, subject_id});
}

// Sets updated_at along with the number, even if the number is the same as before.
// CURRENT_TIMESTAMP is UTC text with a resolution of one second.
void subject_reread_jersey_number(Connection &conn, std::int64_t subject_id,
                                  const std::string &jersey_number) {
  execute(conn,
          "UPDATE subjects SET jersey_number = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
          {jersey_number, subject_id});
}

// Gives one entry per subject, for one organization or, with an empty optional, for all of them.
// Subjects without any image are kept with an empty path, so callers must handle that.
std::vector<SubjectHeadshotSource>
subject_headshot_sources_collect(Connection &conn, std::optional<std::int64_t> organization_id) {
  // Takes the oldest embedding that has a path and falls back to the thumbnail. With embeddings
  // created on day 1 without a path, day 2 with a.jpg and day 3 with b.jpg, the result is a.jpg;
  // subjects_missing_thumbnail_collect would pick b.jpg. The text ends before WHERE so that both
  // branches below can extend it.
  constexpr std::string_view kSelect =
      "SELECT s.id, s.display_name, COALESCE( (SELECT fe.source_image_path FROM face_embeddings "
      "fe WHERE fe.subject_id = s.id AND fe.source_image_path IS NOT NULL ORDER BY fe.created_at "
      "LIMIT 1), s.thumbnail_path) FROM subjects s";
  const auto map = [](const Row &r) {
    return SubjectHeadshotSource{r.get<std::int64_t>(0), r.get<std::string>(1),
                                 r.get<std::optional<std::string>>(2)};
  };
  if (organization_id)
    return query_list(conn,
                      fmt::format("{} WHERE s.organization_id = ?1 ORDER BY s.display_name "
                                  "COLLATE NOCASE",
                                  kSelect),
                      {*organization_id}, map);
  return query_list(conn, fmt::format("{} ORDER BY s.display_name COLLATE NOCASE", kSelect), {},
                    map);
}

// Maps subject id to category id. Unknown ids and subjects without a category are absent from the
// map, so look entries up with find and do not expect one for each id passed in.
std::map<std::int64_t, std::int64_t>
subject_categories_for_ids(Connection &conn, const std::vector<std::int64_t> &ids) {
  std::map<std::int64_t, std::int64_t> out;
  // query_list_in receives the ids separately from the text, with {0} marking their place in the
  // IN list. The NOT NULL filter is what allows category_id to be read as a plain integer.
  auto rows = query_list_in(
      conn, "SELECT id, category_id FROM subjects WHERE id IN ({0}) AND category_id IS NOT NULL",
      ids, {}, [](const Row &r) {
        return std::pair{r.get<std::int64_t>(0), r.get<std::int64_t>(1)};
      });
  for (const auto &[subject, category] : rows)
    out.insert_or_assign(subject, category);
  return out;
}

} // namespace lumora::db
