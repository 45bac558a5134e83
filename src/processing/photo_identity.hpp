#pragma once
// Whether a job photo's file is still the one its faces were found in. The
// job photo's quick hash (its size and first 64 KiB) is taken again when the
// detection job reads the file and after the application's own stamping, so
// a photo whose hash still matches has not been changed by anything else.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "exif/job_stamp.hpp"

namespace lumora::processing {

// The file's quick hash, or none when it cannot be read (an offline drive).
std::optional<std::string> photo_file_identity(const std::string& path);

// Stamps the job photo's names into its file; the rows of the file whose stored
// hash still matched it before (this job's and any other's) are renewed
// afterwards, so the application's own write never makes the photo look
// changed. A photo whose subjects are all gone has what was stamped taken out.
// Throws as the stamping does.
exif::StampOutcome stamp_keeping_identity(db::DbPool& pool, const std::filesystem::path& program,
                                          std::int64_t photo_id);

} // namespace lumora::processing
