#pragma once
// One labelled row of an evaluation file, read strictly: a key given twice, a
// missing key, a wrong type or length is an error naming its place in the line.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "face/color_rules.hpp"

namespace pickscore {

struct EvalCandidate {
  std::int64_t sid = 0;
  std::int64_t category_id = 0;
  std::vector<lumora::face::KitCluster> clusters;
};

struct EvalRow {
  std::string row_id;
  std::string image_path;
  std::array<double, 4> bbox_norm{}; // x, y, w, h
  std::int64_t ground_truth_sid = 0;
  std::vector<EvalCandidate> candidates;
};

// what() is the whole description, ending " at line {} column {}" where the
// reader found the fault (the library's own syntax errors carry their place).
class RowParseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An object with the five keys, or an array of the five values in order;
// after it only white space.
EvalRow parse_eval_row(std::string_view text);

// Whether the bytes are UTF-8 as the standard defines it (no overlong forms,
// no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

} // namespace pickscore
