#include "commands/templates.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "templates/cascade.hpp"
#include "templates/template_set.hpp"
#include "templates/tokens.hpp"
#include "templates/validator.hpp"

namespace lumora {
namespace {

using templates::TemplateSet;

// The payload read from its text as sent, so a repeated key inside the set is
// seen; nothing for an absent or null payload unless one is required.
std::optional<TemplateSet> read_payload(const Args& args, bool required) {
  // Only the text is read: a copy of the parsed tree would be wasted work.
  if (!args.has_value("payload")) {
    if (!required) return std::nullopt;
    if (!args.has("payload")) throw args.missing_arg("payload");
  }
  auto raw = args.raw_member("payload");
  if (!raw) throw std::logic_error("payload parsed but missing from the argument text");
  try {
    return templates::parse_template_set(*raw);
  } catch (const templates::TemplateParseError& e) {
    throw args.invalid_arg("payload", e.what());
  }
}

// One level's own set: null when the row is missing or the column NULL.
json read_own_level(db::DbPool& pool, std::string_view sql, std::int64_t id,
                    std::string_view invalid_prefix) {
  auto text = pool.with_reader([&](db::Connection& c) {
    return db::query_one(c, sql, {id},
                         [](const db::Row& r) { return r.get<std::optional<std::string>>(0); });
  });
  if (!text || !*text) return nullptr;
  try {
    return templates::to_json(templates::parse_template_set(**text));
  } catch (const templates::TemplateParseError& e) {
    throw CommandError(fmt::format("{}{}", invalid_prefix, e.what()));
  }
}

// Stores the set (NULL for none); a missing row changes nothing and still answers.
json write_own_level(db::DbPool& pool, std::string_view sql, std::int64_t id,
                     const std::optional<TemplateSet>& set) {
  std::optional<std::string> text;
  if (set) text = templates::write_template_set(*set);
  pool.with_writer([&](db::Connection& c) { db::execute(c, sql, {text, id}); });
  return set ? templates::to_json(*set) : json(nullptr);
}

} // namespace

json templates_get_job(AppState& app, const Args& args) {
  auto job_id = args.required<std::int64_t>("jobId");
  return read_own_level(args.state(app.db, "pool"),
                        "SELECT stamp_templates FROM jobs WHERE id = ?1", job_id,
                        "invalid job stamp_templates: ");
}

json templates_set_job(AppState& app, const Args& args) {
  auto job_id = args.required<std::int64_t>("jobId");
  auto set = read_payload(args, false);
  return write_own_level(
      args.state(app.db, "pool"),
      "UPDATE jobs SET stamp_templates = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2", job_id,
      set);
}

json templates_get_org(AppState& app, const Args& args) {
  auto org_id = args.required<std::int64_t>("organizationId");
  return read_own_level(args.state(app.db, "pool"),
                        "SELECT stamp_templates FROM organizations WHERE id = ?1", org_id,
                        "invalid org stamp_templates: ");
}

json templates_set_org(AppState& app, const Args& args) {
  auto org_id = args.required<std::int64_t>("organizationId");
  auto set = read_payload(args, false);
  return write_own_level(
      args.state(app.db, "pool"),
      "UPDATE organizations SET stamp_templates = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
      org_id, set);
}

json templates_app_default(AppState& app, const Args& args) {
  db::DbPool& pool = args.state(app.db, "pool");
  return templates::to_json(pool.with_reader(templates::app_default_stamp_templates));
}

json templates_set_app_default(AppState& app, const Args& args) {
  TemplateSet set = *read_payload(args, true);
  std::string text = templates::write_template_set(set);
  args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    db::execute(c,
                "INSERT INTO settings (key, value) VALUES ('default_stamp_templates', ?1) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                {text});
  });
  return templates::to_json(set);
}

json templates_effective_for_job(AppState& app, const Args& args) {
  auto job_id = args.required<std::int64_t>("jobId");
  return templates::to_json(templates::stamp_templates_for_job(args.state(app.db, "pool"), job_id));
}

json templates_effective_for_org(AppState& app, const Args& args) {
  auto org_id = args.required<std::int64_t>("organizationId");
  db::DbPool& pool = args.state(app.db, "pool");
  return templates::to_json(pool.with_reader(
      [&](db::Connection& c) { return templates::stamp_templates_for_organization(c, org_id); }));
}

json templates_token_catalog(AppState&, const Args&) { return templates::token_catalog_json(); }

json templates_validate(AppState&, const Args& args) {
  return templates::to_json(templates::validate_template_set(*read_payload(args, true)));
}

void register_templates(CommandTable& table) {
  table.add("templates_get_job", templates_get_job);
  table.add("templates_set_job", templates_set_job);
  table.add("templates_get_org", templates_get_org);
  table.add("templates_set_org", templates_set_org);
  table.add("templates_app_default", templates_app_default);
  table.add("templates_set_app_default", templates_set_app_default);
  table.add("templates_effective_for_job", templates_effective_for_job);
  table.add("templates_effective_for_org", templates_effective_for_org);
  table.add("templates_token_catalog", templates_token_catalog);
  table.add("templates_validate", templates_validate);
}

} // namespace lumora
