#pragma once
// native_log_append: a line of the page in desktop.log, so that an error the
// user was shown can be found there beside the core's own lines.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

inline constexpr std::string_view kPageLogTarget = "lumora_local_lib::ui";
inline constexpr std::size_t kPageLogMaxBytes = 8192;

// The message as logged: valid UTF-8, control characters but newline and tab
// made spaces, cut to kPageLogMaxBytes on a character boundary.
std::string page_log_text(std::string_view message);

// Arguments: level ("error", "warn" or "info"), message.
json native_log_append(AppState& app, const Args& args);

void register_native_log(CommandTable& table);

} // namespace lumora
