#pragma once
// Caption template sets: which metadata fields the stamping writes and the
// template each one is filled from. The strict reader is the one used for
// stored texts and for command payloads alike; the writer gives the compact
// text the levels store.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace lumora::templates {

// A text that does not read as a set (or a target name); what() names the
// problem and, for texts, its line and column.
class TemplateParseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The metadata field a template writes; the odd values are the list fields.
enum class FieldTarget : std::uint8_t {
  kUserComment = 0,
  kKeywords = 1,
  kCaptionAbstract = 2,
  kPersonInImage = 3,
};

inline constexpr std::array<FieldTarget, 4> kFieldTargets = {
    FieldTarget::kUserComment, FieldTarget::kKeywords, FieldTarget::kCaptionAbstract,
    FieldTarget::kPersonInImage};

// "UserComment", "Keywords", "Caption-Abstract", "PersonInImage".
std::string_view field_target_name(FieldTarget target);
// The ExifTool tag written, e.g. "XMP-iptcExt:PersonInImage".
std::string_view field_target_tag(FieldTarget target);
// Keywords and PersonInImage take one entry per value; the others one text.
constexpr bool is_list_target(FieldTarget target) { return (static_cast<int>(target) & 1) == 1; }
// Exact, case-sensitive; any other name throws the unknown-variant message.
FieldTarget parse_field_target(std::string_view name);

struct FieldTemplate {
  FieldTarget target = FieldTarget::kUserComment;
  std::string template_text; // "template" in JSON
  bool enabled = false;
  bool operator==(const FieldTemplate&) const = default;
};

struct TemplateSet {
  std::uint32_t version = 1; // stored and returned, never interpreted
  std::string joiner;
  std::vector<FieldTemplate> fields;
  bool operator==(const TemplateSet&) const = default;
};

// Used when no job, organization or application set applies.
TemplateSet builtin_template_set();

// One set as an object (keys in any order) or a positional array; every key
// required and none repeated, other keys skipped; only white space may follow.
TemplateSet parse_template_set(std::string_view text);

// Compact text, keys in declaration order.
std::string write_template_set(const TemplateSet& set);
json to_json(const TemplateSet& set);

} // namespace lumora::templates
