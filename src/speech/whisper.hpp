#pragma once
// One WAV voice memo to English text through the speech encoder and decoder,
// and the outcome written into the memo's transcript row. The two sessions are
// built in the engine's models folder on the first memo and kept in its speech
// slot for the run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "face/local/engine.hpp"
#include "face/local/session.hpp"
#include "lib/app_state.hpp"
#include "speech/tokenizer.hpp"

namespace lumora::speech {

inline constexpr std::string_view kWhisperEncoderFile = "whisper_base_en_encoder.onnx";
inline constexpr std::string_view kWhisperDecoderFile = "whisper_base_en_decoder.onnx";
inline constexpr std::string_view kWhisperEncoderLabel = "whisper_encoder";
inline constexpr std::string_view kWhisperDecoderLabel = "whisper_decoder";

inline constexpr std::size_t kWhisperMaxWindows = 4;
inline constexpr std::size_t kWhisperMaxSteps = 224;
inline constexpr std::uint32_t kSpaceToken = 220; // barred as the first token
inline constexpr float kNoSpeechLimit = 0.6f;
// -1 - 2^-24: halfway between -1.0f and the next float below it, so a float
// average of exactly -1 is not low.
inline constexpr double kLowLogProbLimit = -1.0000000596046448;

// What one call did: the status it stored, or, with the row left as it was,
// why it did not run (texts beginning "unavailable" end a sweep).
struct TranscribeResult {
  std::string status; // "done", "no_speech" or "failed"; empty with an error
  std::string error;

  bool ran() const { return error.empty(); }
};

// Transcribes the memo at memo_path (as stored in the row's memo_path) and
// writes the outcome into its row. Runs on the calling thread; several calls
// may run at once.
TranscribeResult transcribe_memo(AppState& app, db::DbPool& pool, const std::string& memo_path);

// The outcome columns of a transcript row.
struct MemoTranscriptUpdate {
  std::string status;
  std::optional<std::string> transcript;
  std::optional<std::int64_t> duration_ms;
  std::optional<double> no_speech_prob;
  bool truncated = false;
  std::optional<std::string> error;
};

// One UPDATE of the memo's row on the writer, elapsed_ms counted from start.
// A path without a row changes nothing and succeeds. Answers the database
// error's text on failure.
std::optional<std::string> store_memo_transcript(std::chrono::steady_clock::time_point start,
                                                 db::DbPool& pool, const std::string& memo_path,
                                                 const MemoTranscriptUpdate& update);

// Both speech model files are in the engine's models folder (the decoder is
// looked for only when the encoder is there).
bool whisper_models_present(const face::LocalEngine& engine);

// A CPU session with the highest optimisation and 4 intra-operation threads.
// Throws LoaderError (SessionCreation with the label) when the file cannot be
// read or the session cannot be built.
std::unique_ptr<face::ModelSession> build_whisper_session(const std::filesystem::path& model,
                                                          std::string_view label);

// The steps of greedy decoding, apart from the sessions (tests and benchmarks).

// allowed[id] for ids 0..T-1: every special id but the end token is barred.
std::vector<std::uint8_t> allowed_tokens(const WhisperTokenizer& tokenizer);

// The chance of the no-speech token in one logits row, clamped to 0..1; 0 when
// the row is too short to hold it.
float no_speech_probability(std::span<const float> row, std::uint32_t no_speech_id);

struct TokenChoice {
  std::uint32_t id = 0;
  float log_probability = 0; // against the whole row
};

// The allowed id with the greatest value in the row (the lowest id on a tie;
// at the first step the end token and the space token are barred too), or
// none when every value is -inf or barred.
std::optional<TokenChoice> choose_token(std::span<const float> row,
                                        std::span<const std::uint8_t> allowed, bool first_step,
                                        std::uint32_t end_token);

// The output's last 4 tokens repeat the 4 before them.
bool repeats_last_four(std::span<const std::uint32_t> output);

// sum / count below the limit, or nothing kept at all.
bool average_log_probability_low(double sum, std::size_t count);

// "no_speech" or "done" for the joined transcript.
std::string_view transcript_status(std::string_view transcript, float no_speech_prob,
                                   double log_probability_sum, std::size_t kept_tokens);

} // namespace lumora::speech
