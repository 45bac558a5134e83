#pragma once
// The lenient reader of JSON text lists kept in text columns and settings
// (memo people, catalog people and keywords, roster teams and codes).
#include <string>
#include <string_view>
#include <vector>

namespace lumora::db {

// A stored JSON array of texts; anything else reads as the empty list.
std::vector<std::string> parse_json_string_list(std::string_view text);

} // namespace lumora::db
