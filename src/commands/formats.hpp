#pragma once
// formats_supported: which photo extensions the application decodes itself,
// which it knows as camera RAW and which it handles only for metadata, taken
// from the same classifiers the rest of the application uses.
#include <functional>
#include <span>
#include <string_view>

#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

// The extensions the front end asks about, in the order it lists them.
std::span<const std::string_view> supported_format_table();

// {decodable, metadata_only, raw}, each in table order. The decoder's test is
// asked first, so an extension both accept is decodable.
json sort_formats(std::span<const std::string_view> table,
                  const std::function<bool(std::string_view)>& decodable,
                  const std::function<bool(std::string_view)>& raw);

json formats_supported(AppState& app, const Args& args);

void register_formats(CommandTable& table);

} // namespace lumora
