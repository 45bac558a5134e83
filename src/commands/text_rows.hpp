#pragma once
// The argument `rows` of the table writers (roster exports, report files): a
// list of rows, each a list of texts; rows may differ in length. Any other
// shape fails the call with the argument error before the command runs.
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct TextRows {
  std::vector<std::vector<std::string>> rows;

  static TextRows from_arg(const json& v) {
    return {ArgReader<std::vector<std::vector<std::string>>>::read(v)};
  }
};

// args.required<TextRows>("rows"), unwrapped.
inline std::vector<std::vector<std::string>> rows_from_json(const Args& args) {
  return args.required<TextRows>("rows").rows;
}

} // namespace lumora
