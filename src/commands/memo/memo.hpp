#pragma once
// The voice-memo commands: one memo or a folder's memos transcribed on this
// machine, the stored transcripts with the players heard in them, and the
// user's decisions on those players.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace lumora {

class CommandTable;
struct AppState;

void register_memo(CommandTable& table);

namespace memo_commands {

inline constexpr std::string_view kTarget = "lumora_local_lib::commands::memo";

// Process-wide: one folder sweep at a time, and the request to stop it before
// its next memo.
extern std::atomic<bool> memo_sweep_running;
extern std::atomic<bool> memo_sweep_cancel;

struct MemoFileStat {
  std::int64_t mtime_ms = 0;
  std::int64_t size = 0;
};
// Follows links. Throws CommandError "stat {path}: {system message}".
MemoFileStat memo_file_stat(const std::string& memo_path);

// The transcript view of the memo with its hits against the folder's roster,
// read on a reader; none when the memo has no row.
std::optional<json> memo_transcript_view(AppState& app, const std::string& memo_path);

// "memo-transcribed" from a fresh view; nothing when there is none or it
// cannot be read.
void emit_memo_transcribed(AppState& app, const std::string& memo_path) noexcept;

void register_view(CommandTable& table);
void register_transcribe(CommandTable& table);

} // namespace memo_commands
} // namespace lumora
