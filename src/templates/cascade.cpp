/*
 * Resolves the template set for a job by asking one level at a time, stopping at the first that
 * holds a text. The job lookup hands over to the organization lookup, which hands over to the
 * settings lookup, all on the same connection, and the result carries the level that answered.
 * Stored texts from each level go through one parsing helper, so a bad text gives the same kind of
 * error wherever it was kept.
 */
#include "templates/cascade.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/query.hpp"

namespace lumora::templates {

std::string_view template_source_name(TemplateSource source) {
  switch (source) {
  case TemplateSource::kJob: return "job";
  case TemplateSource::kOrganization: return "organization";
  // Leaves the switch for the final return, so a value outside the enum also yields "app_default".
  case TemplateSource::kAppDefault: break;
  }
  return "app_default";
}

json to_json(const EffectiveTemplateSet& effective) {
  return json{{"source", template_source_name(effective.source)}, {"set", to_json(effective.set)}};
}

TemplateSet parse_stored_template_set(std::string_view text) {
  try {
    return parse_template_set(text);
  } catch (const TemplateParseError& e) {
    throw CommandError(fmt::format("invalid stamp_templates JSON: {}", e.what()));
  }
}

TemplateSet app_default_stamp_templates(db::Connection& conn) {
  auto value =
      db::query_one(conn, "SELECT value FROM settings WHERE key = 'default_stamp_templates'", {},
                    [](const db::Row& r) { return r.get<std::string>(0); });
  // No row was found. Callers still report the built-in set as kAppDefault, since it has no source
  // value of its own.
  if (!value) return builtin_template_set();
  return parse_stored_template_set(*value);
}

EffectiveTemplateSet stamp_templates_for_organization(db::Connection& conn,
                                                      std::int64_t organization_id) {
  auto text = db::query_one(conn, "SELECT stamp_templates FROM organizations WHERE id = ?1",
                            {organization_id},
                            [](const db::Row& r) { return r.get<std::optional<std::string>>(0); });
  // The outer optional is empty when there is no row, the inner one when the column is NULL. An
  // empty string is neither, so it goes to the parser.
  if (text && *text) return {TemplateSource::kOrganization, parse_stored_template_set(**text)};
  return {TemplateSource::kAppDefault, app_default_stamp_templates(conn)};
}

EffectiveTemplateSet stamp_templates_for_job(db::DbPool& pool, std::int64_t job_id) {
  struct JobLevel {
    std::optional<std::string> stamp_templates;
    std::int64_t organization_id;
  };
  // The return type is spelled out because a lambda cannot deduce one from the braced return
  // below.
  return pool.with_reader([&](db::Connection& c) -> EffectiveTemplateSet {
    auto job = db::query_one(
        c, "SELECT stamp_templates, organization_id FROM jobs WHERE id = ?1", {job_id},
        [](const db::Row& r) {
          return JobLevel{r.get<std::optional<std::string>>(0), r.get<std::int64_t>(1)};
        });
    if (!job) throw CommandError(fmt::format("Job {} not found", job_id));
    if (job->stamp_templates)
      return {TemplateSource::kJob, parse_stored_template_set(*job->stamp_templates)};
    return stamp_templates_for_organization(c, job->organization_id);
  });
}

} // namespace lumora::templates
