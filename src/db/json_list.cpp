/*
 * Turns stored JSON text into a list of strings, all or nothing, without throwing on malformed
 * text.
 */
#include "db/json_list.hpp"

#include <nlohmann/json.hpp>

namespace lumora::db {

std::vector<std::string> parse_json_string_list(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Malformed or empty text parses to a discarded value, which is not an array either, so this one
  // check covers it.
  if (!parsed.is_array()) return {};
  std::vector<std::string> out;
  out.reserve(parsed.size());
  for (const auto& item : parsed) {
    // One item of another type discards the whole list: ["a", 1] gives an empty list, not ["a"].
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

} // namespace lumora::db
