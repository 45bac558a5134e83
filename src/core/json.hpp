#pragma once
// The one JSON type of the code base. Records keep their declared key order;
// the few places that need keys sorted at every depth use nlohmann::json itself.
#include <nlohmann/json.hpp>

namespace lumora {

using json = nlohmann::ordered_json;

} // namespace lumora
