#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace lumora {

std::string float_text(float v, WholeFloat whole) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, ec == std::errc() ? end : buf);
  // to_chars picks exponent form for very large and small values ("1e+30");
  // that already reads as a floating-point number.
  if (whole == WholeFloat::kPointZero && out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

json json_float(float v) {
  if (!std::isfinite(v)) return nullptr;
  // The double nearest to the float's shortest decimal text is what the JSON
  // writer prints in its own shortest form, so the text comes out unchanged.
  return std::strtod(float_text(v).c_str(), nullptr);
}

} // namespace lumora
