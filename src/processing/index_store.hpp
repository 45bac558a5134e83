#pragma once
// The writers of the photo index: rows read from the photo files through
// ExifTool (many at once, or one answered at once), and rows refreshed or
// made from values just written into the files, without reading them back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/photo_index.hpp"
#include "db/pool.hpp"
#include "exif/batch_read.hpp"

namespace lumora::browse {

class IndexError : public std::runtime_error {
public:
  explicit IndexError(const std::string& text) : std::runtime_error(text) {}
};

// One field a metadata-apply command wrote, in ExifTool group:name form.
struct ApplyFieldInput {
  std::string tag;
  std::string value;
  bool list = false;
};

// One file that was written, with the fields written into it.
struct PerFileApply {
  std::string file_path;
  std::vector<ApplyFieldInput> fields;
};

inline constexpr std::size_t kIndexChunkPaths = 200;
inline constexpr std::size_t kMaxIndexWorkers = 4;

// The six tags the readers ask for.
std::vector<std::string> index_tags();

// The file system's part of a row: whole-second modification time (0 before
// 1970), size and EXIF capture time. None when the file cannot be looked at.
struct IndexFileFacts {
  std::int64_t mtime = 0;
  std::int64_t file_size = 0;
  std::optional<std::int64_t> capture_at;
};
std::optional<IndexFileFacts> index_file_facts(const std::string& path,
                                               std::string* error = nullptr);

// A row from what ExifTool read: the texts as read and lower-cased, the
// preserved name trimmed and lower-cased, empty when the file has none, and
// NULL when ExifTool reported an error for the file or nothing at all (so a
// passing failure never reads as "this frame has no name").
db::IndexValues index_values_from_read(const std::string& path, const IndexFileFacts& facts,
                                       const exif::TagRecord& record);

// Reads the paths in chunks of 200 on up to four threads and upserts their
// rows, one writer hold per row. Never fails as a whole: failed chunks and
// rows are logged and left out; answers the rows written.
std::size_t index_paths(db::DbPool& pool, const std::filesystem::path& exiftool,
                        const std::vector<std::string>& paths);

// Indexes one file at once and answers its row. Throws IndexError ("stat
// {path}: {reason}", "read tags {path}") or the database's error.
db::IndexRow index_files_upsert(db::DbPool& pool, const std::filesystem::path& exiftool,
                                const std::string& path);

struct UpdatedFields {
  std::int64_t updated = 0;
  std::vector<std::string> missing; // item paths without a row
};

// Refreshes the rows of the items from the five text fields written (as
// written, blank clears) in one transaction; files that cannot be looked at are
// skipped. Throws the database's error, with nothing changed.
UpdatedFields photo_index_update_fields(db::DbPool& pool, const std::vector<PerFileApply>& items);

// Provisional rows (trimmed values, the preserved name when one was written)
// for items without a row; an existing row is left alone. Answers the rows
// inserted; throws the database's error, with nothing inserted.
std::int64_t photo_index_insert_missing(db::DbPool& pool, const std::vector<PerFileApply>& items);

} // namespace lumora::browse
