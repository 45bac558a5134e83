#pragma once
// Small pieces for the JSON forms of database records: texts are made valid
// UTF-8 (paths may hold any bytes, and dump() throws on invalid text), absent
// optional values become null.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

inline json json_text(const std::string &text) { return lossy_utf8(text); }

inline json json_value(const std::string &text) { return json_text(text); }
inline json json_value(std::int64_t v) { return v; }
inline json json_value(std::int32_t v) { return v; }
inline json json_value(double v) { return v; }
inline json json_value(bool v) { return v; }
// Bytes as an array of numbers 0..255.
inline json json_value(const Blob &bytes) { return json(bytes); }
inline json json_value(const std::vector<std::string> &texts) {
  json out = json::array();
  for (const std::string &t : texts)
    out.push_back(json_text(t));
  return out;
}
template <class T> json json_value(const std::optional<T> &v) {
  if (!v) return nullptr;
  return json_value(*v);
}

// One member of a record with its JSON key.
template <class T, class M> struct Field {
  std::string_view key;
  M T::*member;
};

template <class T, class M> constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member};
}

// A record whose columns come in the order of its fields, and whose JSON form
// names them in that same order, maps both ways through one tuple of fields.
template <class T, class... M>
T record_from_row(const Row& r, const std::tuple<Field<T, M>...>& fields) {
  T out{};
  std::apply(
      [&](const auto&... f) {
        int column = 0;
        ((out.*f.member = r.get<std::remove_cvref_t<decltype(out.*f.member)>>(column++)), ...);
      },
      fields);
  return out;
}

template <class T, class... M>
json record_to_json(const T& record, const std::tuple<Field<T, M>...>& fields) {
  json j = json::object();
  std::apply(
      [&](const auto&... f) { ((j[std::string(f.key)] = json_value(record.*f.member)), ...); },
      fields);
  return j;
}

} // namespace lumora::db
