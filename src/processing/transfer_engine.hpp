#pragma once
// Copies, moves or exports a batch of photos into one folder, one file after
// another: clashes with files that were there before resolved by the chosen
// rule, a name the run itself has written taking a letter suffix, sidecar and
// voice memo carried along, the photo's records following it. A copy appears
// under its name only once it is whole and synced; an overwrite replaces the
// old file only then, so a failed copy never leaves the target half-written.
// A move from a folder that cannot give up its files is refused before any copy.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "processing/rename_place.hpp"
#include "processing/transfer/sharpen.hpp"
#include "processing/transfer_result.hpp"
#include "watermark/watermark_check.hpp"

namespace lumora::processing {

enum class TransferMode { Copy, Move };
enum class ConflictRule { Rename, Skip, Overwrite };
// Original keeps the source's own type.
enum class TransferFormat { Original, Jpeg, Png, Tiff };

struct TransferRequest {
  std::vector<std::string> sources;
  std::string destination; // created when missing
  TransferMode mode = TransferMode::Copy;
  bool apply_crops = false;
  bool apply_adjustments = false;
  std::int64_t max_long_edge = 0; // 0 or less: no resize
  bool dont_enlarge = true;
  std::int64_t jpeg_quality = 0; // 0: the render path's default
  std::int64_t max_file_size_kb = 0;
  bool embed_metadata = true;
  ConflictRule on_conflict = ConflictRule::Rename;
  TransferFormat format = TransferFormat::Original;
  // The preset asked for, if any, even when it no longer exists: such a file fails.
  std::optional<watermark::WatermarkChoice> watermark;
  transfer::SharpenLevel sharpen = 0;
  std::optional<std::vector<std::string>> target_stems; // one per source
  std::optional<std::filesystem::path> exiftool;
  // Tests only: called with a file's index once it has passed the cancel check.
  std::function<void(std::size_t)> before_file;
};

// Throws std::runtime_error with the person's text when the whole run fails
// (target stems of another count, a destination that cannot be made);
// everything else is reported per file.
TransferResult transfer_batch(db::DbPool& pool, const TransferRequest& request);

// Stops every transfer running now before its next file; runs started later
// are not affected.
void cancel_running_transfers();

// Moves the file with its Locked flag taken off for the move and put back
// where the file is afterwards. This form never replaces a file: it takes
// the first free name of the rule and answers it.
std::filesystem::path move_with_unlock(const std::filesystem::path& source, const NameRule& names);
// This form replaces a regular file at the target; across file systems the
// copy is whole and synced before it replaces anything, and the source goes
// only after. Throws std::system_error or lumora::UserFileError.
void move_with_unlock(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace lumora::processing
