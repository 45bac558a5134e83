// Export of a scope's subjects to the fixed nine-column CSV, and the import
// that previews and applies edits of it. Organization, category and team of a
// stored subject never change through it; a row without a Record ID becomes a
// new person of the scope the import runs in, once the user confirms.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/people/people.hpp"
#include "commands/people/subjects_csv_rows.hpp"
#include "commands/references.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/people.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"

namespace lumora::people {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::subjects_csv";

struct CsvExportFilter {
  std::int64_t organization_id = 0;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
  bool include_uncategorized = false; // accepted; takes no part in the choice

  static constexpr std::array<std::string_view, 4> kFields = {
      "organizationId", "categoryId", "subcategoryId", "includeUncategorized"};
  static CsvExportFilter from_arg(const json& v) {
    records::Fields f(v, "CsvExportFilter");
    return {f.required<std::int64_t>("organizationId"), f.optional<std::int64_t>("categoryId"),
            f.optional<std::int64_t>("subcategoryId"),
            f.optional<bool>("includeUncategorized").value_or(false)};
  }
};

// The scope of the screen the import runs from; new people are added there.
struct CsvImportScope {
  NewPeopleScope scope;

  static constexpr std::array<std::string_view, 3> kFields = {"organizationId", "categoryId",
                                                              "subcategoryId"};
  static CsvImportScope from_arg(const json& v) {
    records::Fields f(v, "CsvImportScope");
    return {{f.required<std::int64_t>("organizationId"), f.optional<std::int64_t>("categoryId"),
             f.optional<std::int64_t>("subcategoryId")}};
  }
};

std::optional<NewPeopleScope> scope_arg(const Args& args) {
  if (!args.has_value("scope")) return std::nullopt;
  return records::required_record<CsvImportScope>(args, "scope").scope;
}

// Written whole beside the target and synced before it replaces it: a failed
// export never leaves a half-written file under the chosen name. The target
// is the user's: only a regular file (or a link to one) is replaced, mode kept.
void write_export(const std::string& path, std::string_view text) {
  std::error_code folder_sync;
  try {
    folder_sync = write_user_file(path, text_bytes(text));
  } catch (const UserFileError& e) {
    throw CommandError(fmt::format("write CSV: {}", e.what()));
  } catch (const FileWriteError& e) {
    throw CommandError(fmt::format("write CSV: {}", e.cause()));
  }
  if (folder_sync) log::warn(kTarget, "flushing the folder of {}: {}", path, folder_sync.message());
}

json subjects_export_csv(AppState& app, const Args& args) {
  auto path = args.required<std::string>("path");
  auto filter = records::required_record<CsvExportFilter>(args, "filter");
  if (trim_unicode_white_space(path).empty()) throw CommandError("export path is empty");
  require_page_target(path, PageTarget::File);
  auto subjects = args.state(app.db, "pool").with_reader([&](db::Connection& conn) {
    if (filter.subcategory_id) return db::subjects_by_subcategory(conn, *filter.subcategory_id);
    if (filter.category_id) return db::subjects_by_category(conn, *filter.category_id);
    return db::subjects_by_organization(conn, filter.organization_id);
  });
  write_export(path, subjects_csv_text(subjects));
  return json{{"path", path}, {"row_count", subjects.size()}};
}

json subjects_import_csv_preview(AppState& app, const Args& args) {
  auto path = args.required<std::string>("path");
  require_page_path(path, PageUse::Import, {".csv", ".tsv", ".txt"});
  auto& pool = args.state(app.db, "pool");
  const std::optional<NewPeopleScope> scope = scope_arg(args);
  Validation v = check_subjects_csv(pool, path, CheckOn::Reader, scope);
  // A scope that is gone matters only to the people it would receive.
  if (scope && !v.new_rows.empty())
    pool.with_reader([&](db::Connection& c) {
      require_organization(c, scope->organization_id);
      require_subject_placement(c, scope->organization_id, scope->category_id,
                                scope->subcategory_id);
    });
  json valid_rows = json::array();
  for (const ValidRow& r : v.valid_rows)
    valid_rows.push_back(to_json(r));
  json new_rows = json::array();
  for (const NewRow& r : v.new_rows)
    new_rows.push_back(to_json(r));
  json errors = json::array();
  for (const RowError& e : v.errors)
    errors.push_back(to_json(e));
  json summary{{"total_rows", v.total_rows},
               {"changes", v.valid_rows.size()},
               {"unchanged", v.unchanged},
               {"errors", v.errors.size()},
               {"new_people", v.new_rows.size()}};
  return json{{"valid_rows", valid_rows},
              {"errors", errors},
              {"summary", summary},
              {"new_rows", new_rows},
              {"columns", to_json(v.columns)}};
}

// Runs every check of the preview on the file as it reads now: a file edited
// after its preview must not write blank Person IDs or one subject twice. New
// people are added only with createNew, the user's yes to the preview's list.
json subjects_import_csv_apply(AppState& app, const Args& args) {
  auto path = args.required<std::string>("path");
  require_page_path(path, PageUse::Import, {".csv", ".tsv", ".txt"});
  const std::optional<NewPeopleScope> scope = scope_arg(args);
  const bool create_new = args.optional<bool>("createNew").value_or(false);
  auto& pool = args.state(app.db, "pool");
  Validation v = check_subjects_csv(pool, path, CheckOn::Writer, scope);
  if (!v.errors.empty())
    throw CommandError(fmt::format(
        "CSV has {} validation error(s); fix and re-preview before applying.", v.errors.size()));
  if (!v.new_rows.empty() && !create_new)
    throw CommandError(fmt::format("The file adds {} new {} — confirm adding them, then apply.",
                                   v.new_rows.size(),
                                   v.new_rows.size() == 1 ? "person" : "people"));
  auto w = pool.writer();
  if (scope && !v.new_rows.empty()) {
    require_organization(w.conn(), scope->organization_id);
    require_subject_placement(w.conn(), scope->organization_id, scope->category_id,
                              scope->subcategory_id);
  }
  auto or_null = [](const std::string& s) -> db::Value {
    if (s.empty()) return nullptr;
    return s;
  };
  db::transaction(w.conn(), [&] {
    for (const ValidRow& r : v.valid_rows) {
      const auto& t = r.proposed.texts;
      // The unique index still guards a Person ID taken since the checks.
      db::execute(w.conn(),
                  "UPDATE subjects SET external_id = ?1, display_name = ?2, grade_or_year = ?3, "
                  "team_or_group = ?4, jersey_number = ?5, position = ?6, reference = ?7, "
                  "is_staff = ?8, updated_at = CURRENT_TIMESTAMP WHERE id = ?9",
                  {t[0], t[1], or_null(t[2]), or_null(t[3]), or_null(t[4]), or_null(t[5]),
                   or_null(t[6]), r.proposed.is_staff, r.record_id});
      if (w->changes() == 0)
        throw CommandError(fmt::format(
            "CSV update matched no rows for subject id {} (deleted while editing?)", r.record_id));
    }
    for (const NewRow& r : v.new_rows) {
      const auto& t = r.proposed.texts;
      db::execute(w.conn(),
                  "INSERT INTO subjects (external_id, display_name, organization_id, category_id, "
                  "subcategory_id, grade_or_year, team_or_group, jersey_number, position, "
                  "reference, is_staff) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                  {t[0], t[1], scope->organization_id, scope->category_id, scope->subcategory_id,
                   or_null(t[2]), or_null(t[3]), or_null(t[4]), or_null(t[5]), or_null(t[6]),
                   r.proposed.is_staff});
    }
  });
  return json{{"updated_count", v.valid_rows.size()}, {"created_count", v.new_rows.size()}};
}

} // namespace

void register_subjects_csv(CommandTable& table) {
  table.add("subjects_export_csv", subjects_export_csv);
  table.add("subjects_import_csv_preview", subjects_import_csv_preview);
  table.add("subjects_import_csv_apply", subjects_import_csv_apply);
}

} // namespace lumora::people
