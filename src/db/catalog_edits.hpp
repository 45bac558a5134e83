#pragma once
// The catalog's queue of metadata edits: an edited field is shown in
// cat_assets at once and waits in cat_pending_edits until its drive is back
// and the write-back puts it into the files.
//
// Statements run on a connection the caller holds (a reader for the lists
// and counts, the writer for the saves and discards) and open no transaction:
// each commits by itself. Database errors pass through unchanged.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

enum class EditConversion { Text, List, Rating, ColorLabel };

// One field the catalog edits: the page's id, the cat_assets column it lands
// in and how the page's value becomes the column's value.
struct EditableField {
  std::string_view field_id;
  std::string_view column;
  EditConversion conversion;
};

// The field of field_id, or nullptr when the catalog does not edit it.
const EditableField* find_editable_field(std::string_view field_id);

// A string trimmed of Unicode white space, or an array's string elements
// trimmed, empty ones dropped, joined with ", "; nothing for an empty result
// and for any other JSON type.
std::optional<std::string> edit_value_text(const json& value);
// A string split at every comma, or an array's string elements; each trimmed
// of Unicode white space, empty items dropped. Any other type gives none.
std::vector<std::string> edit_value_list(const json& value);
// The value the column of field stores for the page's value.
Value edit_column_value(const EditableField& field, const json& value);

// One edited field as the page sends it; tag, label and is_list are kept for
// the write-back, unchecked.
struct EditInput {
  std::string field_id;
  std::string label;
  std::string tag;
  json value;
  bool is_list = false;
};

// File times as the catalog stores them (meta_mtime, base_mtime): nanoseconds
// since 1970. Rows written before the fraction was kept hold whole seconds,
// told by their size (nanoseconds pass this value 17 minutes after 1970).
inline constexpr std::int64_t kNanosecondTimesFrom = 1'000'000'000'000;
// Whether a stored time is the file's time (in nanoseconds), at the precision
// it was stored with.
bool stored_time_matches(std::int64_t stored, std::int64_t file_ns);

// The times of one catalogued copy: its own file's and that of the file its
// metadata lives in (a RAW's sidecar, else the file itself).
struct CopyTime {
  std::int64_t file = 0;
  std::int64_t metadata = 0;
  bool operator==(const CopyTime&) const = default;
};

// What meta_mtime and base_mtime hold: the times of each copy of the asset as
// the catalog last read it, by instance id, kept as compact JSON
// {"12":[file,metadata]}, so two copies of one photo are each compared with
// their own. Rows written before hold one integer, the time of the asset's
// metadata source: read as source.
struct FileTimes {
  std::optional<std::int64_t> source;
  std::map<std::int64_t, CopyTime> copies;
  bool empty() const { return !source && copies.empty(); }
  bool operator==(const FileTimes&) const = default;
};
// Column column of the row; a text that is not such JSON reads as empty.
FileTimes file_times_of(const Row& row, int column);
// The column value: null when empty, the integer for a bare source, else the JSON.
Value file_times_value(const FileTimes& times);

// The asset's meta_mtime (empty when it has none); kNoRowsText for an asset
// that is not catalogued.
FileTimes cat_asset_meta_mtime(Connection& conn, std::int64_t asset_id);
// Sets the times of these copies in the asset's meta_mtime, keeping those of
// its other copies (a bare source time is dropped: it names no copy).
void cat_asset_copy_times_set(Connection& conn, std::int64_t asset_id,
                              const std::map<std::int64_t, CopyTime>& copies);

// Shows the edit in the asset's column and queues it, replacing an earlier
// queued edit of the same field (its status back to waiting, its error
// cleared). Two statements, each committing by itself.
void cat_save_edit(Connection& conn, std::int64_t asset_id, const EditableField& field,
                   const EditInput& edit, const FileTimes& base_mtime);

std::int64_t cat_pending_count_of_asset(Connection& conn, std::int64_t asset_id);

struct PendingEdit {
  std::int64_t id = 0;
  std::int64_t asset_id = 0;
  std::string filename; // a raw copy's name, else an original's, else any; "" without copies
  std::string field_id;
  std::string label;
  std::string value; // the edit's JSON text as the page sent it
  std::string status;
  std::optional<std::string> error;
  std::string source;
  std::string created_at;
};
json to_json(const PendingEdit& e);

// Newest first; edits of the same second by descending id.
std::vector<PendingEdit> cat_pending_list(Connection& conn);

struct PendingCounts {
  std::int64_t waiting = 0; // waiting or approved
  std::int64_t conflicts = 0;
  std::int64_t failed = 0;
};
json to_json(const PendingCounts& c);
PendingCounts cat_pending_counts(Connection& conn);

// Deletes the queued edits of these ids (unknown ids ignored) in IN lists of
// at most kEditIdBatch ids; the number deleted.
inline constexpr std::size_t kEditIdBatch = 500;
std::int64_t cat_discard_edits(Connection& conn, const std::vector<std::int64_t>& ids);

} // namespace lumora::db
