#pragma once
// The answer of a list command: each record in its own JSON form, in order.
#include <vector>

#include "core/json.hpp"

namespace lumora {

template <class T> json list_json(const std::vector<T>& rows) {
  json out = json::array();
  for (const T& row : rows)
    out.push_back(to_json(row));
  return out;
}

} // namespace lumora
