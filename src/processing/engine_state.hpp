#pragma once
// What the recognition engine is, said the same way everywhere: the one text
// every command that needs the engine answers without it, and the state that
// Settings and Diagnostics show.
#include <string>

#include "core/json.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::processing {

// Names the models folder whatever the loader's reason was. Waits for a load
// under way, so a command never says "missing" about models still loading.
std::string engine_unavailable_text(const AppState& app);

// {available, message, models_dir, detector, recogniser, jersey, color_region,
// text_helper}: what loaded and from which file, or the text above.
json engine_state_json(const AppState& app);

} // namespace lumora::processing
