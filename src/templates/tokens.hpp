#pragma once
// The fixed catalogue of template tokens: each name with the label, group and
// example the editors show. What a token resolves to belongs to the resolvers.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "core/json.hpp"

namespace lumora::templates {

struct TokenInfo {
  std::string_view name;
  std::string_view label;
  std::string_view category; // subject, code, job, assignment, photo, shotmark, iptc, columns
  std::string_view example;
};

inline constexpr std::size_t kTokenCount = 81;

// In catalogue order.
std::span<const TokenInfo> token_catalog();
bool is_catalog_token(std::string_view name);
// [{name, label, category, example}, ...], built fresh on every call.
json token_catalog_json();

} // namespace lumora::templates
