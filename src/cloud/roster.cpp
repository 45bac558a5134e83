/*
 * Fetches the team list and the people of a team or gallery as checked JSON records, and reduces
 * one person record to the fields a headshot import uses. The fetch functions build a path, get
 * the text through cloud_get_text and pass it to the matching _from_text reader, which holds it
 * against a constexpr shape and turns a RecordReadError into a CommandError. Ids go into the path
 * unencoded after cloud_id_check, while free text is trimmed and encoded. normalise_cloud_person
 * takes a single record from such a list and cleans its display text with clean_cloud_text. No
 * state is kept between calls.
 */
#include "cloud/roster.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/http_text.hpp"
#include "cloud/config.hpp"
#include "cloud/http.hpp"
#include "cloud/records.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace lumora::cloud {
namespace {

using F = FieldRule;
constexpr F kSubcategoryFields[] = {
    {"subcategory_id", F::Type::kText, F::Presence::kRequired},
    {"name", F::Type::kText},
    {"display_name", F::Type::kText},
};
// Shapes are declared from the inside out, because the field table of the outer record stores the
// address of the inner shape.
constexpr RecordShape kSubcategory{"CloudRosterSubcategory", kSubcategoryFields};
constexpr F kCategoryFields[] = {
    {"category_id", F::Type::kText, F::Presence::kRequired},
    {"name", F::Type::kText},
    {"subcategories", F::Type::kRecordList, F::Presence::kListOrEmpty, F::Repeat::kRefuse,
     &kSubcategory},
};
constexpr RecordShape kCategory{"CloudRosterCategory", kCategoryFields};
constexpr F kPersonFields[] = {
    {"person_id", F::Type::kText, F::Presence::kRequired},
    {"name", F::Type::kText},
    {"jersey_number", F::Type::kText},
    {"position", F::Type::kText},
    {"team_name", F::Type::kText},
    {"headshot_url", F::Type::kText},
    {"is_indexed", F::Type::kBool},
};
constexpr RecordShape kPerson{"CloudPerson", kPersonFields};

// Appends the code point as one to four bytes: U+20AC, for example, gives E2 82 AC. It does no
// range check itself and relies on code_point having refused surrogates and values above 10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A numeric entity's code point: an optional "+" and digits of the base.
std::optional<std::uint32_t> code_point(std::string_view digits, int base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Checked after each digit, so a long run of digits stops here and the 64-bit multiplication
    // above can never wrap.
    if (value > 0x10FFFF) return std::nullopt;
  }
  // Surrogates are halves of UTF-16 pairs and have no valid UTF-8 form.
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The body is the text between "&" and ";". Names match in lower case only, so "AMP" is not
// decoded; "#233" and "#xE9" both give the two bytes C3 A9. Nothing tells the caller to leave the
// text as it stands.
std::optional<std::string> decode_entity(std::string_view body) {
  if (body == "lt") return "<";
  if (body == "gt") return ">";
  if (body == "amp") return "&";
  if (body == "quot") return "\"";
  if (body == "apos") return "'";
  if (body == "nbsp") return " ";
  if (!body.starts_with('#')) return std::nullopt;
  body.remove_prefix(1);
  std::optional<std::uint32_t> cp;
  if (body.starts_with('x') || body.starts_with('X'))
    cp = code_point(body.substr(1), 16);
  else
    cp = code_point(body, 10);
  if (!cp) return std::nullopt;
  std::string out;
  append_utf8(out, *cp);
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

} // namespace

json roster_categories_from_text(std::string_view text) {
  try {
    return read_record_list(text, kCategory);
  } catch (const RecordReadError& e) {
    throw CommandError(fmt::format("Couldn't parse the team list: {}", e.what()));
  }
}

json cloud_people_from_text(std::string_view text) {
  try {
    return read_record_list(text, kPerson);
  } catch (const RecordReadError& e) {
    throw CommandError(fmt::format("Couldn't parse the roster: {}", e.what()));
  }
}

json fetch_roster_categories(db::DbPool& pool) {
  return roster_categories_from_text(
      cloud_get_text(pool, api_base_url(pool), "/api/headshots/categories?with_people=1"));
}

std::string headshots_path(const HeadshotQuery& query) {
  // A query left at its default limit of 0 asks for 1 person, and 5000 becomes 2000.
  const std::uint32_t limit = std::clamp<std::uint32_t>(query.limit, 1, 2000);
  std::string path = fmt::format("/api/headshots?limit={}", limit);
  if (query.subcategory_id && !query.subcategory_id->empty()) {
    cloud_id_check(*query.subcategory_id);
    path += "&subcategory_id=" + *query.subcategory_id;
  }
  // Pointers to the optionals keep the pairs from copying them. A value that is blank after
  // trimming adds no parameter.
  for (const auto& [key, value] :
       {std::pair{"team_name", &query.team_name}, std::pair{"search", &query.search}}) {
    if (!*value) continue;
    const std::string text = trimmed(**value);
    if (!text.empty()) path += fmt::format("&{}={}", key, api::cloud_query_encode(text));
  }
  return path;
}

json fetch_headshots(db::DbPool& pool, const HeadshotQuery& query) {
  const std::string path = headshots_path(query);
  return cloud_people_from_text(cloud_get_text(pool, api_base_url(pool), path));
}

json fetch_gallery_roster(db::DbPool& pool, std::string_view gallery_id) {
  cloud_id_check(gallery_id);
  return cloud_people_from_text(cloud_get_text(
      pool, api_base_url(pool), fmt::format("/api/headshots/scoped?gallery_id={}", gallery_id)));
}

// Decodes in a single pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<".
std::string decode_html_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    const std::size_t semi = text.find(';', amp + 1);
    // The length limit keeps a plain ampersand from pairing with a distant semicolon. The longest
    // code point in its usual form, "#x10FFFF", takes 8 of the 9 bytes.
    if (semi != std::string_view::npos && semi - amp - 1 <= 9) {
      if (auto decoded = decode_entity(text.substr(amp + 1, semi - amp - 1))) {
        out += *decoded;
        at = semi + 1;
        continue;
      }
    }
    // Only the ampersand is copied and the search resumes right behind it, so an entity that
    // follows is still found: "&&lt;" gives "&<".
    out += '&';
    at = amp + 1;
  }
  return out;
}

std::optional<std::string> clean_cloud_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The second trim is needed because decoding can bring out new white space: "&#32;Ann" is " Ann"
  // until then.
  std::string out = trimmed(decode_html_entities(trimmed(*text)));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<CloudRosterPerson> normalise_cloud_person(const json& person) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    // Absent fields arrive as null, which is no string, so null and a missing key read alike.
    auto it = person.find(key);
    if (it == person.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const std::string id = trimmed(text("person_id").value_or(""));
  // A missing id reaches this check as an empty string. The size limit counts bytes after
  // trimming.
  if (id.size() > 64 || !cloud_id_valid(id)) return std::nullopt;
  auto name = clean_cloud_text(text("name"));
  if (!name) return std::nullopt;
  CloudRosterPerson out{id, std::move(*name), clean_cloud_text(text("jersey_number")),
                        clean_cloud_text(text("position")), std::nullopt};
  if (auto url = text("headshot_url")) {
    std::string u = trimmed(*url);
    // The word "pending" in place of a URL counts as no headshot. The URL is trimmed but its
    // entities are not decoded.
    if (!u.empty() && u != "pending") out.headshot_url = std::move(u);
  }
  return out;
}

} // namespace lumora::cloud
