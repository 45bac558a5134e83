#pragma once
// What the templates become when a job photo is stamped: the token values of
// one subject, the renderer, and the rule that turns the texts of several
// subjects into one value per metadata field. Pure: no state, no database.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "templates/template_set.hpp"

namespace lumora::templates {

// Token name -> text. A name missing from the map renders as nothing.
using TokenValues = std::map<std::string, std::string, std::less<>>;

// The rows a subject's values come from; NULL columns are absent.
struct StampJobValues {
  std::string file_path;
  std::string job_external_id;
  std::string job_name;
  std::optional<std::string> shoot_date;
  std::string organization_name;
};

struct StampSubjectValues {
  std::string external_id;
  std::string display_name;
  std::optional<std::string> grade_or_year;
  std::optional<std::string> team_or_group;
  std::optional<std::string> notes;
  std::optional<std::string> stamp_value; // the subject's assignment to the job
  std::optional<std::string> secondary_code;
  std::optional<std::string> jersey_number;
  std::optional<std::string> category_name;
};

// Exactly the tokens the stamping knows: the subject's, the job's, the file's,
// and the fourteen photo-date tokens, which stay empty.
TokenValues stamp_token_values(const StampJobValues& job, const StampSubjectValues& subject);

// "2026-09-14" or "2026-09-14T08:00:00" -> "09/14/2026"; any other shape as stored.
std::string stamp_shoot_date(std::string_view stored);
// The last name component of a path; empty for one ending in "..".
std::string stamp_filename(std::string_view path);
// The name up to its last "."; a name whose only "." leads it stays whole.
std::string stamp_filename_no_ext(std::string_view name);

// Fills "{token}" placeholders (names of a-z, 0-9, "_" and ":"); every other
// "{" is copied as it stands.
std::string render_stamp_template(std::string_view text, const TokenValues& values);

// One text, or one item per subject for the list fields.
struct StampedValue {
  bool multi = false;
  std::string value;               // single
  std::vector<std::string> values; // multi
  bool operator==(const StampedValue&) const = default;
};

struct ResolvedField {
  FieldTarget target = FieldTarget::kUserComment;
  StampedValue value;
  bool operator==(const ResolvedField&) const = default;
};

// The set's enabled, non-blank fields in order, each rendered once per subject
// (in the order given); empty renderings are dropped and a field left with
// none is left out. Single fields join their texts with the set's joiner. A
// list field gives one value per piece of its template and subject, blank
// ones dropped and each value once, in the order first met.
std::vector<ResolvedField> resolve_stamp_fields(const TemplateSet& set,
                                                const std::vector<TokenValues>& subjects);

// {"kind":"single","value":...} or {"kind":"multi","values":[...]}.
json to_json(const StampedValue& value);
// Keyed by target name; a later field of the same target replaces the earlier.
json stamped_values_json(const std::vector<ResolvedField>& fields);
// The fields back from that JSON text; entries it cannot read are skipped, and
// a text that is not JSON throws json's parse error.
std::vector<ResolvedField> parse_stamped_values(std::string_view text);

} // namespace lumora::templates
