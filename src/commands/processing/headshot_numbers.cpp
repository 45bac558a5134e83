// Jersey numbers read from headshots: proposed for files about to be indexed,
// and read again for the people who already have a headshot.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/args.hpp"
#include "core/text.hpp"
#include "face/ocr.hpp"
#include "imaging/decode.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/reindex_ocr.hpp"

namespace lumora::processing {
namespace {

json processing_ocr_headshot_numbers(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("filePaths");
  for (const std::string& path : paths)
    require_page_path(path, PageUse::Photo);
  json out = json::array();
  for (const std::string& path : paths) {
    std::optional<std::string> number;
    try {
      number = face::read_headshot_number(
          app.local_engine(), imaging::to_rgb8_over_white(imaging::decode_image_upright(path)));
    } catch (const std::exception&) {
      // Only a proposal: a file that cannot be read proposes nothing.
      number.reset();
    }
    json read = json::object();
    read["file_path"] = path;
    read["jersey_number"] = number ? json(*number) : json(nullptr);
    out.push_back(std::move(read));
  }
  return out;
}

json processing_reindex_jersey_numbers(AppState& app, const Args& args) {
  const auto organization_id = args.optional<std::int64_t>("organizationId");
  auto& pool = args.state(app.db, "pool");
  return to_json(reindex_jersey_numbers(app, pool, organization_id));
}

} // namespace

void register_headshot_numbers(CommandTable& table) {
  table.add("processing_ocr_headshot_numbers", processing_ocr_headshot_numbers);
  table.add("processing_reindex_jersey_numbers", processing_reindex_jersey_numbers);
}

} // namespace lumora::processing
