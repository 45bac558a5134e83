#pragma once
// The check the template editor runs before it saves a set: blank enabled
// fields and tokens outside the catalogue. Reads nothing but the set.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "templates/template_set.hpp"

namespace lumora::templates {

struct TemplateIssue {
  FieldTarget field_target = FieldTarget::kUserComment;
  std::string kind;   // "empty_template_enabled" or "unknown_token"
  std::string detail; // the text shown under the field
  bool operator==(const TemplateIssue&) const = default;
};

struct TemplateValidation {
  bool ok = true; // exactly when issues is empty
  std::vector<TemplateIssue> issues;
};

// Disabled fields are skipped whatever they hold; issues come in field order,
// then scan order, a repeated token once per occurrence.
TemplateValidation validate_template_set(const TemplateSet& set);

// True when the text is empty or only Unicode white space.
bool is_blank_text(std::string_view text);

json to_json(const TemplateIssue& issue);
json to_json(const TemplateValidation& validation);

} // namespace lumora::templates
