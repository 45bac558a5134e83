#pragma once
// The set in force: the job's own set, else its organization's, else the
// application default, else the built-in set. Only a NULL column, a missing
// organization row or a missing settings row falls through; a stored text
// that does not read is an error, never a reason to look further. The editor
// and the stamping both resolve through here, so they always agree.
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "templates/template_set.hpp"

namespace lumora::templates {

enum class TemplateSource : std::uint8_t { kJob = 0, kOrganization = 1, kAppDefault = 2 };

// "job", "organization", "app_default".
std::string_view template_source_name(TemplateSource source);

struct EffectiveTemplateSet {
  TemplateSource source = TemplateSource::kAppDefault;
  TemplateSet set;
};

// {"source", "set"}
json to_json(const EffectiveTemplateSet& effective);

// A stored level's text; one that does not read throws CommandError
// "invalid stamp_templates JSON: {}".
TemplateSet parse_stored_template_set(std::string_view text);

// On a connection whose lock the caller holds. A settings row whose value is
// NULL is the SQL layer's invalid-column-type error, not the built-in set.
TemplateSet app_default_stamp_templates(db::Connection& conn);

// The organization's own set, else the application default; an unknown id is
// not an error. On a connection whose lock the caller holds.
EffectiveTemplateSet stamp_templates_for_organization(db::Connection& conn,
                                                      std::int64_t organization_id);

// Reads on one reader of the pool for its whole run (committed rows only). An
// unknown job fails with "Job {} not found".
EffectiveTemplateSet stamp_templates_for_job(db::DbPool& pool, std::int64_t job_id);

} // namespace lumora::templates
