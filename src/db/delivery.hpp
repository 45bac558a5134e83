#pragma once
// Typed queries over the delivery tables: FTP/FTPS/SFTP destinations, watermark
// presets and the send log. Unlike most typed queries each takes the pool: the
// reads run on a reader (committed rows only), the writes lock the writer
// themselves for their statement, so a caller must not hold it.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::db {

extern const std::string_view FTP_DESTINATION_COLUMNS;
extern const std::string_view WATERMARK_PRESET_COLUMNS;
extern const std::string_view FTP_SEND_COLUMNS;

struct FtpDestination {
  std::int64_t id = 0;
  std::string name;
  std::string host;
  std::int64_t port = 21;
  std::string username;
  std::string remote_path;
  std::int64_t max_long_edge = 0;
  std::int64_t jpeg_quality = 85;
  bool embed_metadata = true;
  bool password_present = false;
  std::optional<std::string> last_tested_at;
  bool last_test_ok = false;
  std::optional<std::string> last_test_error;
  std::int64_t sort_index = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::int64_t> watermark_preset_id;
  bool secure = false;
  bool dont_enlarge = true;
  std::int64_t max_file_size_kb = 0;
  std::string sharpen;
  std::string filename_pattern;
  std::string watch_folder;
  std::int64_t filename_seq_start = 1;
  std::string filename_seq_mode;
  std::string transport;
  std::string local_copy_dir;
  bool local_copy_dated = true;
  std::int64_t parallel_uploads = 4;
};

struct WatermarkPreset {
  std::int64_t id = 0;
  std::string name;
  std::string image_path;
  std::string position;
  std::int64_t opacity = 80;
  std::int64_t scale_pct = 20;
  std::string created_at;
  std::string updated_at;
  bool image_present = false; // computed: image_path (trimmed) names an existing regular file
};

struct FtpSend {
  std::int64_t id = 0;
  std::optional<std::int64_t> destination_id;
  std::string destination_name;
  std::string destination_host;
  std::int64_t file_count = 0;
  std::int64_t success_count = 0;
  std::int64_t failure_count = 0;
  std::int64_t total_bytes = 0;
  std::string status;
  std::optional<std::string> error;
  std::string file_paths_json;
  std::string outcomes_json;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::string recipe_json;
  std::optional<std::string> local_copy_dir;
  std::optional<std::string> local_copy_error;
};

// The values a create or update writes, already normalised. The last three
// are absent only on an update that keeps the stored values.
struct FtpDestinationWrite {
  std::string name;
  std::string host;
  std::int64_t port = 21;
  std::string username;
  std::string remote_path = "/";
  std::int64_t max_long_edge = 0;
  std::int64_t jpeg_quality = 85;
  bool embed_metadata = true;
  std::int64_t sort_index = 0;
  std::optional<std::int64_t> watermark_preset_id;
  bool secure = false;
  bool dont_enlarge = true;
  std::int64_t max_file_size_kb = 0;
  std::string sharpen = "off";
  std::string filename_pattern;
  std::string watch_folder;
  std::int64_t filename_seq_start = 1;
  std::string filename_seq_mode = "manual";
  std::string transport = "ftp";
  std::optional<std::string> local_copy_dir;
  std::optional<bool> local_copy_dated;
  std::optional<std::int64_t> parallel_uploads;
};

// The JSON records the commands answer: the destination's 29 fields and the
// send's 17, each in its record's order (not the column order).
json to_json(const FtpDestination& d);
json to_json(const WatermarkPreset& p);
json to_json(const FtpSend& s);

std::optional<FtpDestination> ftp_destination_by_id(DbPool& pool, std::int64_t id);
// ORDER BY sort_index, then name in binary order.
std::vector<FtpDestination> load_ftp_destinations(DbPool& pool);
void ftp_destination_set_password_present(DbPool& pool, std::int64_t id, bool present);
// The outcome of a connection test; error is NULL when it passed.
void ftp_destination_record_test(DbPool& pool, std::int64_t id, bool ok,
                                 const std::optional<std::string>& error);
// Answers the new row's id; absent keep-fields take the column defaults.
std::int64_t ftp_destination_insert(DbPool& pool, const FtpDestinationWrite& d);
// An id without a row changes nothing. Absent keep-fields keep the stored value.
void ftp_destination_update(DbPool& pool, std::int64_t id, const FtpDestinationWrite& d);
// The destination's sequence counters, then its row (sends keep their snapshots).
void ftp_destination_delete(DbPool& pool, std::int64_t id);

// Reserves count numbers for every listed folder (already normalised, sorted
// and unique) in one transaction on the writer and answers the first one.
// Throws the database's error, kNoRowsText for an unknown destination.
std::int64_t ftp_folder_seq_reserve(DbPool& pool, std::int64_t destination_id,
                                    const std::vector<std::string>& remote_dirs, std::int64_t count,
                                    std::optional<std::int64_t> restart_at);
// Trimmed, trailing slashes removed, "/" when nothing is left, ASCII lower case.
std::string ftp_remote_dir_normalise(std::string_view dir);

// Defaults of the destination input records and the transport rule.
std::string default_sharpen_off();
std::string default_seq_mode_manual();
std::string default_transport_ftp();
std::string ftp_transport_normalise(const std::optional<std::string>& requested, bool secure);

std::optional<WatermarkPreset> watermark_preset_by_id(DbPool& pool, std::int64_t id);
// ORDER BY name COLLATE NOCASE.
std::vector<WatermarkPreset> load_watermark_presets(DbPool& pool);

// A preset's stored fields, already normalised.
struct WatermarkPresetWrite {
  std::string name;
  std::string image_path;
  std::string position;
  std::int64_t opacity = 80;
  std::int64_t scale_pct = 20;
};
// Answers the new row's id; a taken name fails with the UNIQUE constraint's error.
std::int64_t watermark_preset_insert(DbPool& pool, const WatermarkPresetWrite& p);
// An unknown id changes nothing.
void watermark_preset_update(DbPool& pool, std::int64_t id, const WatermarkPresetWrite& p);
// Destinations that named it lose it through their foreign key.
void watermark_preset_delete(DbPool& pool, std::int64_t id);
// Names of the destinations whose default it is, by sort_index then name.
std::vector<std::string> watermark_preset_destinations(DbPool& pool, std::int64_t id);

// Answers the new row's id.
std::int64_t ftp_send_insert_running(DbPool& pool, std::int64_t destination_id,
                                     std::string_view destination_name,
                                     std::string_view destination_host, std::int64_t file_count,
                                     std::string_view file_paths_json);
void ftp_send_finish(DbPool& pool, std::int64_t id, std::string_view status,
                     std::int64_t success_count, std::int64_t failure_count,
                     std::int64_t total_bytes, const std::optional<std::string>& error,
                     std::string_view outcomes_json, std::string_view recipe_json);
// Where the local copies of a send went and why they were not all saved.
void ftp_send_record_local_copy(DbPool& pool, std::int64_t id,
                                const std::optional<std::string>& local_copy_dir,
                                const std::optional<std::string>& local_copy_error);
// Sends a crashed run left 'running' become 'failed' with "interrupted", none
// of their files counted as sent. Answers how many rows changed.
std::int64_t ftp_sends_finish_interrupted(DbPool& pool);
std::optional<FtpSend> ftp_send_by_id(DbPool& pool, std::int64_t id);
// Newest first.
std::vector<FtpSend> ftp_sends_recent(DbPool& pool, std::int64_t limit);
// Oldest first; bounds are inclusive CURRENT_TIMESTAMP-form texts, absent = open.
std::vector<FtpSend> ftp_sends_in_range(DbPool& pool, const std::optional<std::string>& from,
                                        const std::optional<std::string>& to);
// What a walk of the whole log needs of every send, without its file list,
// outcomes or recipe: those sit past the row's first page and are read only
// for the sends that need them.
struct FtpSendHead {
  std::int64_t id = 0;
  std::string destination_name;
  std::int64_t file_count = 0;
  std::int64_t success_count = 0;
  std::int64_t failure_count = 0;
  std::int64_t total_bytes = 0;
  std::string status;
  std::optional<std::string> error;
  std::string started_at;
  std::optional<std::string> finished_at;
  bool operator==(const FtpSendHead&) const = default;
};
// Every send's head, in the order of ftp_sends_recent.
std::vector<FtpSendHead> ftp_sends_heads(DbPool& pool);
struct FtpSendRecordTexts {
  std::string file_paths_json;
  std::string outcomes_json;
  std::string recipe_json;
  std::string source_stamps_json;
};
// Send id to its record texts, for those of the given ids that exist.
std::map<std::int64_t, FtpSendRecordTexts>
ftp_sends_record_texts(DbPool& pool, const std::vector<std::int64_t>& ids);
// Send id to its source_stamps_json text, for sends where it is not "{}".
std::map<std::int64_t, std::string> ftp_sends_source_stamps(DbPool& pool);
// Send id to the paths of its reset_sources_json (a damaged text gives an empty set).
std::map<std::int64_t, std::set<std::string>> ftp_sends_reset_sources(DbPool& pool);

// Adds paths to the reset marks of sends (send id -> paths), in one
// transaction that reads each send's stored marks again first, so a reset
// running meanwhile keeps its own. Each list is stored sorted by bytes.
// Throws std::runtime_error "encoding reset: {}" for a path that cannot be
// JSON, else the database error; nothing is changed then.
void ftp_sends_add_reset_sources(DbPool& pool,
                                 const std::map<std::int64_t, std::set<std::string>>& additions);

// The paths among the given ones that have FTP send history: an ok outcome of
// a send that sent something, or an earlier rename recorded in path_renames
// (so a renamed photo's chain of renames goes on). Throws the database error.
std::set<std::string> sources_with_sent_history(DbPool& pool,
                                                const std::vector<std::string>& paths);

} // namespace lumora::db
