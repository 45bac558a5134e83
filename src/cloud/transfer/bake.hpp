#pragma once
// Photos with saved edits go to the cloud as they look: each is rendered once
// into a JPEG in a private folder of the send, and that file goes in its place.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/transfer/stop_flag.hpp"
#include "db/pool.hpp"
#include "edits/adjust_data.hpp"
#include "edits/crop_data.hpp"

namespace lumora::cloud::transfer {

struct BakeJob {
  std::size_t position = 0; // in the send list
  std::filesystem::path path;
  std::optional<processing::crop::CropRecord> crop;       // only when it changes the picture
  std::optional<processing::adjust::AdjustRecord> adjust; // likewise
};

// A job for each photo whose saved crop is not the full frame, or whose saved
// adjustments do something (processing's own tests of both). Edited photos of
// a type that cannot be rendered are logged and sent as they are.
std::vector<BakeJob> select_bake_jobs(const std::vector<std::filesystem::path>& paths,
                                      db::DbPool& pool);

// A folder of one send, made with mkdtemp (mode 0700) inside the private
// temporary folder and removed with everything in it when the object goes.
class BakeFolder {
public:
  // Throws CommandError "creating bake dir: {}".
  BakeFolder();
  ~BakeFolder();
  BakeFolder(const BakeFolder&) = delete;
  BakeFolder& operator=(const BakeFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// "{folder}/{position}/{stem}.jpg"; the stem is "photo" when it is not UTF-8.
std::filesystem::path baked_file_path(const std::filesystem::path& folder, const BakeJob& job);

// Renders the jobs one at a time on the caller's thread; a stop skips the rest.
// One entry per job: the rendered file, or none (the photo's own file goes).
std::vector<std::optional<std::filesystem::path>>
bake_for_upload(const std::vector<BakeJob>& jobs, const std::filesystem::path& folder,
                const std::optional<std::filesystem::path>& exiftool, const UploadStopFlag& stop);

} // namespace lumora::cloud::transfer
