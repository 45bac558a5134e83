/*
 * Checks the enabled fields of a template set and collects the issues it finds instead of stopping
 * at the first. Each field is tested for blankness, and only one with real text has its braced
 * names scanned and looked up in the token catalogue. The JSON overloads turn the outcome into an
 * object for the caller.
 */
#include "templates/validator.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "templates/tokens.hpp"

namespace lumora::templates {
namespace {

// Accepts the same characters as token_char in the stamping renderer. The two must change
// together, or the check would disagree with what gets replaced.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point at s[i] and its length; nothing for a malformed sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return std::pair{char32_t(b), std::size_t{1}};
  // The lead byte gives the length; a continuation byte in this place gives 0 and is rejected.
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  // The shift leaves just the lead byte's payload bits. For the bytes E2 80 89 the length is 3 and
  // the mask 0x0F, so c goes 0x2, 0x80, 0x2009, which counts as white space.
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (cont & 0x3F);
  }
  return std::pair{c, len};
}

// The braced names to check, in order of appearance. Unlike the stamping
// renderer, which resumes right after a "{" that opens no token, this scan
// always resumes after the "}" it paired, so "{{name}}" is not checked.
std::vector<std::string> braced_tokens(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = s.find('{', pos);
    if (open == std::string_view::npos) break;
    std::size_t close = s.find('}', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view inner = s.substr(open + 1, close - open - 1);
    // Empty braces and names with other characters are passed over without an issue, since the
    // renderer prints them literally.
    bool token = !inner.empty();
    for (char c : inner)
      token = token && is_token_char(c);
    if (token) out.emplace_back(inner);
    pos = close + 1;
  }
  return out;
}

} // namespace

bool is_blank_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto cp = decode_at(text, i);
    // A malformed sequence counts as visible text, so such a template is not blank.
    if (!cp || !is_white_space(cp->first)) return false;
    i += cp->second;
  }
  return true;
}

TemplateValidation validate_template_set(const TemplateSet& set) {
  TemplateValidation out;
  for (const FieldTemplate& field : set.fields) {
    if (!field.enabled) continue;
    if (is_blank_text(field.template_text)) {
      out.issues.push_back(
          {field.target, "empty_template_enabled", "Field is enabled but the template is blank."});
      continue;
    }
    for (const std::string& token : braced_tokens(field.template_text)) {
      // Tested before the catalogue, so a name with ":" is always an issue and gets its own
      // wording. In the format strings a doubled brace prints one, so the token abc is shown as
      // {abc}.
      if (token.find(':') != std::string::npos)
        out.issues.push_back({field.target, "unknown_token",
                              fmt::format("`{{{}}}` (custom tokens land in Phase 2)", token)});
      else if (!is_catalog_token(token))
        out.issues.push_back({field.target, "unknown_token",
                              fmt::format("`{{{}}}` is not a recognized token", token)});
    }
  }
  out.ok = out.issues.empty();
  return out;
}

json to_json(const TemplateIssue& issue) {
  return json{{"field_target", field_target_name(issue.field_target)},
              {"kind", issue.kind},
              {"detail", issue.detail}};
}

json to_json(const TemplateValidation& validation) {
  json issues = json::array();
  for (const TemplateIssue& issue : validation.issues)
    issues.push_back(to_json(issue));
  return json{{"ok", validation.ok}, {"issues", std::move(issues)}};
}

} // namespace lumora::templates
