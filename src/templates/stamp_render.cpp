/*
 * Turns job and subject values into the texts for each metadata field. stamp_token_values builds
 * one map per subject, resolve_stamp_fields renders a set's fields against all those maps and
 * merges the results, and stamped_values_json and parse_stamped_values carry them to JSON and
 * back. Rendering has no failure result: a name the map lacks adds nothing and a brace that opens
 * no token is copied. The order of the subjects decides the order of the merged texts.
 */
#include "templates/stamp_render.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace lumora::templates {
namespace {

// The photo's own dates are not read when stamping; the tokens exist and are empty.
constexpr std::array<std::string_view, 14> kDateTokens = {
    "capture_date", "dow", "dow3", "month_name",       "month", "month3",    "day",
    "day2",         "yr4", "yr2",  "capture_date_iso", "imap",  "today_iso", "modified_date_iso"};

// An upper-case letter or a space between braces makes the whole run literal, so "{Team}" is
// printed as written. A name with ":" does count as a token, and since stamp_token_values sets
// none, it renders as nothing from its maps.
bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

// Where a list field's template divides into separate values.
constexpr std::string_view kListSeparator = ", ";

// The pieces keep their own spacing.
std::vector<std::string_view> split_list_template(std::string_view text) {
  // The pieces are views into the template, which must outlive them. "{person_name}, {team}" gives
  // two pieces, a text without the separator gives itself, and one that ends in the separator
  // gives a last empty piece, which resolve_stamp_fields later drops as blank.
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t sep = text.find(kListSeparator, at);
    pieces.push_back(text.substr(at, sep == std::string_view::npos ? sep : sep - at));
    if (sep == std::string_view::npos) break;
    at = sep + kListSeparator.size();
  }
  return pieces;
}

} // namespace

std::string stamp_shoot_date(std::string_view stored) {
  // Without a 'T', find returns npos and substr keeps the whole text.
  std::string_view date = stored.substr(0, stored.find('T'));
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    std::size_t dash = date.find('-', at);
    pieces.push_back(date.substr(at, dash == std::string_view::npos ? dash : dash - at));
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  // Only the number of pieces is checked, not their digits or lengths. The fallback returns the
  // stored text with its time part, not the shortened date.
  if (pieces.size() != 3) return std::string(stored);
  return std::string(pieces[1]) + "/" + std::string(pieces[2]) + "/" + std::string(pieces[0]);
}

std::string stamp_filename(std::string_view path) {
  // Trailing slashes go first so that "a/b/" gives "b". One character is always left, so "/" ends
  // the loop and comes out as an empty name.
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == ".." || name == "." || name == "/") return {};
  return std::string(name);
}

std::string stamp_filename_no_ext(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // "a.tar.gz" becomes "a.tar", while ".hidden" and "readme" stay whole.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

TokenValues stamp_token_values(const StampJobValues& job, const StampSubjectValues& s) {
  auto text = [](const std::optional<std::string>& v) { return v.value_or(std::string()); };
  TokenValues v;
  v["person_id"] = s.external_id;
  v["person_name"] = s.display_name;
  v["grade"] = text(s.grade_or_year);
  v["team"] = text(s.team_or_group);
  v["notes"] = text(s.notes);
  v["jersey_number"] = text(s.jersey_number);
  v["category"] = text(s.category_name);
  v["job_id"] = job.job_external_id;
  v["job_name"] = job.job_name;
  v["organization"] = job.organization_name;
  v["shoot_date"] = job.shoot_date ? stamp_shoot_date(*job.shoot_date) : std::string();
  v["shoot_date_iso"] = text(job.shoot_date);
  v["event_id"] = text(s.stamp_value);
  v["secondary_code"] = text(s.secondary_code);
  v["filename"] = stamp_filename(job.file_path);
  // Reads the entry set on the line before, so the two must stay in this order; read earlier,
  // operator[] would supply an empty name.
  v["filename_no_ext"] = stamp_filename_no_ext(v["filename"]);
  for (std::string_view name : kDateTokens)
    v[std::string(name)] = std::string();
  return v;
}

std::string render_stamp_template(std::string_view text, const TokenValues& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      out += text[i++];
      continue;
    }
    std::size_t close = text.find('}', i + 1);
    // The second test needs at least one character between the braces, so "{}" is copied as text.
    if (close != std::string_view::npos && close > i + 1) {
      std::string_view name = text.substr(i + 1, close - i - 1);
      bool token = true;
      for (char c : name)
        token = token && token_char(c);
      if (token) {
        // The value is appended without being scanned again, so braces inside a subject's name or
        // notes are never expanded.
        if (auto it = values.find(name); it != values.end()) out += it->second;
        i = close + 1;
        continue;
      }
    }
    // Only the brace is copied and the scan resumes at the next character, which lets an inner
    // token still be found: with team "A", "{{team}}" renders as "{A}".
    out += '{';
    ++i;
  }
  return out;
}

std::vector<ResolvedField> resolve_stamp_fields(const TemplateSet& set,
                                                const std::vector<TokenValues>& subjects) {
  std::vector<ResolvedField> out;
  for (const FieldTemplate& field : set.fields) {
    if (!field.enabled || trim_unicode_white_space(field.template_text).empty()) continue;
    std::vector<std::string> kept;
    if (is_list_target(field.target)) {
      // Split the template, not the text, so a value that holds ", " (a name
      // written "Diaz, Bo") stays one item.
      const std::vector<std::string_view> pieces = split_list_template(field.template_text);
      for (const TokenValues& values : subjects) {
        for (std::string_view piece : pieces) {
          std::string text = render_stamp_template(piece, values);
          // The blank test only decides whether to keep the text; its outer spaces stay, so "Red"
          // and " Red" are two different values.
          if (trim_unicode_white_space(text).empty()) continue;
          // With "{person_name}, {team}" and the subjects Ann and Bo, both in Red, the list
          // becomes Ann, Red, Bo: the second Red is already there.
          if (std::find(kept.begin(), kept.end(), text) == kept.end())
            kept.push_back(std::move(text));
        }
      }
    } else {
      for (const TokenValues& values : subjects) {
        std::string text = render_stamp_template(field.template_text, values);
        // Looser than the list branch: a text of spaces is kept and repeats are too, so two
        // subjects that both render "A" with the joiner "; " give "A; A".
        if (!text.empty()) kept.push_back(std::move(text));
      }
    }
    if (kept.empty()) continue;
    ResolvedField r;
    r.target = field.target;
    if (is_list_target(field.target)) {
      r.value.multi = true;
      r.value.values = std::move(kept);
    } else {
      for (std::size_t k = 0; k < kept.size(); ++k)
        r.value.value += (k ? set.joiner : std::string()) + kept[k];
    }
    out.push_back(std::move(r));
  }
  return out;
}

json to_json(const StampedValue& value) {
  if (value.multi) return json{{"kind", "multi"}, {"values", value.values}};
  return json{{"kind", "single"}, {"value", value.value}};
}

json stamped_values_json(const std::vector<ResolvedField>& fields) {
  // Starting from an object makes an empty field list come out as {} and not null.
  json out = json::object();
  for (const ResolvedField& f : fields)
    out[std::string(field_target_name(f.target))] = to_json(f.value);
  return out;
}

std::vector<ResolvedField> parse_stamped_values(std::string_view text) {
  // The document needs a name of its own, because the loop below holds references into it.
  const json doc = json::parse(text);
  std::vector<ResolvedField> out;
  if (!doc.is_object()) return out;
  for (const auto& [name, entry] : doc.items()) {
    ResolvedField f;
    try {
      f.target = parse_field_target(name);
    } catch (const TemplateParseError&) {
      continue;
    }
    if (!entry.is_object()) continue;
    const auto k = entry.find("kind");
    // A missing or non-string kind becomes an empty text, matches neither branch below and so
    // skips the entry.
    const std::string kind = k != entry.end() && k->is_string() ? k->get<std::string>() : "";
    if (kind == "multi" && entry.contains("values") && entry["values"].is_array()) {
      f.value.multi = true;
      // Items that are not strings are dropped one by one. The field is kept even if its list ends
      // up empty.
      for (const auto& v : entry["values"])
        if (v.is_string()) f.value.values.push_back(v.get<std::string>());
    } else if (kind == "single" && entry.contains("value") && entry["value"].is_string()) {
      f.value.value = entry["value"].get<std::string>();
    } else {
      continue;
    }
    out.push_back(std::move(f));
  }
  return out;
}

} // namespace lumora::templates
