/*
 * Checks which issues validate_template_set reports for a set's fields, and the JSON form of its
 * answer. Small builders make the expected issues, so each table row reads as fields in, issues
 * out. Disabled fields yield nothing, a blank enabled field yields one issue, and bad tokens yield
 * one issue per occurrence.
 */
#include "templates/validator.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumora::templates {
namespace {

constexpr auto kUC = FieldTarget::kUserComment;
constexpr auto kKW = FieldTarget::kKeywords;
constexpr auto kCA = FieldTarget::kCaptionAbstract;
constexpr auto kPI = FieldTarget::kPersonInImage;

const std::string kBlank = "Field is enabled but the template is blank.";

TemplateIssue unknown(FieldTarget t, const std::string& token) {
  return {t, "unknown_token", "`{" + token + "}` is not a recognized token"};
}
// Shares the unknown_token kind with the builder above; only the detail differs. A colon inside
// the braces selects this wording, as in {roster:col_b}.
TemplateIssue custom(FieldTarget t, const std::string& token) {
  return {t, "unknown_token", "`{" + token + "}` (custom tokens land in Phase 2)"};
}
TemplateIssue blank(FieldTarget t) { return {t, "empty_template_enabled", kBlank}; }

struct ValidatorCase {
  const char* name;
  std::vector<FieldTemplate> fields;
  std::vector<TemplateIssue> expected;
};

TEST(TemplateValidator, Cases) {
  // Text in braces counts as a token only if it is shaped like one: {bogus} is reported, while
  // {Team}, {x-y} and {} pass as plain text. In the last row {zz}, the blank field, {yy:1} and
  // {xx} give four issues in that order, and {ww} gives none because its field is disabled.
  const std::vector<ValidatorCase> cases = {
      {"all disabled and blank",
       {{kUC, "", false}, {kKW, "", false}, {kCA, "", false}, {kPI, "", false}},
       {}},
      {"disabled field with a bad template", {{kUC, "{bogus} {a:b}", false}}, {}},
      {"only spaces, no token issues", {{kKW, "   ", true}}, {blank(kKW)}},
      {"Unicode white space is blank", {{kCA, "\u00A0\u3000\t\u2028", true}}, {blank(kCA)}},
      {"no-break space inside text is not blank", {{kCA, "\u00A0x", true}}, {}},
      {"unknown token", {{kKW, "{person_name}, {team}, {bogus}", true}}, {unknown(kKW, "bogus")}},
      {"custom token even with a catalogue name",
       {{kUC, "{roster:col_b}", true}},
       {custom(kUC, "roster:col_b")}},
      {"the same unknown token twice",
       {{kPI, "{nope}-{nope}", true}},
       {unknown(kPI, "nope"), unknown(kPI, "nope")}},
      {"braced texts that are not tokens",
       {{kKW, "{Team} {first name} {a|b} {} {x-y} {caf\u00e9}", true}},
       {}},
      {"double braces are not checked", {{kKW, "{{person_name}} {{bogus}}", true}}, {}},
      {"a brace never closed", {{kKW, "{person_name", true}}, {}},
      {"lone braces are plain text", {{kKW, "} { }", true}}, {}},
      {"scan resumes after the closing brace",
       {{kKW, "{a b}{bogus}", true}},
       {unknown(kKW, "bogus")}},
      {"fields in order, then scan order",
       {{kPI, "{zz}", true}, {kUC, " ", true}, {kKW, "{yy:1}{xx}", true}, {kCA, "{ww}", false}},
       {unknown(kPI, "zz"), blank(kUC), custom(kKW, "yy:1"), unknown(kKW, "xx")}},
  };
  for (const auto& c : cases) {
    TemplateValidation v = validate_template_set(TemplateSet{1, "; ", c.fields});
    // Vector equality makes order and repeats count, so {nope}-{nope} must give two equal issues.
    EXPECT_EQ(v.issues, c.expected) << c.name;
    EXPECT_EQ(v.ok, c.expected.empty()) << c.name;
  }
}

TEST(TemplateValidator, AnswerShape) {
  TemplateValidation v = validate_template_set(TemplateSet{1, "; ", {{kKW, "{bogus}", true}}});
  // Comparing dumped text also fixes the key order, which comparing parsed values might not.
  EXPECT_EQ(to_json(v).dump(),
            R"({"ok":false,"issues":[{"field_target":"Keywords","kind":"unknown_token",)"
            R"("detail":"`{bogus}` is not a recognized token"}]})");
  // With no issues the list is still written, as an empty array.
  EXPECT_EQ(to_json(validate_template_set(builtin_template_set())).dump(),
            R"({"ok":true,"issues":[]})");
}

} // namespace
} // namespace lumora::templates
