#pragma once
// What the metadata read and apply commands share: the field records as the
// front end sends them, the ExifTool lookup, the files' keys taken before a
// write, and the background tails that finish an apply after its answer.
#include <array>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "exif/exiftool_write.hpp"
#include "processing/browse_cache.hpp"
#include "processing/index_store.hpp"
#include "vyn/write_field.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::metadata {

inline constexpr std::string_view kLogTarget = "lumora_local_lib::commands::metadata";

// One field to write: {tag, value, list}, or the array [tag, value, list].
struct ApplyFieldInput {
  std::string tag;
  std::string value;
  bool list = false;

  static constexpr std::array<std::string_view, 3> kFields = {"tag", "value", "list"};
  static ApplyFieldInput from_arg(const json& v);
};

// One photo with its own fields.
struct PerFileApply {
  std::string file_path;
  std::vector<ApplyFieldInput> fields;

  static constexpr std::array<std::string_view, 2> kFields = {"file_path", "fields"};
  static PerFileApply from_arg(const json& v);
};

// The list argument `key` of ApplyFieldInput, a repeated field refused.
std::vector<ApplyFieldInput> read_field_list(const Args& args, std::string_view key);
// The list argument `key` of PerFileApply, a repeated field refused at both depths.
std::vector<PerFileApply> read_item_list(const Args& args, std::string_view key);

std::vector<vyn::WriteField> write_fields(const std::vector<ApplyFieldInput>& fields);
std::vector<browse::ApplyFieldInput> index_fields(const std::vector<vyn::WriteField>& fields);

// The ExifTool program; throws CommandError with the lookup's text.
std::filesystem::path locate_exiftool();
// The database; throws CommandError when it is not open.
db::DbPool& database(AppState& app);

// The keys of the files that can be looked at, taken just before their write.
std::vector<browse::FileStamp> file_keys(const std::vector<std::string>& paths);
// The keys whose path is among the written paths.
std::vector<browse::FileStamp> written_keys(const std::vector<browse::FileStamp>& keys,
                                            const std::vector<std::string>& written);

// An XMP packet with one empty description, ending in a line feed.
const std::string& empty_xmp_packet();

// {file_path, ok, error}
json outcome_json(const exif::WriteOutcome& outcome);

// Held by each background tail for its whole run, so their index writes
// never interleave. No command takes it.
std::mutex& metadata_tail_lock();

// Runs body on the application's task pool under the thread name (at most 15
// bytes reach the system). body gets the shut-down token to check between its
// steps. False when the work cannot be started (the run is ending).
bool start_metadata_tail(AppState& app, const char* thread_name,
                         std::function<void(std::stop_token)> body);

// Returns once no tail is queued or running (tests, and benchmarks).
void wait_for_metadata_tails();

} // namespace lumora::metadata
