#include "commands/team_color.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/references.hpp"
#include "core/error.hpp"
#include "core/user_file.hpp"
#include "db/jobs.hpp"
#include "db/query.hpp"
#include "face/shirt_color.hpp"
#include "imaging/decode.hpp"
#include "lib/app_state.hpp"
#include "processing/browse_previews.hpp"
#include "lib/page_files.hpp"

namespace lumora {
namespace {

json team_color_status(AppState& app, const Args& args) {
  auto job_id = args.required<std::int64_t>("jobId");
  bool enabled = false;
  std::map<std::int64_t, std::vector<std::int64_t>> kit;
  std::vector<std::pair<std::int64_t, std::string>> teams;
  args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    enabled = db::job_team_color_filter_enabled(c, job_id);
    kit = db::job_team_kit_get(c, job_id);
    teams = db::query_list(
        c,
        "SELECT DISTINCT s.category_id, c.name FROM job_assignments ja JOIN subjects s ON s.id = "
        "ja.subject_id JOIN categories c ON c.id = s.category_id WHERE ja.job_id = ?1 AND "
        "s.category_id IS NOT NULL ORDER BY c.name",
        {job_id}, [](const db::Row& r) {
          return std::pair{r.get<std::int64_t>(0), r.get<std::string>(1)};
        });
  });
  json list = json::array();
  for (const auto& [category_id, name] : teams) {
    auto it = kit.find(category_id);
    json colors = it == kit.end() ? json::array() : json(it->second);
    list.push_back(json{{"category_id", category_id}, {"name", name}, {"colors", colors}});
  }
  return json{{"enabled", enabled}, {"teams", std::move(list)}};
}

json team_color_add(AppState& app, const Args& args) {
  auto job_id = args.required<std::int64_t>("jobId");
  auto category_id = args.required<std::int64_t>("categoryId");
  auto rgb = args.required<std::int64_t>("rgb");
  if (rgb < 0 || rgb > 0xFFFFFF)
    throw args.invalid_arg("rgb", fmt::format("{} is not a color from 0x000000 to 0xFFFFFF", rgb));
  auto w = args.state(app.db, "pool").writer();
  require_job(w.conn(), job_id);
  require_category(w.conn(), category_id);
  db::execute(w.conn(),
              "INSERT OR IGNORE INTO job_team_kit (job_id, category_id, rgb) VALUES (?1, ?2, ?3)",
              {job_id, category_id, rgb});
  db::job_team_color_filter_set(w.conn(), job_id, true);
  return nullptr;
}

json team_color_remove(AppState& app, const Args& args) {
  auto job_id = args.required<std::int64_t>("jobId");
  auto category_id = args.required<std::int64_t>("categoryId");
  auto rgb = args.required<std::int64_t>("rgb");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(),
              "DELETE FROM job_team_kit WHERE job_id = ?1 AND category_id = ?2 AND rgb = ?3",
              {job_id, category_id, rgb});
  return nullptr;
}

json team_color_set_enabled(AppState& app, const Args& args) {
  auto job_id = args.required<std::int64_t>("jobId");
  auto enabled = args.required<bool>("enabled");
  auto w = args.state(app.db, "pool").writer();
  db::job_team_color_filter_set(w.conn(), job_id, enabled);
  return nullptr;
}

// Runs on the command's own thread, which may block: decoding never holds up
// another command.
json team_color_sample_point(AppState& app, const Args& args) {
  auto path = args.required<std::string>("path");
  auto x_frac = args.required<double>("xFrac");
  auto y_frac = args.required<double>("yFrac");
  require_page_path(path, PageUse::Photo);
  try {
    open_user_file(path);
  } catch (const UserFileError& e) {
    throw CommandError(fmt::format("couldn't open the photo: {}", e.what()));
  }
  const auto source = browse::preview_path_for_pipeline(app, path);
  imaging::DecodedImage decoded;
  try {
    decoded = imaging::decode_image_upright(source);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("couldn't open the photo: {}", e.what()));
  }
  const imaging::Rgb8Image rgb = imaging::to_rgb8_plain(decoded);
  if (rgb.width == 0 || rgb.height == 0) throw CommandError("empty image");
  auto color = face::kit_color_at(rgb, x_frac, y_frac);
  if (!color) throw CommandError("couldn't read a color there — tap the shirt, not skin");
  return *color;
}

} // namespace

void register_team_color(CommandTable& table) {
  table.add("team_color_status", team_color_status);
  table.add("team_color_add", team_color_add);
  table.add("team_color_remove", team_color_remove);
  table.add("team_color_set_enabled", team_color_set_enabled);
  table.add("team_color_sample_point", team_color_sample_point);
}

} // namespace lumora
