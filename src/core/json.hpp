#pragma once
// The one JSON type of the code base. Records keep their declared key order;
// the few places that need keys sorted at every depth use nlohmann::json itself.
#include <string>

#include <nlohmann/json.hpp>

namespace lumora {

using json = nlohmann::ordered_json;

// How a float with no fractional part is written: "3" or "3.0".
enum class WholeFloat { kBare, kPointZero };

// The shortest text that reads back as exactly v (0.1f is "0.1", where a
// double conversion would print 0.10000000149011612); "null" for NaN and the
// infinities, as JSON has no such numbers.
std::string float_text(float v, WholeFloat whole = WholeFloat::kBare);

// A JSON number that dump() writes as float_text(v, WholeFloat::kPointZero)
// (the JSON writer keeps ".0" on whole numbers); null for NaN and infinities.
json json_float(float v);

} // namespace lumora
