#pragma once
// Copies (or moves) the photos of a memory card into a destination under the
// names the ingest dialog computed, one call per chunk of files: planned on the
// calling thread, copied by two to six workers, every landed frame recorded in
// the ingest ledger by one collector. A copy appears under its final name only
// once it is whole and synced, and never replaces a file that is there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/pool.hpp"
#include "processing/rename_place.hpp"
#include "processing/transfer_result.hpp"
#include "vyn/write_field.hpp"

namespace lumora {
class EventSink;
}

namespace lumora::processing {

struct StampRequest {
  std::vector<vyn::WriteField> fields;
  std::vector<std::string> card_names; // per source; may be shorter
  std::vector<bool> protected_frames;  // per source; may be shorter
};

struct CaptureInfo {
  std::vector<std::optional<std::int64_t>> capture_ats;
  std::vector<std::optional<std::int32_t>> capture_subsecs;
};

struct IngestRequest {
  std::vector<std::string> sources;
  std::vector<std::string> target_names;
  std::string dest;
  bool copy = true; // false: move
  bool apply_xmp = false;
  bool xmp_overwrite = false;
  std::string run_id;
  std::optional<StampRequest> stamp;
  CaptureInfo capture;
  std::optional<std::filesystem::path> exiftool;
};

// Runs one chunk and returns when every thread of it has ended. Throws
// std::runtime_error with the text for the person for a failure of the whole
// call (list lengths, the destination folder, a thread that cannot start).
TransferResult ingest_batch(db::DbPool& pool, EventSink* events, const IngestRequest& request);

// The process-wide cancelled-run registry that the ingest cancel command fills.
void cancel_run(const std::string& run_id);
void clear_cancelled_run(const std::string& run_id);
bool is_run_cancelled(const std::string& run_id);

// Creates the folder and its missing parents; the person's error text when it cannot.
std::optional<std::string> create_destination(const std::filesystem::path& dest);

// The path exists (links followed) or its lower-cased text is planned already.
using PlannedNames = std::unordered_set<std::string>;
bool name_taken(const std::filesystem::path& path, const PlannedNames& planned);

// ".jpg", ".jpeg" or ".jpe" in any case.
bool has_jpeg_extension(const std::string& path_text);

// The processor count clamped to 2..6 (4 when unknown), at most one per item.
unsigned ingest_worker_count(long processors, std::size_t items);

// A move is refused as a whole when a source's folder cannot give up its files.
inline constexpr std::string_view kCardWriteProtected = "the card is write-protected: copy instead";
// The per-file result of a move whose copy landed but whose source stayed.
inline constexpr std::string_view kCardFileKept = "copied, card file kept";

// A move that copied the file whole but could not delete the source: both
// files stay, and `landed` is the copy.
class SourceKeptError : public std::system_error {
public:
  SourceKeptError(int err, const std::string& what, std::filesystem::path copy)
      : std::system_error(err, std::generic_category(), what), landed(std::move(copy)) {}
  std::filesystem::path landed;
};

// Before a move copies anything: throws std::runtime_error with
// kCardWriteProtected when the folder of any source cannot give up its files.
void refuse_unremovable_sources(const std::vector<std::string>& sources);

// Renames the source to the destination, or to the next free name of the rule
// when it appeared meanwhile; across file systems (or when the rename fails
// otherwise) copies it whole and synced, then deletes the source. Returns
// where it landed. Throws std::system_error, or lumora::UserFileError for a
// source that is no regular file; a failed delete leaves both files and
// throws SourceKeptError.
std::filesystem::path move_file(const std::filesystem::path& source, const NameRule& names);
// The same to exactly one name.
void move_file(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace lumora::processing
