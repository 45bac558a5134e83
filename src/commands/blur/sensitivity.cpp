#include <string>

#include <fmt/format.h>

#include "commands/blur/blur.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "db/photo_state.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "lib/app_state.hpp"
#include "processing/sharpness.hpp"

namespace lumora::blur_commands {
namespace {

bool is_tier(const std::string& tier) {
  return tier == "off" || tier == "strict" || tier == "lenient" || tier == "moderate";
}

json blur_get_sensitivity(AppState& app, const Args& args) {
  return args.state(app.db, "pool").with_reader(sharpness::read_blur_sensitivity);
}

json blur_set_sensitivity(AppState& app, const Args& args) {
  auto tier = args.required<std::string>("tier");
  if (!is_tier(tier)) throw CommandError(fmt::format("invalid blur sensitivity: {}", tier));
  // The tier and the verdicts it gives change together: a failed recompute
  // keeps the old tier, which the settings card snaps back to.
  return args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    return db::transaction(c, [&] {
      db::settings_set_value(c, "blur_sensitivity", tier);
      return db::photo_focus_recompute_all(c, sharpness::blur_thresholds_for_tier(c));
    });
  });
}

} // namespace

void register_sensitivity(CommandTable& table) {
  table.add("blur_get_sensitivity", blur_get_sensitivity);
  table.add("blur_set_sensitivity", blur_set_sensitivity);
}

} // namespace lumora::blur_commands
