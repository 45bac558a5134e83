#pragma once
// Typed queries on the per-photo tables keyed by file path: focus scores and
// blur verdicts, ratings and colour labels, IPTC tags, the rename history and
// voice-memo transcripts.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

// Paths per statement: far below SQLite's parameter limit, yet a folder of
// thousands of photos takes only a few statements.
inline constexpr std::size_t kPathChunkSize = 500;

// Consecutive slices of at most chunk_size paths, in order.
std::vector<std::span<const std::string>> path_chunks(std::span<const std::string> paths,
                                                      std::size_t chunk_size = kPathChunkSize);

// --- Focus -------------------------------------------------------------------

// An absent threshold switches its test off.
struct FocusThresholds {
  std::optional<double> frame_threshold;
  std::optional<double> face_threshold;
};

enum class FocusScore { Frame, Face };

// true when the score needs computing: no row, no stamp, or another stamp.
bool photo_focus_scored_mtime(Connection &conn, const std::string &file_path, std::int64_t mtime_ms,
                              FocusScore which);

void photo_focus_upsert_frame_score(Connection &conn, const std::string &file_path,
                                    double frame_score, std::int64_t scored_w,
                                    std::int64_t scored_h, bool low_confidence,
                                    std::int64_t scored_mtime_ms,
                                    const FocusThresholds &thresholds);

void photo_focus_upsert_face_score(Connection &conn, const std::string &file_path,
                                   std::optional<double> face_score, std::int64_t face_count,
                                   std::int64_t face_mtime_ms, const FocusThresholds &thresholds);

// Recomputes the verdict of the given rows; verdicts set by hand stay.
void photo_focus_set_blur_status(Connection &conn, std::span<const std::string> paths,
                                 const FocusThresholds &thresholds);

// Recomputes the verdict of every row the rule governs; the number of rows.
std::int64_t photo_focus_recompute_all(Connection& conn, const FocusThresholds& thresholds);

// Sets a verdict by hand ("hidden", "kept") on the rows of the listed paths,
// or clears it when absent; the number of rows updated. Paths without a row
// get none.
std::int64_t photo_focus_set_manual_status(Connection& conn, std::span<const std::string> paths,
                                           const std::optional<std::string>& status);

struct BlurStatusRow {
  std::string file_path;
  std::optional<double> frame_score;
  bool low_confidence = false;
  std::optional<double> face_score;
  bool face_scanned = false; // a scan that found no face counts
  std::optional<std::string> blur_status;

  static BlurStatusRow from_row(const Row& r);
};
json to_json(const BlurStatusRow& row);

// The rows of the listed paths that have one, chunk by chunk in list order.
std::vector<BlurStatusRow> photo_focus_status_for_paths(Connection& conn,
                                                        std::span<const std::string> paths);

// --- Ratings -----------------------------------------------------------------

inline constexpr std::string_view kPhotoRatingColumns = "file_path, rating, color_label";

struct PhotoRatingRow {
  std::string file_path;
  std::int32_t rating = 0;
  std::optional<std::string> color_label;

  static PhotoRatingRow from_row(const Row &r);
};
json to_json(const PhotoRatingRow &row);

// Rating 0 clears; a row is kept only while it holds a rating or a label.
void photo_rating_set(Connection &conn, std::span<const std::string> paths, std::int32_t rating);
// An absent label clears.
void photo_color_label_set(Connection &conn, std::span<const std::string> paths,
                           const std::optional<std::string> &color_label);
std::vector<PhotoRatingRow> photo_ratings_for_paths(Connection &conn,
                                                    std::span<const std::string> paths);

// An import's read results, in order, in one transaction: a result without
// rating or label deletes the row, any other replaces both values.
void photo_ratings_apply_read(Connection &conn, std::span<const PhotoRatingRow> results);

// --- IPTC tags ---------------------------------------------------------------

inline constexpr std::string_view kPhotoIptcTagColumns =
    "id, file_path, tag_kind, roster_id, roster_code, subject_id, source, created_at, "
    "sort_order, roster_version_id, frozen_json, hide_number, qualifier";

struct PhotoIptcTag {
  std::int64_t id = 0;
  std::string file_path;
  std::string tag_kind;
  std::optional<std::int64_t> roster_id;
  std::optional<std::string> roster_code;
  std::optional<std::int64_t> subject_id;
  std::string source;
  std::string created_at;
  std::int64_t sort_order = 0;
  std::optional<std::int64_t> roster_version_id;
  std::optional<std::string> frozen_json;
  bool hide_number = false;
  std::optional<std::string> qualifier;

  static PhotoIptcTag from_row(const Row &r);
};
json to_json(const PhotoIptcTag &tag);

PhotoIptcTag photo_iptc_tag_from_row(const Row &r);

// Re-reads one tag with one of the texts below; no row is the error
// "Query returned no rows".
PhotoIptcTag photo_iptc_tags_for_path(Connection &conn, std::string_view sql, const Params &params);

// The texts of the re-read after a tag is added, and of a file's tag list.
// ?1 is the file path.
std::string photo_iptc_tag_roster_sql();      // ?2 roster id, ?3 roster code
std::string photo_iptc_tag_common_code_sql(); // ?2 code
std::string photo_iptc_tag_subject_sql();     // ?2 subject id
std::string photo_iptc_tag_list_sql();

// The adds insert at the end of the file's order, keep an existing tag's
// source, order, qualifier and creation time, and answer the row read back
// (a lost row fails with "tag vanished after insert: {}"). A hide flag that
// is not stated leaves the stored one.
PhotoIptcTag photo_iptc_tag_add_subject(Connection &conn, const std::string &path,
                                        std::int64_t subject_id, const std::string &source,
                                        std::optional<bool> hide_number);
// The roster version is pinned by the first add that names one.
PhotoIptcTag photo_iptc_tag_add_csv_row(Connection &conn, const std::string &path,
                                        std::int64_t roster_id, const std::string &roster_code,
                                        const std::string &source,
                                        std::optional<std::int64_t> roster_version_id,
                                        std::optional<bool> hide_number);
// The frozen text is written by the first add that gives one.
PhotoIptcTag photo_iptc_tag_add_common_code(Connection &conn, const std::string &path,
                                            const std::string &code, const std::string &source,
                                            const std::optional<std::string> &frozen_json);
// Replaces the subject's tag by a tombstone, which the purges keep.
void photo_iptc_tag_reject_subject(Connection &conn, const std::string &path,
                                   std::int64_t subject_id);
void photo_iptc_tag_remove(Connection &conn, std::int64_t id);
// Trimmed; empty or absent stores null.
void photo_iptc_tag_set_qualifier(Connection &conn, std::int64_t id,
                                  const std::optional<std::string> &qualifier);
// The listed tags of the file take 1..n, the file's others n + 1.
void photo_iptc_tags_set_order(Connection &conn, const std::string &path,
                               std::span<const std::int64_t> ordered_ids);
std::vector<PhotoIptcTag> photo_iptc_tags_list(Connection &conn, const std::string &path);
// Every tag but the tombstones; the number deleted. Many files: all or nothing.
std::int64_t photo_iptc_tags_purge_for_file(Connection &conn, const std::string &path);
std::int64_t photo_iptc_tags_purge_for_files(Connection &conn, std::span<const std::string> paths);

// --- Renames -----------------------------------------------------------------

struct PathRename {
  std::string new_path;
  std::string renamed_at;
  std::int64_t id = 0; // the order renames were recorded in
};
json to_json(const PathRename &rename);

// Old path -> its renames in the order they were recorded. Reads on a reader of
// the pool (committed rows only).
std::map<std::string, std::vector<PathRename>> path_renames_list(DbPool &pool);
// The same grouping in a hash map, for walks that only look paths up.
std::unordered_map<std::string, std::vector<PathRename>> path_renames_by_old_path(DbPool &pool);

// The renames a walk can take on its way to one of the given paths: `earlier`
// gets those paths and every path a chain of renames leads from into one of
// them; the answer groups, as path_renames_by_old_path does, every rename out
// of a path in `earlier` (a walk that leaves them never comes back).
std::unordered_map<std::string, std::vector<PathRename>>
path_renames_toward(DbPool &pool, const std::unordered_set<std::string> &paths,
                    std::unordered_set<std::string> &earlier);

// The given paths that some recorded rename led to, looked up in chunks of at
// most 400.
std::set<std::string> path_renames_with_new_path(Connection &conn,
                                                 std::span<const std::string> paths);

// --- Memo transcripts --------------------------------------------------------

// The speech model whose transcripts count as current.
inline constexpr std::string_view kMemoModelId = "whisper_base_en_int8_v1";

inline constexpr std::string_view kMemoTranscriptColumns =
    "memo_path, memo_mtime_ms, model_id, status, transcript, duration_ms, no_speech_prob, "
    "truncated, dismissed_json, confirmed_json, error, elapsed_ms, updated_at";

struct MemoTranscriptRow {
  std::string memo_path;
  std::int64_t memo_mtime_ms = 0;
  std::string model_id;
  std::string status;
  std::optional<std::string> transcript;
  std::optional<std::int64_t> duration_ms;
  std::optional<double> no_speech_prob;
  bool truncated = false;
  std::vector<std::string> dismissed;
  std::vector<std::string> confirmed;
  std::optional<std::string> error;
  std::optional<std::int64_t> elapsed_ms;
  std::string updated_at;

  static MemoTranscriptRow from_row(const Row &r);
};
json to_json(const MemoTranscriptRow &row);

MemoTranscriptRow memo_transcript_from_row(const Row &r);

// Queues the memo again; its dismissed and confirmed lists survive only when
// the file's modification time is unchanged.
void memo_transcript_mark_pending(Connection &conn, const std::string &memo_path,
                                  std::int64_t memo_mtime_ms, std::int64_t memo_size);
// true when the memo needs transcribing.
bool memo_transcript_state(Connection &conn, const std::string &memo_path,
                           std::int64_t memo_mtime_ms);
std::optional<MemoTranscriptRow> load_memo_transcript(Connection &conn,
                                                      const std::string &memo_path);

} // namespace lumora::db
