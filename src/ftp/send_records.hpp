#pragma once
// The JSON records a send leaves in its row of the send log: the render
// recipe, the per-file outcomes and the identity stamps of the sources. The
// writers give compact text, keys in declared order, floats in their shortest
// form and non-finite numbers as null; the readers are strict (a missing
// required key, a key given twice or a wrong type makes the whole text
// unreadable, with the line and column) and ignore keys they do not know.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "ftp/send/source_stamp.hpp"
#include "processing/adjust/adjust.hpp"
#include "processing/crop/crop.hpp"
#include "watermark/watermark.hpp"

namespace lumora::ftp {

// The recipe version the writer stores: every rendered photo turned upright
// first. Version 1 turned a photo only under a crop that changes the frame.
inline constexpr std::uint32_t kRecipeVersion = 2;

struct RecipeFile {
  std::optional<processing::crop::CropRecord> crop;
  std::optional<processing::adjust::AdjustRecord> adjust;
  std::string remote_name; // empty: the file went out under its own name
};

struct SendRecipe {
  std::uint32_t version = 0; // 0: no recipe
  std::int64_t max_long_edge = 0;
  bool dont_enlarge = false;
  std::int64_t jpeg_quality = 0;
  std::int64_t max_file_size_kb = 0;
  std::string sharpen; // "off", "low", "standard" or "high"
  std::optional<watermark::WatermarkSpec> watermark;
  bool embed_metadata = false;
  std::map<std::string, RecipeFile> files; // by source path
};

struct OutcomeRow {
  std::string source_path;
  std::uint64_t bytes = 0;
  bool ok = false;
  std::optional<std::string> error;
  // Written only when set; the reader leaves them out.
  std::optional<std::string> local_path;
  std::optional<std::string> local_error;
  std::optional<std::string> metadata_error;
};

// A text that does not read as its record; what() names the field and place.
class RecordReadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws nlohmann's type error when a text is not valid UTF-8.
std::string send_recipe_to_json(const SendRecipe& recipe);
// The recipe_json of a send: "{}", with a warning in the log, when the
// recipe cannot be encoded.
std::string recipe_json_or_empty(const SendRecipe& recipe, std::int64_t send_id);

// Invalid UTF-8 in a path or error becomes U+FFFD.
std::string outcome_rows_to_json(const std::vector<OutcomeRow>& rows);
// The rows without their local-copy and metadata keys.
std::vector<OutcomeRow> outcome_rows_for_summary(const std::vector<OutcomeRow>& rows);

// Throws nlohmann's type error when a path is not valid UTF-8.
std::string source_stamps_to_json(const std::map<std::string, SourceStamp>& stamps);

// The stamps of a running send, filled by its per-file reports.
struct SourceStampMap {
  std::mutex lock;
  std::map<std::string, SourceStamp> stamps;
};
// Stores the stamps on the send's row; a failure is logged, never thrown.
void source_stamps_store(db::DbPool& pool, std::int64_t send_id, SourceStampMap& stamps);

// Throw RecordReadError.
SendRecipe send_recipe_from_json(std::string_view text);
std::vector<OutcomeRow> outcome_rows_from_json(std::string_view text);
// A path given twice: the later stamp wins.
std::map<std::string, SourceStamp> source_stamps_from_json(std::string_view text);

// Whether the recipe shows that the file at path went out as its own bytes.
bool recipe_is_byte_copy(const SendRecipe& recipe, const std::string& path);
bool adjust_is_neutral(const std::optional<processing::adjust::AdjustRecord>& adjust);
// The first line, trimmed; nullopt when that is empty.
std::optional<std::string> error_headline(std::string_view text);

} // namespace lumora::ftp
