/*
 * Keeps upload destinations, watermark presets and the send history in SQLite, and hands out the
 * numbers used in file names. Rows are mapped by column position, so each column list and its
 * mapper form a pair. A send starts as a 'running' row, is closed by ftp_send_finish, and is
 * closed as failed by ftp_sends_finish_interrupted if it was left open. Lookups mostly use a pool
 * reader and changes the writer; the number reservation and the reset merge also wrap their reads
 * and writes in one transaction.
 */
#include "db/delivery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/photo_state.hpp"
#include "db/query.hpp"

namespace lumora::db {

// map_destination reads these by index, 0 to 28. Add a new column at the end with the next index;
// one put in the middle shifts every field after it.
const std::string_view FTP_DESTINATION_COLUMNS =
    "id, name, host, port, username, remote_path, max_long_edge, jpeg_quality, embed_metadata, "
    "password_present, last_tested_at, last_test_ok, last_test_error, sort_index, created_at, "
    "updated_at, watermark_preset_id, secure, dont_enlarge, max_file_size_kb, sharpen, "
    "filename_pattern, watch_folder, filename_seq_start, filename_seq_mode, transport, "
    "local_copy_dir, local_copy_dated, parallel_uploads";
// Read by index in map_preset. image_present is missing here because it comes from the file
// system, not the table.
const std::string_view WATERMARK_PRESET_COLUMNS =
    "id, name, image_path, position, opacity, scale_pct, created_at, updated_at";
// Read by index in map_send. The source stamps and reset sources of a send are not part of it;
// they have their own queries further down.
const std::string_view FTP_SEND_COLUMNS =
    "id, destination_id, destination_name, destination_host, file_count, success_count, "
    "failure_count, total_bytes, status, error, file_paths_json, outcomes_json, started_at, "
    "finished_at, recipe_json, local_copy_dir, local_copy_error";

namespace {

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

FtpDestination map_destination(const Row& r) {
  FtpDestination d;
  d.id = r.get<std::int64_t>(0);
  d.name = r.get<std::string>(1);
  d.host = r.get<std::string>(2);
  d.port = r.get<std::int64_t>(3);
  d.username = r.get<std::string>(4);
  d.remote_path = r.get<std::string>(5);
  d.max_long_edge = r.get<std::int64_t>(6);
  d.jpeg_quality = r.get<std::int64_t>(7);
  d.embed_metadata = r.get<bool>(8);
  d.password_present = r.get<bool>(9);
  d.last_tested_at = r.get<OptText>(10);
  d.last_test_ok = r.get<bool>(11);
  d.last_test_error = r.get<OptText>(12);
  d.sort_index = r.get<std::int64_t>(13);
  d.created_at = r.get<std::string>(14);
  d.updated_at = r.get<std::string>(15);
  d.watermark_preset_id = r.get<OptInt>(16);
  d.secure = r.get<bool>(17);
  d.dont_enlarge = r.get<bool>(18);
  d.max_file_size_kb = r.get<std::int64_t>(19);
  d.sharpen = r.get<std::string>(20);
  d.filename_pattern = r.get<std::string>(21);
  d.watch_folder = r.get<std::string>(22);
  d.filename_seq_start = r.get<std::int64_t>(23);
  d.filename_seq_mode = r.get<std::string>(24);
  d.transport = r.get<std::string>(25);
  d.local_copy_dir = r.get<std::string>(26);
  d.local_copy_dated = r.get<bool>(27);
  d.parallel_uploads = r.get<std::int64_t>(28);
  return d;
}

// A blank path is false without asking the file system. stat follows symbolic links, so a link to
// a regular file counts, while a directory or a dangling link does not.
bool regular_file_exists(const std::string& image_path) {
  if (trim_ascii_white_space(image_path).empty()) return false;
  struct stat st {};
  return ::stat(image_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

WatermarkPreset map_preset(const Row& r) {
  WatermarkPreset p;
  p.id = r.get<std::int64_t>(0);
  p.name = r.get<std::string>(1);
  p.image_path = r.get<std::string>(2);
  p.position = r.get<std::string>(3);
  p.opacity = r.get<std::int64_t>(4);
  p.scale_pct = r.get<std::int64_t>(5);
  p.created_at = r.get<std::string>(6);
  p.updated_at = r.get<std::string>(7);
  // Checked anew for each row read, so the flag tells of the moment of the query and listing
  // presets costs one stat per preset with a non-blank path.
  p.image_present = regular_file_exists(p.image_path);
  return p;
}

FtpSend map_send(const Row& r) {
  FtpSend s;
  s.id = r.get<std::int64_t>(0);
  s.destination_id = r.get<OptInt>(1);
  s.destination_name = r.get<std::string>(2);
  s.destination_host = r.get<std::string>(3);
  s.file_count = r.get<std::int64_t>(4);
  s.success_count = r.get<std::int64_t>(5);
  s.failure_count = r.get<std::int64_t>(6);
  s.total_bytes = r.get<std::int64_t>(7);
  s.status = r.get<std::string>(8);
  s.error = r.get<OptText>(9);
  s.file_paths_json = r.get<std::string>(10);
  s.outcomes_json = r.get<std::string>(11);
  s.started_at = r.get<std::string>(12);
  s.finished_at = r.get<OptText>(13);
  s.recipe_json = r.get<std::string>(14);
  s.local_copy_dir = r.get<OptText>(15);
  s.local_copy_error = r.get<OptText>(16);
  return s;
}

// Writes an absent value as null, so the key is present in the JSON either way.
template <class T> json opt(const std::optional<T>& v) { return v ? json(*v) : json(nullptr); }

// ?1..?19, bound alike by the insert and the update of a destination; each
// adds the local copy's three its own way (defaults, or kept when absent).
Params destination_params(const FtpDestinationWrite& d) {
  // The position in this list is the placeholder number: sort_index is ninth and so is ?9 in both
  // statements. An entry added or moved here means renumbering the insert and the update,
  // including the placeholders they append after ?19.
  return {d.name,
          d.host,
          d.port,
          d.username,
          d.remote_path,
          d.max_long_edge,
          d.jpeg_quality,
          d.embed_metadata,
          d.sort_index,
          d.watermark_preset_id,
          d.secure,
          d.dont_enlarge,
          d.max_file_size_kb,
          d.sharpen,
          d.filename_pattern,
          d.watch_folder,
          d.filename_seq_start,
          d.filename_seq_mode,
          d.transport};
}

} // namespace

// Of the password only the password_present flag is given out; the record has no field for the
// password itself.
json to_json(const FtpDestination& d) {
  return json{{"id", d.id},
              {"name", d.name},
              {"host", d.host},
              {"port", d.port},
              {"username", d.username},
              {"remote_path", d.remote_path},
              {"max_long_edge", d.max_long_edge},
              {"dont_enlarge", d.dont_enlarge},
              {"jpeg_quality", d.jpeg_quality},
              {"max_file_size_kb", d.max_file_size_kb},
              {"embed_metadata", d.embed_metadata},
              {"secure", d.secure},
              {"transport", d.transport},
              {"password_present", d.password_present},
              {"last_tested_at", opt(d.last_tested_at)},
              {"last_test_ok", d.last_test_ok},
              {"last_test_error", opt(d.last_test_error)},
              {"sort_index", d.sort_index},
              {"created_at", d.created_at},
              {"updated_at", d.updated_at},
              {"watermark_preset_id", opt(d.watermark_preset_id)},
              {"sharpen", d.sharpen},
              {"filename_pattern", d.filename_pattern},
              {"watch_folder", d.watch_folder},
              {"filename_seq_start", d.filename_seq_start},
              {"filename_seq_mode", d.filename_seq_mode},
              {"local_copy_dir", d.local_copy_dir},
              {"local_copy_dated", d.local_copy_dated},
              {"parallel_uploads", d.parallel_uploads}};
}

json to_json(const WatermarkPreset& p) {
  return json{{"id", p.id},
              {"name", p.name},
              {"image_path", p.image_path},
              {"position", p.position},
              {"opacity", p.opacity},
              {"scale_pct", p.scale_pct},
              {"created_at", p.created_at},
              {"updated_at", p.updated_at},
              {"image_present", p.image_present}};
}

// The file_paths_json, outcomes_json and recipe_json values go out as strings that contain JSON,
// not as nested values, so a reader has to parse them a second time.
json to_json(const FtpSend& s) {
  return json{{"id", s.id},
              {"destination_id", opt(s.destination_id)},
              {"destination_name", s.destination_name},
              {"destination_host", s.destination_host},
              {"file_count", s.file_count},
              {"success_count", s.success_count},
              {"failure_count", s.failure_count},
              {"total_bytes", s.total_bytes},
              {"status", s.status},
              {"error", opt(s.error)},
              {"file_paths_json", s.file_paths_json},
              {"outcomes_json", s.outcomes_json},
              {"recipe_json", s.recipe_json},
              {"started_at", s.started_at},
              {"finished_at", opt(s.finished_at)},
              {"local_copy_dir", opt(s.local_copy_dir)},
              {"local_copy_error", opt(s.local_copy_error)}};
}

// Absent when no destination has the id.
std::optional<FtpDestination> ftp_destination_by_id(DbPool& pool, std::int64_t id) {
  const std::string sql =
      fmt::format("SELECT {} FROM ftp_destinations WHERE id = ?1", FTP_DESTINATION_COLUMNS);
  return pool.with_reader([&](Connection& c) { return query_one(c, sql, {id}, map_destination); });
}

std::vector<FtpDestination> load_ftp_destinations(DbPool& pool) {
  const std::string sql = fmt::format(
      "SELECT {} FROM ftp_destinations ORDER BY sort_index ASC, name ASC", FTP_DESTINATION_COLUMNS);
  return pool.with_reader([&](Connection& c) { return query_list(c, sql, {}, map_destination); });
}

// The flag is not among destination_params, so saving a destination's settings leaves it alone and
// this is the call that changes it.
void ftp_destination_set_password_present(DbPool& pool, std::int64_t id, bool present) {
  pool.with_writer([&](Connection& c) {
    execute(c,
            "UPDATE ftp_destinations SET password_present = ?1, updated_at = CURRENT_TIMESTAMP "
            "WHERE id = ?2",
            {present, id});
  });
}

// Both outcome columns are overwritten on each test: passing no error clears the text of an
// earlier failure.
void ftp_destination_record_test(DbPool& pool, std::int64_t id, bool ok,
                                 const std::optional<std::string>& error) {
  pool.with_writer([&](Connection& c) {
    execute(c,
            "UPDATE ftp_destinations SET last_tested_at = CURRENT_TIMESTAMP, last_test_ok = ?1, "
            "last_test_error = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?3",
            {ok, error, id});
  });
}

// Absent local copy settings get fixed defaults here: no folder, dated folders on, four parallel
// uploads. The password flag and the test columns are not named, so the table's own defaults apply
// to them.
std::int64_t ftp_destination_insert(DbPool& pool, const FtpDestinationWrite& d) {
  return pool.with_writer([&](Connection& c) {
    execute(c,
            "INSERT INTO ftp_destinations (name, host, port, username, remote_path, "
            "max_long_edge, jpeg_quality, embed_metadata, sort_index, watermark_preset_id, "
            "secure, dont_enlarge, max_file_size_kb, sharpen, filename_pattern, watch_folder, "
            "filename_seq_start, filename_seq_mode, transport, local_copy_dir, local_copy_dated, "
            "parallel_uploads) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
            "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)",
            destination_params(d)
                .add(d.local_copy_dir.value_or(""))
                .add(d.local_copy_dated.value_or(true))
                .add(d.parallel_uploads.value_or(4)));
    // SQLite keeps this id per connection, so it is read while the writer is still held, before
    // another insert can replace it.
    return c.last_insert_rowid();
  });
}

// The first nineteen values are overwritten outright. The last three are kept when absent, through
// COALESCE: a stored parallel_uploads of 6 stays 6 if the caller leaves it out. An empty
// local_copy_dir is not NULL, so it does replace the stored folder. An unknown id changes nothing
// and raises no error.
void ftp_destination_update(DbPool& pool, std::int64_t id, const FtpDestinationWrite& d) {
  pool.with_writer([&](Connection& c) {
    execute(c,
            "UPDATE ftp_destinations SET name = ?1, host = ?2, port = ?3, username = ?4, "
            "remote_path = ?5, max_long_edge = ?6, jpeg_quality = ?7, embed_metadata = ?8, "
            "sort_index = ?9, watermark_preset_id = ?10, secure = ?11, dont_enlarge = ?12, "
            "max_file_size_kb = ?13, sharpen = ?14, filename_pattern = ?15, watch_folder = ?16, "
            "filename_seq_start = ?17, filename_seq_mode = ?18, transport = ?19, "
            "local_copy_dir = COALESCE(?20, local_copy_dir), "
            "local_copy_dated = COALESCE(?21, local_copy_dated), "
            "parallel_uploads = COALESCE(?22, parallel_uploads), "
            "updated_at = CURRENT_TIMESTAMP WHERE id = ?23",
            destination_params(d)
                .add(d.local_copy_dir)
                .add(d.local_copy_dated)
                .add(d.parallel_uploads)
                .add(id));
  });
}

// The folder counters go first, so none is left pointing at a destination that is gone. No send is
// deleted by these statements; each send row carries its own copy of the destination's name and
// host.
void ftp_destination_delete(DbPool& pool, std::int64_t id) {
  pool.with_writer([&](Connection& c) {
    execute(c, "DELETE FROM ftp_folder_seq WHERE destination_id = ?1", {id});
    execute(c, "DELETE FROM ftp_destinations WHERE id = ?1", {id});
  });
}

// Gives one spelling to use as a folder key: " /Photos/Game/ " becomes "/photos/game", and an
// empty text or "///" becomes "/". Only ASCII letters are lowered, other bytes stay as they are.
// No leading slash is added and inner double slashes remain, so "photos" and "/photos" are
// different folders.
std::string ftp_remote_dir_normalise(std::string_view dir) {
  std::string out(trim_unicode_white_space(dir));
  while (!out.empty() && out.back() == '/')
    out.pop_back();
  if (out.empty()) return "/";
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Reserves a block of count numbers that is shared by all the given folders, and returns its first
// number. With a start of 1, folder counters at 5 and 12, and a count of 3, it returns 12 and
// stores 15 for both folders. The writer is held from the first read to the last write, so two
// sends can't be given the same block. The folder names are compared as given; the caller passes
// them in their normalised spelling.
std::int64_t ftp_folder_seq_reserve(DbPool& pool, std::int64_t destination_id,
                                    const std::vector<std::string>& remote_dirs, std::int64_t count,
                                    std::optional<std::int64_t> restart_at) {
  auto w = pool.writer();
  Connection& c = w.conn();
  return transaction(c, [&] {
    struct Seq {
      std::int64_t start;
      std::string mode;
    };
    const Seq dest = query_row(
        c, "SELECT filename_seq_start, filename_seq_mode FROM ftp_destinations WHERE id = ?1",
        {destination_id}, [](const Row& r) {
          return Seq{r.get<std::int64_t>(0), r.get<std::string>(1)};
        });
    std::int64_t first = 0;
    // A restart ignores both the destination's start and the folder counters, and a negative
    // number counts as 0.
    if (restart_at) {
      first = std::max<std::int64_t>(*restart_at, 0);
    } else {
      // The destination's start is the lower bound. The highest counter among the folders wins, so
      // the block is unused in each of them; a folder without a counter doesn't take part.
      first = dest.start;
      for (const std::string& dir : remote_dirs) {
        auto next = query_one(
            c, "SELECT next_seq FROM ftp_folder_seq WHERE destination_id = ?1 AND remote_dir = ?2",
            {destination_id, dir}, [](const Row& r) { return r.get<std::int64_t>(0); });
        if (next) first = std::max(first, *next);
      }
    }
    // A start raised by the phone can sit near the top of the range: the
    // counter stops at the largest number instead of wrapping round.
    const std::int64_t wanted = std::max<std::int64_t>(count, 0);
    // Written as a subtraction because forming first + wanted before the test could itself
    // overflow, which is undefined for signed integers.
    const std::int64_t next = wanted > std::numeric_limits<std::int64_t>::max() - first
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : first + wanted;
    const bool restart = restart_at.has_value();
    for (const std::string& dir : remote_dirs) {
      // In the conflict clause next_seq is the stored number and excluded.next_seq the new one. A
      // restart may lower a counter: stored 20, restarted at 5 with a count of 3, becomes 8.
      // Otherwise max keeps it from going back. A count of 0 reserves nothing but still creates
      // the missing rows, and a folder listed twice just receives the same number again.
      execute(c,
              "INSERT INTO ftp_folder_seq (destination_id, remote_dir, next_seq) "
              "VALUES (?1, ?2, ?3) ON CONFLICT (destination_id, remote_dir) DO UPDATE SET "
              "next_seq = CASE WHEN ?4 THEN excluded.next_seq "
              "ELSE max(next_seq, excluded.next_seq) END, updated_at = CURRENT_TIMESTAMP",
              {destination_id, dir, next, restart});
    }
    // In this mode the destination's start moves along too, so a folder with no counter yet goes
    // on from the last block: after a stored 15 it begins at 15, not at the old start. In other
    // modes the start stays as the user set it and only the folder counters move.
    if (dest.mode == "continue") {
      execute(c,
              "UPDATE ftp_destinations SET filename_seq_start = CASE WHEN ?1 THEN ?2 "
              "ELSE max(filename_seq_start, ?2) END, updated_at = CURRENT_TIMESTAMP "
              "WHERE id = ?3",
              {restart, next, destination_id});
    }
    return first;
  });
}

std::string default_sharpen_off() { return "off"; }
// For ftp_folder_seq_reserve any mode but "continue", this one included, leaves filename_seq_start
// untouched.
std::string default_seq_mode_manual() { return "manual"; }
std::string default_transport_ftp() { return "ftp"; }

// A request for sftp or ftps wins over the secure flag, whatever its case or surrounding spaces: "
// SFTP " gives "sftp". Everything else, including an absent, unknown or plain "ftp" request, is
// decided by the flag, so "ftp" with secure set gives "ftps".
std::string ftp_transport_normalise(const std::optional<std::string>& requested, bool secure) {
  std::string t;
  if (requested) {
    t = std::string(trim_ascii_white_space(*requested));
    for (char& ch : t)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (t == "sftp") return "sftp";
  if (t == "ftps") return "ftps";
  return secure ? "ftps" : "ftp";
}

std::optional<WatermarkPreset> watermark_preset_by_id(DbPool& pool, std::int64_t id) {
  const std::string sql =
      fmt::format("SELECT {} FROM watermark_presets WHERE id = ?1", WATERMARK_PRESET_COLUMNS);
  return pool.with_reader([&](Connection& c) { return query_one(c, sql, {id}, map_preset); });
}

// The file check in map_preset runs while the reader is held, so a slow disk keeps that reader
// busy for longer.
std::vector<WatermarkPreset> load_watermark_presets(DbPool& pool) {
  const std::string sql = fmt::format(
      "SELECT {} FROM watermark_presets ORDER BY name COLLATE NOCASE", WATERMARK_PRESET_COLUMNS);
  return pool.with_reader([&](Connection& c) { return query_list(c, sql, {}, map_preset); });
}

std::int64_t watermark_preset_insert(DbPool& pool, const WatermarkPresetWrite& p) {
  return pool.with_writer([&](Connection& c) {
    execute(c,
            "INSERT INTO watermark_presets (name, image_path, position, opacity, scale_pct) "
            "VALUES (?1, ?2, ?3, ?4, ?5)",
            {p.name, p.image_path, p.position, p.opacity, p.scale_pct});
    return c.last_insert_rowid();
  });
}

// Replaces all five settings at once, so the caller passes the unchanged ones as well.
void watermark_preset_update(DbPool& pool, std::int64_t id, const WatermarkPresetWrite& p) {
  pool.with_writer([&](Connection& c) {
    execute(c,
            "UPDATE watermark_presets SET name = ?1, image_path = ?2, position = ?3, opacity = ?4, "
            "scale_pct = ?5, updated_at = CURRENT_TIMESTAMP WHERE id = ?6",
            {p.name, p.image_path, p.position, p.opacity, p.scale_pct, id});
  });
}

// Issues no change to destinations that use the preset; watermark_preset_destinations names them
// and can be asked beforehand.
void watermark_preset_delete(DbPool& pool, std::int64_t id) {
  pool.with_writer(
      [&](Connection& c) { execute(c, "DELETE FROM watermark_presets WHERE id = ?1", {id}); });
}

// Unlike the other lookups here this one reads through the writer, so it takes its turn with the
// writes instead of reading beside them.
std::vector<std::string> watermark_preset_destinations(DbPool& pool, std::int64_t id) {
  return pool.with_writer([&](Connection& c) {
    return query_list(c,
                      "SELECT name FROM ftp_destinations WHERE watermark_preset_id = ?1 ORDER BY "
                      "sort_index, name COLLATE NOCASE",
                      {id}, [](const Row& r) { return r.get<std::string>(0); });
  });
}

// The name and host are copied into the row, so the history still shows them after the destination
// is renamed or deleted. The returned id is what ftp_send_finish and ftp_send_record_local_copy
// expect.
std::int64_t ftp_send_insert_running(DbPool& pool, std::int64_t destination_id,
                                     std::string_view destination_name,
                                     std::string_view destination_host, std::int64_t file_count,
                                     std::string_view file_paths_json) {
  return pool.with_writer([&](Connection& c) {
    execute(c,
            "INSERT INTO ftp_sends (destination_id, destination_name, destination_host, "
            "file_count, file_paths_json, status) VALUES (?1, ?2, ?3, ?4, ?5, 'running')",
            {destination_id, destination_name, destination_host, file_count, file_paths_json});
    return c.last_insert_rowid();
  });
}

// Matches on the id alone and doesn't look at the current status, so a second call overwrites the
// result of the first. An absent error clears the column.
void ftp_send_finish(DbPool& pool, std::int64_t id, std::string_view status,
                     std::int64_t success_count, std::int64_t failure_count,
                     std::int64_t total_bytes, const std::optional<std::string>& error,
                     std::string_view outcomes_json, std::string_view recipe_json) {
  pool.with_writer([&](Connection& c) {
    execute(
        c,
        "UPDATE ftp_sends SET status = ?1, success_count = ?2, failure_count = ?3, "
        "total_bytes = ?4, error = ?5, outcomes_json = ?6, recipe_json = ?7, "
        "finished_at = CURRENT_TIMESTAMP WHERE id = ?8",
        {status, success_count, failure_count, total_bytes, error, outcomes_json, recipe_json, id});
  });
}

// Touches neither the status nor the finish time, so it doesn't depend on being called before or
// after ftp_send_finish. Both columns are overwritten, and an absent value clears its column.
void ftp_send_record_local_copy(DbPool& pool, std::int64_t id,
                                const std::optional<std::string>& local_copy_dir,
                                const std::optional<std::string>& local_copy_error) {
  pool.with_writer([&](Connection& c) {
    execute(c, "UPDATE ftp_sends SET local_copy_dir = ?1, local_copy_error = ?2 WHERE id = ?3",
            {local_copy_dir, local_copy_error, id});
  });
}

// Takes every 'running' row as abandoned and can't tell a live send from a dead one, so it must
// run before any new send is started. A send of 12 files is recorded as 12 failures and no
// successes, even if some had gone through; its outcomes_json is left as stored. Returns the
// number of rows closed.
std::int64_t ftp_sends_finish_interrupted(DbPool& pool) {
  return pool.with_writer([&](Connection& c) {
    execute(c, "UPDATE ftp_sends SET status = 'failed', error = 'interrupted', success_count = 0, "
               "failure_count = file_count, finished_at = CURRENT_TIMESTAMP "
               "WHERE status = 'running'");
    return c.changes();
  });
}

std::optional<FtpSend> ftp_send_by_id(DbPool& pool, std::int64_t id) {
  const std::string sql = fmt::format("SELECT {} FROM ftp_sends WHERE id = ?1", FTP_SEND_COLUMNS);
  return pool.with_reader([&](Connection& c) { return query_one(c, sql, {id}, map_send); });
}

// The id settles the order of sends that started within the same second. SQLite reads a negative
// limit as no limit.
std::vector<FtpSend> ftp_sends_recent(DbPool& pool, std::int64_t limit) {
  const std::string sql = fmt::format(
      "SELECT {} FROM ftp_sends ORDER BY started_at DESC, id DESC LIMIT ?1", FTP_SEND_COLUMNS);
  return pool.with_reader([&](Connection& c) { return query_list(c, sql, {limit}, map_send); });
}

// Both bounds are inclusive, and an absent one leaves that side open. The times are compared as
// texts, so the bounds need the stored form: a bare date as the upper bound leaves out that day's
// sends, because it sorts before the same date followed by a time.
std::vector<FtpSend> ftp_sends_in_range(DbPool& pool, const std::optional<std::string>& from,
                                        const std::optional<std::string>& to) {
  const std::string sql =
      fmt::format("SELECT {} FROM ftp_sends WHERE (?1 IS NULL OR started_at >= ?1) "
                  "AND (?2 IS NULL OR started_at <= ?2) ORDER BY started_at ASC, id ASC",
                  FTP_SEND_COLUMNS);
  return pool.with_reader([&](Connection& c) { return query_list(c, sql, {from, to}, map_send); });
}

// Returns the whole history without its large JSON texts; ftp_sends_record_texts fetches those for
// chosen ids.
std::vector<FtpSendHead> ftp_sends_heads(DbPool& pool) {
  return pool.with_reader([&](Connection& c) {
    return query_list(c,
                      "SELECT id, destination_name, file_count, success_count, failure_count, "
                      "total_bytes, status, error, started_at, finished_at FROM ftp_sends "
                      "ORDER BY started_at DESC, id DESC",
                      {}, [](const Row& r) {
                        // These indexes follow the short select list above, not FTP_SEND_COLUMNS.
                        FtpSendHead h;
                        h.id = r.get<std::int64_t>(0);
                        h.destination_name = r.get<std::string>(1);
                        h.file_count = r.get<std::int64_t>(2);
                        h.success_count = r.get<std::int64_t>(3);
                        h.failure_count = r.get<std::int64_t>(4);
                        h.total_bytes = r.get<std::int64_t>(5);
                        h.status = r.get<std::string>(6);
                        h.error = r.get<OptText>(7);
                        h.started_at = r.get<std::string>(8);
                        h.finished_at = r.get<OptText>(9);
                        return h;
                      });
  });
}

std::map<std::int64_t, FtpSendRecordTexts>
ftp_sends_record_texts(DbPool& pool, const std::vector<std::int64_t>& ids) {
  // SQLite limits how many parameters a statement may bind, so long id lists are split: 950 ids
  // run as 400, 400 and 150.
  constexpr std::size_t kChunk = 400;
  std::map<std::int64_t, FtpSendRecordTexts> out;
  pool.with_reader([&](Connection& c) {
    for (std::size_t start = 0; start < ids.size(); start += kChunk) {
      const std::vector<std::int64_t> chunk(
          ids.begin() + static_cast<std::ptrdiff_t>(start),
          ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + kChunk)));
      auto rows = query_list_in(
          c,
          "SELECT id, file_paths_json, outcomes_json, recipe_json, source_stamps_json FROM "
          "ftp_sends WHERE id IN ({0})",
          chunk, {}, [](const Row& r) {
            return std::pair(r.get<std::int64_t>(0),
                             FtpSendRecordTexts{r.get<std::string>(1), r.get<std::string>(2),
                                                r.get<std::string>(3), r.get<std::string>(4)});
          });
      // Ids without a row are simply missing from the result. An id repeated in a later chunk is
      // ignored, as emplace keeps the first entry.
      for (auto& [id, texts] : rows)
        out.emplace(id, std::move(texts));
    }
  });
  return out;
}

// Sends whose stamps are an empty object are left out, and so are NULLs, since comparing NULL is
// never true in SQL. A missing id therefore means that nothing was recorded.
std::map<std::int64_t, std::string> ftp_sends_source_stamps(DbPool& pool) {
  return pool.with_reader([&](Connection& c) {
    return query_map<std::int64_t>(
        c, "SELECT id, source_stamps_json FROM ftp_sends WHERE source_stamps_json <> '{}'", {},
        [](const Row& r) { return r.get<std::string>(1); });
  });
}

namespace {

// All or nothing: NULL, malformed JSON, a value that is no array, or a single element that is no
// string gives an empty set. ["a", 1] yields nothing, not just "a".
std::set<std::string> reset_paths_of(const std::optional<std::string>& text) {
  std::set<std::string> paths;
  if (!text) return paths;
  // The false turns exceptions off; a parse error comes back as a discarded value, tested next.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return paths;
  for (const auto& v : doc) {
    if (!v.is_string()) return std::set<std::string>{};
    paths.insert(v.get<std::string>());
  }
  return paths;
}

} // namespace

// Sends with an empty array are skipped in the query. A text that can't be read still gives an
// entry, with an empty set.
std::map<std::int64_t, std::set<std::string>> ftp_sends_reset_sources(DbPool& pool) {
  return pool.with_reader([&](Connection& c) {
    return query_map<std::int64_t>(
        c, "SELECT id, reset_sources_json FROM ftp_sends WHERE reset_sources_json <> '[]'", {},
        [](const Row& r) { return reset_paths_of(r.get<std::optional<std::string>>(1)); });
  });
}

// Adds to what each send already has and removes nothing. Reading and writing back happen in one
// transaction on the writer, so an addition made by another caller in between can't be lost.
void ftp_sends_add_reset_sources(DbPool& pool,
                                 const std::map<std::int64_t, std::set<std::string>>& additions) {
  auto w = pool.writer();
  transaction(w.conn(), [&] {
    for (const auto& [id, added] : additions) {
      const auto stored =
          query_one(w.conn(), "SELECT reset_sources_json FROM ftp_sends WHERE id = ?1", {id},
                    [](const Row& r) { return r.get<std::optional<std::string>>(0); });
      // The outer optional tells whether the row exists, the inner one whether the column is NULL;
      // both cases start from an empty set. For an id without a row the update below then matches
      // nothing.
      std::set<std::string> paths = reset_paths_of(stored ? *stored : std::nullopt);
      paths.insert(added.begin(), added.end());
      std::string text;
      try {
        // dump throws on text that is not valid UTF-8, which a file path may contain. The error is
        // passed on with its context and ends the work on the remaining sends. The set gives a
        // sorted array without duplicates.
        text = nlohmann::json(paths).dump();
      } catch (const std::exception& e) {
        throw std::runtime_error(std::string("encoding reset: ") + e.what());
      }
      execute(w.conn(), "UPDATE ftp_sends SET reset_sources_json = ?1 WHERE id = ?2", {text, id});
    }
  });
}

// Answers which of the given paths were sent before. A path gets in through a stored outcome that
// succeeded, or through the rename lookup at the end.
std::set<std::string> sources_with_sent_history(DbPool& pool,
                                                const std::vector<std::string>& paths) {
  std::set<std::string> out;
  if (paths.empty()) return out;
  // Removes duplicates, and serves both as the lookup table for the outcomes and as the source of
  // the list for the rename lookup.
  const std::set<std::string> wanted(paths.begin(), paths.end());
  const std::vector<std::string> unique(wanted.begin(), wanted.end());
  pool.with_reader([&](Connection& conn) {
    // Sends without a single success can't contribute, so their outcomes are neither loaded nor
    // parsed.
    auto texts = query_list(conn, "SELECT outcomes_json FROM ftp_sends WHERE success_count > 0", {},
                            [](const Row& r) { return r.get<std::optional<std::string>>(0); });
    for (const auto& text : texts) {
      if (!text) continue;
      json outcomes = json::parse(*text, nullptr, false);
      // Also catches malformed JSON, because a discarded value is not an array. Such a send is
      // skipped and the others still count.
      if (!outcomes.is_array()) continue;
      for (const json& o : outcomes) {
        if (!o.is_object()) continue;
        auto path = o.find("source_path");
        auto ok = o.find("ok");
        // The types are tested before get, which would throw on a mismatch. Only a true boolean
        // counts: an entry with "ok": 1 is passed over.
        if (path != o.end() && path->is_string() && ok != o.end() && ok->is_boolean() &&
            ok->get<bool>() && wanted.count(path->get<std::string>()))
          out.insert(path->get<std::string>());
      }
    }
    // Uses the same reader and adds each returned path without consulting the outcomes.
    for (const std::string& p : path_renames_with_new_path(conn, unique))
      out.insert(p);
  });
  return out;
}

} // namespace lumora::db
