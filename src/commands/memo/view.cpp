/*
 * Reads stored memo transcripts and shows them with the hits found against the roster of the
 * memo's folder. Hits are worked out anew at each read from the row and the roster context; the
 * row itself keeps the user's decisions as lists of dismissed and confirmed hit keys.
 * memo_transcript_view is the common path behind the single read, the answer to a changed decision
 * and the event that tells the screens. The batch read goes its own way to share rosters between
 * memos.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/memo/memo.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/photo_state.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "platform/resources.hpp"
#include "speech/resolve.hpp"
#include "speech/whisper.hpp"

namespace lumora::memo_commands {
namespace {

// Counts the hits that still wait for the user; team mentions are left out even while their state
// is pending.
std::size_t pending_hits(const std::vector<speech::MemoHit>& hits) {
  std::size_t n = 0;
  for (const speech::MemoHit& hit : hits)
    if (hit.kind != speech::MentionKind::kTeam && hit.state == "pending") ++n;
  return n;
}

// Absent values are written as null, so the keys set here are present in any view. A probability
// that is not finite also becomes null, since JSON has no number for it.
json view_json(const db::MemoTranscriptRow& row, const speech::MemoRosterContext& context) {
  const std::vector<speech::MemoHit> hits = speech::build_memo_hits(row, context);
  json out;
  out["memo_path"] = row.memo_path;
  out["status"] = row.status;
  out["transcript"] = row.transcript ? json(*row.transcript) : json(nullptr);
  out["duration_ms"] = row.duration_ms ? json(*row.duration_ms) : json(nullptr);
  out["truncated"] = row.truncated;
  out["no_speech_prob"] = row.no_speech_prob && std::isfinite(*row.no_speech_prob)
                              ? json(*row.no_speech_prob)
                              : json(nullptr);
  out["error"] = row.error ? json(*row.error) : json(nullptr);
  out["model_id"] = row.model_id;
  // Null unless the folder is bound to a roster. The version below is named just when it was
  // really used.
  out["roster_id"] = context.bound ? json(context.roster_id) : json(nullptr);
  out["roster_version_id"] =
      context.version_used && context.version_id ? json(*context.version_id) : json(nullptr);
  speech::write_memo_hits(out, hits);
  out["pending_hits"] = pending_hits(hits);
  return out;
}

json memo_transcript_get(AppState& app, const Args& args) {
  const auto memo_path = args.required<std::string>("memoPath");
  // Called for its own handling of app.db, the result being dropped: memo_transcript_view
  // dereferences app.db without testing it.
  args.state(app.db, "pool");
  return memo_transcript_view(app, memo_path).value_or(json(nullptr));
}

// Answers with short summaries instead of full views. Memos without a row are missing from the
// list, and its order is that of the rows found, so callers have to match by memo_path.
json memo_transcript_get_batch(AppState& app, const Args& args) {
  const auto memo_paths = args.required<std::vector<std::string>>("memoPaths");
  json out = json::array();
  if (memo_paths.empty()) return out;
  // The doubled braces in the format string below leave {0} in the finished SQL, which is the text
  // query_list_in gets.
  db::DbPool& pool = args.state(app.db, "pool");
  // One read transaction over every chunk, so they all see one committed state.
  const std::string sql =
      fmt::format("SELECT {} FROM photo_memo_transcripts WHERE memo_path IN ({{0}})",
                  db::kMemoTranscriptColumns);
  std::vector<db::MemoTranscriptRow> rows = pool.with_reader([&](db::Connection& c) {
    return db::transaction(c, [&] {
      std::vector<db::MemoTranscriptRow> found;
      for (std::span<const std::string> chunk : db::path_chunks(memo_paths)) {
        const std::vector<std::string> values(chunk.begin(), chunk.end());
        for (db::MemoTranscriptRow& row :
             db::query_list_in(c, sql, values, {}, db::MemoTranscriptRow::from_row))
          found.push_back(std::move(row));
      }
      return found;
    });
  });
  // The connection is back in the pool before the roster lookups take their own.
  // One roster context per folder, its names folded once for all its memos.
  std::map<std::string, speech::MentionRoster> rosters;
  // Memos of one folder share the entry made by the first of them, so 300 memos in one folder cost
  // one roster lookup.
  for (const db::MemoTranscriptRow& row : rows) {
    const std::string folder = speech::memo_folder(row.memo_path);
    auto it = rosters.find(folder);
    if (it == rosters.end())
      it =
          rosters.emplace(folder, speech::mention_roster(speech::memo_roster_context(pool, folder)))
              .first;
    json summary;
    summary["memo_path"] = row.memo_path;
    summary["status"] = row.status;
    summary["pending_hits"] = pending_hits(speech::build_memo_hits(row, it->second));
    summary["updated_at"] = row.updated_at;
    out.push_back(std::move(summary));
  }
  return out;
}

// Moves one hit key between the two decision lists. The key is first taken out of both and then
// added to at most one, so it cannot stand in both or twice in one, and "clear" simply leaves it
// out.
json memo_hit_set_state(AppState& app, const Args& args) {
  const auto memo_path = args.required<std::string>("memoPath");
  const auto hit_key = args.required<std::string>("hitKey");
  const auto state = args.required<std::string>("state");
  // Checked before the writer is taken, so an unknown state changes nothing.
  if (state != "dismissed" && state != "confirmed" && state != "clear")
    throw CommandError(fmt::format("invalid hit state: {}", state));
  db::DbPool& pool = args.state(app.db, "pool");
  // Held from the read to the update, so two changes of one memo cannot lose each other.
  pool.with_writer([&](db::Connection& c) {
    auto row = db::load_memo_transcript(c, memo_path);
    if (!row) throw CommandError(fmt::format("no transcript for {}", memo_path));
    // With dismissed a, b and confirmed c, confirming a gives dismissed b and confirmed c, a.
    std::vector<std::string> dismissed, confirmed;
    for (std::string& key : row->dismissed)
      if (key != hit_key) dismissed.push_back(std::move(key));
    for (std::string& key : row->confirmed)
      if (key != hit_key) confirmed.push_back(std::move(key));
    if (state == "dismissed") dismissed.push_back(hit_key);
    if (state == "confirmed") confirmed.push_back(hit_key);
    // Both lists are written in one statement, so a key that moves is not seen missing from both
    // or present in both.
    db::execute(c,
                "UPDATE photo_memo_transcripts SET dismissed_json = ?2, confirmed_json = ?3, "
                "updated_at = CURRENT_TIMESTAMP WHERE memo_path = ?1",
                {memo_path, json(dismissed).dump(), json(confirmed).dump()});
  });
  // Follows the update, with the writer released, because the view is read on a reader and has to
  // find the new lists.
  emit_memo_transcribed(app, memo_path);
  auto view = memo_transcript_view(app, memo_path);
  // The row can be gone by the time it is read again; the command then fails although its update
  // was made.
  if (!view) throw CommandError("transcript vanished");
  return *view;
}

// Tells why transcription is or is not possible. The engine is tested first, as the check for the
// models needs one. Without an engine the folder comes from the platform's resource lookup, and
// the path is made valid UTF-8 for the JSON answer.
json memo_engine_status(AppState& app, const Args&) {
  const LocalEngine* engine = app.local_engine();
  json out;
  if (!engine) {
    out["available"] = false;
    out["reason"] = "engine_missing";
  } else if (!speech::whisper_models_present(*engine)) {
    out["available"] = false;
    out["reason"] = "models_missing";
  } else {
    out["available"] = true;
    out["reason"] = "ok";
  }
  // Where the two speech files go, so the screens can say it.
  out["models_dir"] = lossy_utf8(
      (engine ? engine->models_dir() : platform::find_resource(platform::Resource::Models))
          .string());
  out["model_files"] = json::array({speech::kWhisperEncoderFile, speech::kWhisperDecoderFile});
  return out;
}

} // namespace

// The time is cut, not rounded, to milliseconds: 12 s and 345678901 ns give 12345. A time before
// the epoch stays 0.
MemoFileStat memo_file_stat(const std::string& memo_path) {
  struct stat st {};
  if (::stat(memo_path.c_str(), &st) != 0)
    throw CommandError(fmt::format("stat {}: {}", memo_path, std::strerror(errno)));
  MemoFileStat out;
  if (st.st_mtim.tv_sec >= 0)
    out.mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 1000000;
  out.size = static_cast<std::int64_t>(st.st_size);
  return out;
}

// The row is loaded and its reader handed back before the roster context is looked up from the
// same pool, so this call does not hold one connection while asking for another.
std::optional<json> memo_transcript_view(AppState& app, const std::string& memo_path) {
  db::DbPool& pool = *app.db;
  auto row =
      pool.with_reader([&](db::Connection& c) { return db::load_memo_transcript(c, memo_path); });
  if (!row) return std::nullopt;
  return view_json(*row, speech::memo_roster_context(pool, speech::memo_folder(memo_path)));
}

// Sends three fields of the view and not the transcript itself. Being noexcept with a catch for
// everything, it can follow finished work without turning that into a failure.
void emit_memo_transcribed(AppState& app, const std::string& memo_path) noexcept {
  try {
    auto view = memo_transcript_view(app, memo_path);
    if (!view) return;
    json payload;
    payload["memo_path"] = (*view)["memo_path"];
    payload["status"] = (*view)["status"];
    payload["pending_hits"] = (*view)["pending_hits"];
    app.emit("memo-transcribed", payload);
  } catch (...) {
    // A view that cannot be read sends no event; the next read shows the row.
  }
}

// These four handlers are private to this source file and reachable through the table alone.
void register_view(CommandTable& table) {
  table.add("memo_engine_status", memo_engine_status);
  table.add("memo_hit_set_state", memo_hit_set_state);
  table.add("memo_transcript_get", memo_transcript_get);
  table.add("memo_transcript_get_batch", memo_transcript_get_batch);
}

} // namespace lumora::memo_commands
