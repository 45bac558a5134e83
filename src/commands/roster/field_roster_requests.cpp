#include <string>

#include "commands/command_table.hpp"
#include "commands/roster/roster.hpp"
#include "core/args.hpp"
#include "core/error.hpp"
#include "db/settings.hpp"
#include "lib/app_state.hpp"

namespace lumora {

namespace {

constexpr std::string_view kRequestsKey = "field_roster_requests";

// Merges a handled phone request's outcome into its entry under one writer
// hold, so a request the phone server queued meanwhile is kept.
json field_roster_request_merge(AppState& app, const Args& args) {
  auto id = args.required<std::string>("id");
  auto request = args.required<json>("request");
  auto outcome = args.required<json>("outcome");
  if (!outcome.is_object())
    throw CommandError("the outcome of a field roster request must be an object");
  args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    json all = json::object();
    if (auto text = db::settings_get_value(c, kRequestsKey); text && !text->empty()) {
      // Copies and prints of a tree recurse: a deep one is left unread.
      all = json_nesting_depth(*text, kMaxArgsDepth + 1) <= kMaxArgsDepth
                ? json::parse(*text, nullptr, false)
                : json(nullptr);
      // Rewriting a setting that cannot be read would lose every request in it.
      if (!all.is_object())
        throw CommandError(
            "The phone's field roster requests could not be read; nothing was changed.");
    }
    json entry = all.contains(id) && all[id].is_object() ? all[id]
                 : request.is_object()                   ? request
                                                         : json::object();
    for (const auto& [key, value] : outcome.items())
      entry[key] = value;
    all[id] = std::move(entry);
    db::settings_set_value(c, kRequestsKey, all.dump());
  });
  return nullptr;
}

} // namespace

void register_roster_field_requests(CommandTable& table) {
  table.add("field_roster_request_merge", field_roster_request_merge);
}

} // namespace lumora
