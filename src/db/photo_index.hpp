#pragma once
// The photo index: one row per photo file with its size, modification time,
// capture time and five XMP texts, each kept as read and lower-cased for
// search, plus the lower-cased preserved file name (NULL: not determined yet;
// empty: the file has none).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

// The ExifTool tags the readers ask for, in this order; the first five fill
// the text columns of the same position in kIndexTextColumns.
inline constexpr std::array<std::string_view, 6> kIndexTags = {
    "XMP-iptcExt:PersonInImage", "XMP-dc:Subject",     "XMP-dc:Title",
    "XMP-photoshop:Headline",    "XMP-dc:Description", "XMP-xmpMM:PreservedFileName"};
inline constexpr std::array<std::string_view, 5> kIndexTextColumns = {
    "persons", "keywords", "title", "headline", "description"};
inline constexpr std::string_view kPreservedNameTag = "XMP-xmpMM:PreservedFileName";

inline constexpr std::string_view kIndexRowColumns =
    "file_path, mtime, file_size, capture_at, persons, keywords, title, headline, description";

// One row as index_one and search_index answer it.
struct IndexRow {
  std::string file_path;
  std::int64_t mtime = 0;
  std::int64_t file_size = 0;
  std::optional<std::int64_t> capture_at;
  std::array<std::optional<std::string>, 5> texts; // in the order of kIndexTextColumns

  static IndexRow from_row(const Row& r); // the columns of kIndexRowColumns
};
json to_json(const IndexRow& v);

// The last component of a path when it is a plain name (made valid text), else
// the whole path as text.
std::string index_file_name(const std::string& path);

// Every value of one row that the upsert writes.
struct IndexValues {
  std::string file_path;
  std::int64_t mtime = 0;
  std::int64_t file_size = 0;
  std::optional<std::int64_t> capture_at;
  std::array<std::optional<std::string>, 5> texts;
  std::array<std::optional<std::string>, 5> texts_lc;
  std::optional<std::string> preserved_name_lc;

  IndexRow row() const;
};

// Inserts the row or replaces every value of the existing one, NULLs included.
void photo_index_upsert(Connection& conn, const IndexValues& v);
// Inserts the row unless the path has one; answers whether it did.
bool photo_index_insert_or_ignore(Connection& conn, const IndexValues& v);
// The same for many rows, in their order (a later row of one path wins, or is
// ignored), in a few statements instead of one per row: the bulk writers' form,
// run inside the caller's transaction. The second answers the rows inserted.
void photo_index_upsert_rows(Connection& conn, const std::vector<IndexValues>& rows);
std::int64_t photo_index_insert_rows_or_ignore(Connection& conn,
                                               const std::vector<IndexValues>& rows);

// A search of the index: terms already trimmed and lower-cased ("%" and "_"
// keep their LIKE meaning), the folder as a byte range of paths, dates
// inclusive on the capture time (else the file time).
struct IndexSearch {
  std::optional<std::string> anywhere;
  std::array<std::optional<std::string>, 5> columns; // in the order of kIndexTextColumns
  std::optional<std::pair<std::string, std::string>> folder_range; // [lower, upper)
  std::optional<std::int64_t> date_from;
  std::optional<std::int64_t> date_to;
  std::int64_t limit = 0;
};
// The matching rows, newest first; the answer of a LIKE test over every row,
// reached through the trigram and capture-time indexes.
std::vector<IndexRow> photo_index_search(Connection& conn, const IndexSearch& q);
// The same, its reads spread over the connections where that answers sooner
// (each connection used by one thread at a time; the first is read alone).
std::vector<IndexRow> photo_index_search(std::span<Connection* const> conns, const IndexSearch& q);

std::optional<IndexRow> photo_index_row(Connection& conn, const std::string& file_path);

// A row's preserved name, as written back by the ingest dialog and as read for
// a folder.
struct PreservedNameRow {
  std::string file_path;
  std::optional<std::string> preserved_name_lc;
  std::optional<std::int64_t> capture_at;

  static PreservedNameRow from_row(const Row& r); // file_path, preserved_name_lc, capture_at
};
json to_json(const PreservedNameRow& v);

// Stores each row's name (null as the empty text) on the row of its path, all
// in one transaction; answers the rows changed. Inserts nothing.
std::int64_t photo_index_set_preserved_names(Connection& conn,
                                             const std::vector<PreservedNameRow>& rows);

// The rows directly in folder (trailing "/" ignored), or of its whole subtree.
std::vector<PreservedNameRow> photo_index_preserved_names(Connection& conn, std::string folder,
                                                          bool recursive);

} // namespace lumora::db
