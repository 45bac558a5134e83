#pragma once
// Rebuilding a past send's files on disk as they were sent: the stored recipe
// rendered again (or the source copied where the send sent its own bytes)
// into a folder the user picks. Nothing is uploaded.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "ftp/send_records.hpp"

namespace lumora::ftp {

struct RerenderOutcome {
  std::string source_path;
  std::optional<std::string> written_path;
  std::optional<std::string> error;
};

// In source-path order. Throws ChainedError for the run as a whole (no recipe,
// a newer recipe, a watermark image gone, "creating {}"); nothing is written
// then. Names two entries share get "-2", "-3" … within one run; a name that
// is one of the recipe's own sources fails that row instead of replacing it.
std::vector<RerenderOutcome> rerender_files(const SendRecipe& recipe,
                                            const std::optional<std::filesystem::path>& exiftool,
                                            const std::filesystem::path& out_dir);

json to_json(const std::vector<RerenderOutcome>& rows);

} // namespace lumora::ftp
