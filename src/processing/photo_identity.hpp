#pragma once
// Whether a job photo's file is still the one its faces were found in. The
// job photo's quick hash (its size and first 64 KiB) is taken again when the
// detection job reads the file and after the application's own stamping, so
// a photo whose hash still matches has not been changed by anything else.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/pool.hpp"
#include "exif/job_stamp.hpp"

namespace lumora::processing {

// The file's quick hash, or none when it cannot be read (an offline drive).
std::optional<std::string> photo_file_identity(const std::string& path);

// The identities of files one of our own writes is about to change: the job
// rows whose stored hash still matches its file are taken before the write,
// and renew() gives them the file's hash after it, so the application's own
// write never makes a photo look changed to Find faces (which would find its
// faces again and put its review decisions at risk). A row that did not match
// before, or a file changed by something else meanwhile, stays a change.
// Never throws: a failure only leaves the photo looking changed, and is logged.
class OwnWrite {
public:
  OwnWrite(db::DbPool* pool, const std::vector<std::string>& paths);
  // After the write; again after a later write of the same files is harmless.
  void renew();

private:
  db::DbPool* pool_;
  std::vector<std::pair<std::string, std::string>> before_; // path, hash
};

// Stamps the job photo's names into its file; the rows of the file whose stored
// hash still matched it before (this job's and any other's) are renewed
// afterwards, so the application's own write never makes the photo look
// changed. A photo whose subjects are all gone has what was stamped taken out.
// Throws as the stamping does.
exif::StampOutcome stamp_keeping_identity(db::DbPool& pool, const std::filesystem::path& program,
                                          std::int64_t photo_id);

} // namespace lumora::processing
