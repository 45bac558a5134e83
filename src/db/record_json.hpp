#pragma once
// Small pieces for the JSON forms of database records: texts are made valid
// UTF-8 (paths may hold any bytes, and dump() throws on invalid text), absent
// optional values become null.
#include <optional>
#include <string>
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

} // namespace lumora::db
