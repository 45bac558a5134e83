/*
 * Turns one WAV memo into text and stores the result: the samples are cut into windows, each is
 * encoded once and then decoded token by token, greedily, and the windows' trimmed texts are
 * joined with spaces. The two model sessions live in the engine's speech slot and are shared by
 * concurrent calls, so loading happens under the slot's mutex. Problems met before the memo is
 * read are answered without touching its row; later ones are written to the row as "failed". The
 * small scoring functions outside the anonymous namespace hold no state and are called from the
 * decoding loop and the final status choice.
 */
#include "speech/whisper.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "audio/mel.hpp"
#include "audio/wav.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "db/query.hpp"
#include "face/local/loader.hpp"
#include "face/local/loader_error.hpp"
#include "face/local/ort.hpp"
#include "face/local/tensor.hpp"
#include "logging/log.hpp"

namespace lumora::speech {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLoaderTarget = "lumora_local_lib::face::local::loader";
constexpr std::string_view kMemoTarget = "lumora_local_lib::commands::memo";

constexpr int kSessionThreads = 4;
// Compared with a strict less-than, as is the loudness limit below: a memo of exactly 500 ms still
// goes to the models.
constexpr std::uint64_t kShortestMemoMs = 500;
constexpr float kQuietestRms = 1e-4f;
constexpr std::int64_t kHiddenFrames = 1500;
constexpr std::int64_t kHiddenWidth = 512;
// 1500 * 512 = 768,000 floats, the whole encoder output for one window.
constexpr std::size_t kHiddenValues = kHiddenFrames * kHiddenWidth;
constexpr std::size_t kRepeatSpan = 4;

// Whole milliseconds, rounded down: 1.9 ms counts as 1. A start in the future gives 0, not a
// negative time.
std::int64_t whole_ms_since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// Borrowed pointers; the engine's slot owns the sessions, so this must not outlive the engine.
struct SpeechSessions {
  face::ModelSession* encoder = nullptr;
  face::ModelSession* decoder = nullptr;
};

// The slot is filled once and never emptied while the engine lives, so the
// sessions can be used after its lock is released; each run takes the
// session's own lock.
SpeechSessions held_sessions(const std::vector<std::unique_ptr<face::ModelSession>>& slot) {
  // The order is fixed by the push_back calls in speech_sessions: encoder at 0, decoder at 1.
  return {slot.at(0).get(), slot.at(1).get()};
}

// Another export of the decoder (the multilingual one is a token wider) reads
// every id as the wrong token and its special tokens sit elsewhere: its
// transcripts would be stored as text. Told apart by the declared width of
// its logits; a graph that leaves the width open is checked at each run.
std::optional<std::string> wrong_logits_width(face::ModelSession& decoder, std::size_t wanted) {
  return decoder.run([&](Ort::Session& session) -> std::optional<std::string> {
    Ort::AllocatorWithDefaultOptions alloc;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
      // The name's buffer belongs to a temporary that lives until the end of this condition, so
      // the view must not be kept beyond it.
      if (std::string_view(session.GetOutputNameAllocated(i, alloc).get()) != "logits") continue;
      const std::vector<std::int64_t> shape =
          session.GetOutputTypeInfo(i).GetTensorTypeAndShapeInfo().GetShape();
      // An open dimension is reported as a value that is not positive. It has to be ruled out
      // before the cast, which would turn -1 into a huge width and reject the model.
      if (shape.empty() || shape.back() <= 0 || static_cast<std::size_t>(shape.back()) == wanted)
        return std::nullopt;
      return fmt::format("the decoder's logits are {} wide; the English-only base model's are {}",
                         shape.back(), wanted);
    }
    // A decoder with no "logits" output passes here; require_output fails its first run instead.
    return std::nullopt;
  });
}

// The sessions, built on the first call that finds both files; callers that
// come while one loads wait for it and use what it loaded. Answers the error
// text instead when there is nothing to run.
std::variant<SpeechSessions, std::string> speech_sessions(face::LocalEngine& engine) {
  // Held through the whole load, so two first memos cannot build the sessions twice.
  std::lock_guard lock(engine.speech_mutex);
  if (engine.speech_sessions) return held_sessions(*engine.speech_sessions);

  const fs::path encoder_path = engine.models_dir() / kWhisperEncoderFile;
  const fs::path decoder_path = engine.models_dir() / kWhisperDecoderFile;
  // Nothing is remembered about missing files: the next call looks again, so models added while
  // the program runs are picked up.
  if (!face::model_file_exists(encoder_path) || !face::model_file_exists(decoder_path))
    return std::string("unavailable: models");

  const Clock::time_point began = Clock::now();
  // Kept local until every check has passed. Any early return destroys what was built and leaves
  // the slot empty, so a later call tries the load again.
  std::vector<std::unique_ptr<face::ModelSession>> built;
  try {
    built.push_back(build_whisper_session(encoder_path, kWhisperEncoderLabel));
    built.push_back(build_whisper_session(decoder_path, kWhisperDecoderLabel));
  } catch (const face::LoaderError& e) {
    return fmt::format("whisper load: {}", e.what());
  }
  try {
    // This also forces the tokenizer to be built. A vocabulary that cannot be parsed therefore
    // ends the call here, before any row is marked as failed.
    if (auto wrong = wrong_logits_width(*built[1], whisper_tokenizer().tokens.size()))
      return fmt::format("whisper load: {}", *wrong);
  } catch (const std::exception& e) {
    return fmt::format("whisper load: {}", e.what());
  }
  log::info(kLoaderTarget, "whisper ready in {}ms: encoder={} decoder={}", whole_ms_since(began),
            path_text(encoder_path), path_text(decoder_path));
  // Moving the vector hands over the owning pointers only; the sessions themselves stay at their
  // addresses.
  engine.speech_sessions = std::move(built);
  return held_sessions(*engine.speech_sessions);
}

// The runtime only reads an input tensor; it never writes through the pointer.
template <class T>
Ort::Value wrap(const std::vector<T>& data, const std::array<std::int64_t, 3>& shape,
                std::size_t rank, const char* context) {
  // The tensor borrows the vector's memory, so the vector must outlive the value and must not be
  // resized meanwhile. Only the first rank entries of shape count: {1, n, 0} with rank 2 is a 1 by
  // n tensor.
  try {
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    return Ort::Value::CreateTensor<T>(memory, const_cast<T*>(data.data()), data.size(),
                                       shape.data(), rank);
  } catch (const std::exception& e) {
    throw ChainedError(context, e);
  }
}

// A model without the output the engine reads fails its run with this text,
// rather than with whatever the runtime says of an unknown name.
void require_output(Ort::Session& session, const char* name) {
  Ort::AllocatorWithDefaultOptions alloc;
  for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
    if (std::string_view(session.GetOutputNameAllocated(i, alloc).get()) == name) return;
  throw std::runtime_error(fmt::format("the model has no output {}", name));
}

// data points into the runtime's value and is valid only while that Ort::Value lives.
struct FloatOutput {
  std::vector<std::int64_t> shape;
  const float* data = nullptr;
  std::size_t count = 0;
};

// The runtime hands out any element type's bytes as floats, so the type is checked here.
FloatOutput float_output(const Ort::Value& value) {
  if (!value.IsTensor()) throw std::runtime_error("the output is not a tensor");
  const auto info = value.GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    throw std::runtime_error(fmt::format("element type {} is not 32-bit float",
                                         static_cast<int>(info.GetElementType())));
  return {info.GetShape(), value.GetTensorData<float>(), info.GetElementCount()};
}

// Runs the session for a single named output. The name check sits inside the try so that its
// error, like the runtime's own, carries the caller's context text.
Ort::Value run_one(Ort::Session& session, const char* const* input_names, Ort::Value* inputs,
                   std::size_t input_count, const char* output_name, const char* context) {
  try {
    require_output(session, output_name);
    std::vector<Ort::Value> out =
        session.Run(Ort::RunOptions{nullptr}, input_names, inputs, input_count, &output_name, 1);
    if (out.size() != 1) throw std::runtime_error(fmt::format("no {} came back", output_name));
    // An Ort::Value can be moved but not copied, and front() is an lvalue, so the move must be
    // written out.
    return std::move(out.front());
  } catch (const std::exception& e) {
    throw ChainedError(context, e);
  }
}

// Expects a full window, already padded by the caller. Every mismatch in size or shape throws,
// which transcribe_memo turns into a "failed" row.
std::vector<float> encode_window(face::ModelSession& encoder, std::span<const float> window) {
  const std::vector<float> mel = audio::log_mel_spectrogram(window);
  if (mel.size() != audio::kMelBins * audio::kMelFrames)
    throw ChainedError("mel shape",
                       std::runtime_error(fmt::format("{} values for [1, 80, 3000]", mel.size())));
  Ort::Value features = wrap(
      mel,
      {1, static_cast<std::int64_t>(audio::kMelBins), static_cast<std::int64_t>(audio::kMelFrames)},
      3, "wrapping input_features");
  const char* const input_names[] = {"input_features"};
  return encoder.run([&](Ort::Session& session) {
    Ort::Value out =
        run_one(session, input_names, &features, 1, "last_hidden_state", "whisper encoder run");
    FloatOutput hidden;
    try {
      hidden = float_output(out);
    } catch (const std::exception& e) {
      throw ChainedError("extracting last_hidden_state", e);
    }
    if (hidden.shape != std::vector<std::int64_t>{1, kHiddenFrames, kHiddenWidth})
      throw ChainedError(
          fmt::format("unexpected encoder output shape {}", face::local::shape_text(hidden.shape)));
    if (hidden.count != kHiddenValues)
      throw ChainedError("encoder output shape",
                         std::runtime_error(fmt::format("{} values", hidden.count)));
    // Copied out because the output tensor is destroyed when the lambda returns, while the decoder
    // needs these values at each of its steps.
    return std::vector<float>(hidden.data, hidden.data + hidden.count);
  });
}

// output leaves out the prompt, the end token and a dropped repeat. log_probability_sum covers
// every token chosen, including the end token and the repeat.
struct WindowTokens {
  std::vector<std::uint32_t> output;
  double log_probability_sum = 0;
  float no_speech_prob = 0;
};

// Each step feeds the whole sequence so far and reads the row after its last token; no decoder
// state is carried between steps. The loop runs inside one decoder.run call, so the session stays
// in use for the entire window.
WindowTokens decode_window(face::ModelSession& decoder, const std::vector<float>& hidden,
                           const WhisperTokenizer& tokenizer,
                           std::span<const std::uint8_t> allowed) {
  WindowTokens w;
  // The prompt, in this order, sets language, task and the absence of timestamps. It grows with
  // the chosen tokens but never becomes part of the output.
  std::vector<std::int64_t> sequence{tokenizer.start_of_transcript, tokenizer.english,
                                     tokenizer.transcribe, tokenizer.no_timestamps};
  const std::size_t table = tokenizer.tokens.size();
  const char* const input_names[] = {"input_ids", "encoder_hidden_states"};
  decoder.run([&](Ort::Session& session) {
    for (std::size_t step = 0; step < kWhisperMaxSteps; ++step) {
      const auto n = static_cast<std::int64_t>(sequence.size());
      // Wrapped afresh at each step: push_back may have moved the sequence's storage, and its
      // length has changed.
      std::array<Ort::Value, 2> inputs{
          wrap(sequence, {1, n, 0}, 2, "wrapping input_ids"),
          wrap(hidden, {1, kHiddenFrames, kHiddenWidth}, 3, "wrapping encoder_hidden_states")};
      Ort::Value out =
          run_one(session, input_names, inputs.data(), 2, "logits", "whisper decoder run");
      FloatOutput logits;
      try {
        logits = float_output(out);
      } catch (const std::exception& e) {
        throw ChainedError("extracting logits", e);
      }
      const std::vector<std::int64_t>& shape = logits.shape;
      // The pointer arithmetic below relies on exactly n rows of table values, and the chosen id
      // indexes allowed and the token table, so any other shape is refused. This also covers
      // graphs that left the width open at load.
      if (shape.size() != 3 || shape[0] != 1 || shape[1] != n ||
          shape[2] != static_cast<std::int64_t>(table))
        throw ChainedError(
            fmt::format("unexpected decoder logits shape {}", face::local::shape_text(shape)));
      const auto width = static_cast<std::size_t>(shape[2]);
      // Read from row 0, the position of the start-of-transcript token, not from the last row that
      // the first token is chosen from.
      if (step == 0)
        w.no_speech_prob = no_speech_probability({logits.data, width}, tokenizer.no_speech);
      // Rows lie one after another. At the first step the sequence has 4 ids, so the last row
      // starts at 3 * width.
      const std::span<const float> last{logits.data + (sequence.size() - 1) * width, width};
      const std::optional<TokenChoice> choice =
          choose_token(last, allowed, step == 0, tokenizer.end);
      if (!choice) break;
      // Added before the end check, so the end token weighs in the sum although it is not counted
      // among the kept tokens.
      w.log_probability_sum += choice->log_probability;
      if (choice->id == tokenizer.end) break;
      sequence.push_back(choice->id);
      w.output.push_back(choice->id);
      // Stops a decoder caught in a loop. With output a b c d a b c d the second four are removed
      // and the first four stay.
      if (repeats_last_four(w.output)) {
        w.output.resize(w.output.size() - kRepeatSpan);
        break;
      }
    }
  });
  return w;
}

// The divisor is at least 1, so an empty memo gives 0 rather than NaN and falls under the
// quietness limit.
float root_mean_square(const std::vector<float>& samples) {
  float sum = 0.0f;
  for (const float s : samples)
    sum += s * s;
  return std::sqrt(sum / static_cast<float>(std::max<std::size_t>(samples.size(), 1)));
}

// Writes the outcome; the answer is the status, or the database error with the row as it was.
TranscribeResult finish(Clock::time_point start, db::DbPool& pool, const std::string& memo_path,
                        const MemoTranscriptUpdate& update) {
  if (std::optional<std::string> failed = store_memo_transcript(start, pool, memo_path, update))
    return {"", *failed};
  return {update.status, ""};
}

// Fields left unset here are still written, because the UPDATE names every outcome column; a
// transcript from an earlier run does not survive a failure.
TranscribeResult failed(Clock::time_point start, db::DbPool& pool, const std::string& memo_path,
                        const std::exception& e, std::optional<std::int64_t> duration_ms) {
  MemoTranscriptUpdate update;
  update.status = "failed";
  update.duration_ms = duration_ms;
  update.error = error_chain_text(e);
  return finish(start, pool, memo_path, update);
}

} // namespace

// The model is read into memory first and the session is built from those bytes, which stay alive
// until the build returns.
std::unique_ptr<face::ModelSession> build_whisper_session(const fs::path& model,
                                                          std::string_view label) {
  const std::vector<std::byte> bytes = face::read_model_bytes(model, label);
  return face::build_session_from_bytes(
      bytes, label, face::SessionSettings{face::GraphOptimization::All, kSessionThreads});
}

// Looks only for the files and loads nothing, so a true answer does not promise that the sessions
// can be built.
bool whisper_models_present(const face::LocalEngine& engine) {
  return face::model_file_exists(engine.models_dir() / kWhisperEncoderFile) &&
         face::model_file_exists(engine.models_dir() / kWhisperDecoderFile);
}

std::vector<std::uint8_t> allowed_tokens(const WhisperTokenizer& tokenizer) {
  // Bytes rather than std::vector<bool>, whose packed bits could not be viewed through the span
  // that choose_token takes. Ids that are gaps in the table stay allowed.
  std::vector<std::uint8_t> allowed(tokenizer.tokens.size(), 1);
  for (const std::uint32_t id : tokenizer.special_ids)
    if (id < allowed.size() && id != tokenizer.end) allowed[id] = 0;
  return allowed;
}

float no_speech_probability(std::span<const float> row, std::uint32_t no_speech_id) {
  if (row.empty() || no_speech_id >= row.size()) return 0.0f;
  // Subtracting the greatest value keeps every exponent at or below 0, so exp cannot overflow. For
  // the row {1000, 1000} each term is 1 and the result is 1 / 2 = 0.5.
  const float greatest = *std::max_element(row.begin(), row.end());
  float total = 0.0f;
  for (const float v : row)
    total += std::exp(v - greatest);
  const float p = std::exp(row[no_speech_id] - greatest) / total;
  return std::clamp(p, 0.0f, 1.0f);
}

std::optional<TokenChoice> choose_token(std::span<const float> row,
                                        std::span<const std::uint8_t> allowed, bool first_step,
                                        std::uint32_t end_token) {
  // Ids beyond the allowed table can never be chosen, but their values still count in the total.
  const std::size_t searched = std::min(row.size(), allowed.size());
  float best = -std::numeric_limits<float>::infinity();
  float greatest = best;
  std::optional<std::uint32_t> chosen;
  for (std::size_t id = 0; id < row.size(); ++id) {
    const float v = row[id];
    greatest = std::max(greatest, v);
    // The strict comparison keeps the lowest id on a tie and can never pick -inf, since best
    // starts there.
    if (v > best && id < searched && allowed[id] &&
        !(first_step && (id == end_token || id == kSpaceToken))) {
      best = v;
      chosen = static_cast<std::uint32_t>(id);
    }
  }
  if (!chosen) return std::nullopt;
  float total = 0.0f;
  for (const float v : row)
    total += std::exp(v - greatest);
  // The log of the softmax over the full row, barred ids included. With the row {3, 1} and id 0
  // barred, id 1 is chosen; total is 1 + exp(-2) = 1.135, and the answer is 1 - (3 + 0.127) =
  // -2.127.
  return TokenChoice{*chosen, row[*chosen] - (greatest + std::log(total))};
}

bool repeats_last_four(std::span<const std::uint32_t> output) {
  // Fewer than 8 tokens cannot hold two spans, and the iterators below would step before the
  // beginning.
  if (output.size() < 2 * kRepeatSpan) return false;
  const auto tail = output.end() - kRepeatSpan;
  return std::equal(tail, output.end(), tail - kRepeatSpan);
}

bool average_log_probability_low(double sum, std::size_t count) {
  // The zero test comes first and keeps the division from running. A sum of -30 over 20 tokens
  // averages -1.5 and is low; -10 over 20 averages -0.5 and is not.
  return count == 0 || sum / static_cast<double>(count) < kLowLogProbLimit;
}

std::string_view transcript_status(std::string_view transcript, float no_speech_prob,
                                   double log_probability_sum, std::size_t kept_tokens) {
  if (transcript.empty()) return "no_speech";
  // Both signs are needed to discard text: at a probability of 0.7, an average of -1.5 gives
  // "no_speech" but -0.5 gives "done". The average alone never discards a transcript.
  if (no_speech_prob > kNoSpeechLimit &&
      average_log_probability_low(log_probability_sum, kept_tokens))
    return "no_speech";
  return "done";
}

std::optional<std::string> store_memo_transcript(Clock::time_point start, db::DbPool& pool,
                                                 const std::string& memo_path,
                                                 const MemoTranscriptUpdate& update) {
  try {
    pool.with_writer([&](db::Connection& conn) {
      // Taken inside the writer callback, so time spent waiting for the writer is part of
      // elapsed_ms.
      const std::int64_t elapsed_ms = whole_ms_since(start);
      // Parameters are bound by number: ?1 is the path, first in the list although last in the
      // statement. A new column needs its value at the matching place.
      db::execute(conn,
                  "UPDATE photo_memo_transcripts SET status = ?2, transcript = ?3, "
                  "duration_ms = ?4, no_speech_prob = ?5, truncated = ?6, error = ?7, "
                  "elapsed_ms = ?8, updated_at = CURRENT_TIMESTAMP WHERE memo_path = ?1",
                  {memo_path, update.status, update.transcript, update.duration_ms,
                   update.no_speech_prob, std::int64_t{update.truncated ? 1 : 0}, update.error,
                   elapsed_ms});
    });
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
  return std::nullopt;
}

TranscribeResult transcribe_memo(AppState& app, db::DbPool& pool, const std::string& memo_path) {
  const Clock::time_point start = Clock::now();
  face::LocalEngine* engine = app.local_engine();
  if (!engine) return {"", "unavailable: local engine not loaded"};
  // Must stay in scope to the end of the function, because held below refers into it.
  const auto sessions = speech_sessions(*engine);
  if (const auto* error = std::get_if<std::string>(&sessions)) return {"", *error};
  const SpeechSessions& held = std::get<SpeechSessions>(sessions);

  audio::WavAudio memo;
  try {
    // Only what the windows hear is read: a memo of hours costs its first minutes.
    memo = audio::read_wav_mono_16k(fs::path(memo_path),
                                    kWhisperMaxWindows * audio::kMelWindowSamples);
  } catch (const std::exception& e) {
    // The duration is not known when reading fails, so it is left unset.
    return failed(start, pool, memo_path, e, std::nullopt);
  }
  const auto duration_ms = static_cast<std::int64_t>(memo.duration_ms);

  // Too short or nearly silent memos never reach the models. They are stored as certain silence,
  // with a probability of 1.
  if (memo.duration_ms < kShortestMemoMs || root_mean_square(memo.samples) < kQuietestRms) {
    MemoTranscriptUpdate update;
    update.status = "no_speech";
    update.duration_ms = duration_ms;
    update.no_speech_prob = 1.0;
    TranscribeResult result = finish(start, pool, memo_path, update);
    // Logged only once the row is stored; a database error goes back to the caller instead.
    if (result.ran())
      log::info(kMemoTarget, "memo transcribed {} in {}ms (no_speech): \"\"", memo_path,
                whole_ms_since(start));
    return result;
  }

  std::vector<std::string> texts;
  std::size_t kept_tokens = 0;
  double log_probability_sum = 0;
  float no_speech_prob = 0;
  // Rounded up: one sample more than a full window makes 2 windows.
  const std::size_t windows_in_memo =
      (memo.samples.size() + audio::kMelWindowSamples - 1) / audio::kMelWindowSamples;
  const bool truncated = memo.cut;
  try {
    const WhisperTokenizer& tokenizer = whisper_tokenizer();
    const std::vector<std::uint8_t> allowed = allowed_tokens(tokenizer);
    const std::size_t windows = std::clamp<std::size_t>(windows_in_memo, 1, kWhisperMaxWindows);
    std::vector<float> window(audio::kMelWindowSamples);
    for (std::size_t k = 0; k < windows; ++k) {
      const std::size_t from = std::min(memo.samples.size(), k * audio::kMelWindowSamples);
      const std::size_t to = std::min(memo.samples.size(), from + audio::kMelWindowSamples);
      // The buffer is reused, so the zero fill both pads a short last window and wipes what the
      // previous window left there.
      std::fill(std::copy(memo.samples.begin() + from, memo.samples.begin() + to, window.begin()),
                window.end(), 0.0f);
      const std::vector<float> hidden = encode_window(*held.encoder, window);
      WindowTokens tokens = decode_window(*held.decoder, hidden, tokenizer, allowed);
      // Only the first window's value decides the status and is stored, while the token count and
      // the log probabilities add up over all windows.
      if (k == 0) no_speech_prob = tokens.no_speech_prob;
      kept_tokens += tokens.output.size();
      log_probability_sum += tokens.log_probability_sum;
      const std::string text = tokenizer.decode(tokens.output);
      const std::string_view trimmed = trim_unicode_white_space(text);
      // trimmed points into text, so it is copied here before text goes away. Skipping empty
      // windows avoids double spaces in the joined transcript.
      if (!trimmed.empty()) texts.emplace_back(trimmed);
    }
  } catch (const std::exception& e) {
    // An error in any window drops the texts of the earlier ones; no partial transcript is stored.
    return failed(start, pool, memo_path, e, duration_ms);
  }

  std::string joined;
  for (const std::string& text : texts)
    joined += (joined.empty() ? "" : " ") + text;
  const std::string transcript(trim_unicode_white_space(joined));
  MemoTranscriptUpdate update;
  update.status = transcript_status(transcript, no_speech_prob, log_probability_sum, kept_tokens);
  // With "no_speech" the transcript stays unset even if some text was decoded.
  if (update.status == "done") update.transcript = transcript;
  update.duration_ms = duration_ms;
  update.no_speech_prob = static_cast<double>(no_speech_prob);
  update.truncated = truncated;
  TranscribeResult result = finish(start, pool, memo_path, update);
  // Dumping the text as JSON quotes it and escapes line breaks, so each memo stays on one log
  // line.
  if (result.ran())
    log::info(kMemoTarget, "memo transcribed {} in {}ms ({}): {}", memo_path, whole_ms_since(start),
              update.status, json(update.transcript.value_or("")).dump());
  return result;
}

} // namespace lumora::speech
