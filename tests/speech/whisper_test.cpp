// A WAV memo through the speech engine on scripted stand-in models
// (scripts/test_models/whisper.py) to its stored transcript row.
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "db/photo_state.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "face/local/loader.hpp"
#include "lib/app_state.hpp"
#include "log_capture.hpp"
#include "speech/whisper.hpp"
#include "temp_home.hpp"
#include "test_models.hpp"
#include "wav_fixture.hpp"

namespace lumora::speech {
namespace {

namespace fs = std::filesystem;
using lumora::testing::LogCapture;
using lumora::testing::ModelsFolder;
using lumora::testing::pcm16_sine;
using lumora::testing::TempDir;
using lumora::testing::WavLayout;

// Runs memos through transcribe_memo and compares the stored row with the outcome it returns. Most
// tests put model files into a folder, load an engine on it, write a WAV with a pending row,
// transcribe it and read the row back; the decoder file chosen decides the words. A memo that
// cannot be started comes back with an empty status and stays pending, while one that breaks on
// its own audio or on the model's output is stored as failed. The decision and token steps are
// also tested alone, without models, and the last tests call store_memo_transcript directly. This
// constant is 30 s at 16000 samples a second.
constexpr std::size_t kWindow = 480000;
// Not a whole number of cycles in 30 s, so the first sample of a second window is loud.
constexpr double kTone = 440.125;

// 30 s of this tone are 440.125 * 30 = 13203.75 cycles, so sample 480000 falls three quarters
// through a cycle, at the trough of the sine. A second window of one sample is therefore still
// audible.
std::string tone(std::size_t frames) { return pcm16_sine(kTone, 0.5, 16000, frames); }
// A sample is two bytes, hence twice as many zero bytes as frames.
std::string silence(std::size_t frames) { return std::string(frames * 2, '\0'); }
// The channel count changes only the layout, not the samples: for stereo the caller must pass left
// and right samples already interleaved.
std::string wav(const std::string& pcm16, std::uint16_t channels = 1) {
  WavLayout layout;
  layout.channels = channels;
  layout.data = pcm16;
  return testing::wav_bytes(layout);
}

// The search resumes one character after each hit, so overlapping hits would count too.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The whole line holding part, without its line break.
std::string line_with(const std::string& text, const std::string& part) {
  const std::size_t at = text.find(part);
  if (at == std::string::npos) return "";
  const std::size_t from = text.rfind('\n', at);
  const std::size_t begin = from == std::string::npos ? 0 : from + 1;
  // On a last line without a line break find gives npos; the count is then far too large and
  // substr cuts it at the end of the text.
  return text.substr(begin, text.find('\n', at) - begin);
}

// Gives each test its own folder, database and models. The constructor adds only the two face
// models; a test calls speech_models and load_engine itself, so that it can leave out or swap
// either speech file. An engine must be loaded before transcribe can get anywhere, and memo must
// come before row.
class WhisperTest : public ::testing::Test {
protected:
  WhisperTest() {
    pool = db::DbPool::open(dir / "lumora-local.db");
    // An engine needs a detector and a recogniser besides the speech files.
    models.add("vyn_face_det_v1.onnx");
    models.add("vyn_face_rec_v0.onnx");
  }

  // The speech pair under the product's names, from the generated files given.
  void speech_models(const std::string& encoder = "whisper_base_en_encoder.onnx",
                     const std::string& decoder = "whisper_base_en_decoder.onnx") {
    // The first name is the one the engine looks for, the second the generated file whose content
    // goes under it. This is how a test puts a scripted or broken model in place of the normal
    // one.
    models.add(std::string(kWhisperEncoderFile), encoder);
    models.add(std::string(kWhisperDecoderFile), decoder);
  }

  // Loading does not open the speech models: that waits for the first memo, so this succeeds even
  // with a corrupt encoder in the folder. A further call replaces the engine in app, so use the
  // returned reference only until then.
  face::LocalEngine& load_engine() {
    app.engine = face::load_local_engine({models.path(), testing::test_runtime_library()});
    return *app.engine;
  }

  // A memo file with a pending row, as the memo commands queue it.
  std::string memo(const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    testing::write_file(path, bytes);
    pool->with_writer([&](db::Connection& conn) {
      db::memo_transcript_mark_pending(conn, path.string(), 1000,
                                       static_cast<std::int64_t>(bytes.size()));
    });
    // This string is the key of the row; transcribe and row must be given the same text to find
    // it.
    return path.string();
  }

  TranscribeResult transcribe(const std::string& path) { return transcribe_memo(app, *pool, path); }

  db::MemoTranscriptRow row(const std::string& path) {
    auto r = pool->with_writer(
        [&](db::Connection& conn) { return db::load_memo_transcript(conn, path); });
    // Throwing ends the test with the path in the message, where an empty row would show up as a
    // string of confusing mismatches.
    if (!r) throw std::runtime_error("no row for " + path);
    return *r;
  }

  // Checks the whole row of a failed memo, including the columns that must stay empty. The
  // duration depends on how far the memo got: none when the file could not be read, its length
  // when a model failed afterwards.
  void expect_failed(const std::string& path, const std::string& error,
                     std::optional<std::int64_t> duration_ms) {
    const db::MemoTranscriptRow r = row(path);
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(r.transcript, std::nullopt);
    EXPECT_EQ(r.duration_ms, duration_ms);
    EXPECT_EQ(r.no_speech_prob, std::nullopt);
    EXPECT_FALSE(r.truncated);
  }

  // Members are destroyed in reverse order: app with its engine first, then the pool, then the two
  // folders that their files lie in.
  TempDir dir;
  ModelsFolder models;
  std::unique_ptr<db::DbPool> pool;
  AppState app;
};

TEST_F(WhisperTest, ShortQuietAndAudibleMemosThroughTheGate) {
  speech_models();
  load_engine();
  struct Case {
    const char* name;
    std::string bytes;
    const char* status;
    std::optional<std::string> transcript;
    std::int64_t duration_ms;
    std::optional<double> no_speech_prob; // none: whatever the decoder gave
  };
  // Both channels of the stereo memo cancel when mixed to one.
  std::string cancelling;
  {
    const std::string left = tone(16000);
    for (std::size_t i = 0; i < left.size(); i += 2) {
      // Joins the low and the high byte into one sample. Without the casts to an unsigned byte, a
      // low byte such as 0xFF could be extended to -1 and overwrite the high one.
      const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(left[i]) |
                                               (static_cast<std::uint8_t>(left[i + 1]) << 8));
      // The conversion keeps the two's complement bits, so a sample of 1 becomes 0xFFFF and is
      // written as the bytes FF FF.
      const auto neg = static_cast<std::uint16_t>(-v);
      // Each left sample is followed at once by its negative on the right, giving 16000 stereo
      // frames, which is 1000 ms and not 2000.
      cancelling += left.substr(i, 2);
      cancelling += static_cast<char>(neg & 0xFF);
      cancelling += static_cast<char>(neg >> 8);
    }
  }
  // At 16000 samples a second 8000 samples are exactly 500 ms, and 7999 are 499.94, cut to 499. A
  // memo stopped by the gate is stored with a no-speech probability of 1.0.
  const Case cases[] = {
      {"7,999 samples are too short", wav(tone(7999)), "no_speech", std::nullopt, 499, 1.0},
      {"8,000 samples are decoded", wav(tone(8000)), "done", "Hello world", 500, std::nullopt},
      {"digital silence is too quiet", wav(silence(16000)), "no_speech", std::nullopt, 1000, 1.0},
      {"cancelling channels are too quiet", wav(cancelling, 2), "no_speech", std::nullopt, 1000,
       1.0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives every case its own file and so its own row.
    const std::string path = memo("gate" + std::to_string(n++) + ".wav", c.bytes);
    const TranscribeResult result = transcribe(path);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.status, c.status);
    const db::MemoTranscriptRow r = row(path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.transcript, c.transcript);
    EXPECT_EQ(r.duration_ms, c.duration_ms);
    if (c.no_speech_prob) {
      EXPECT_EQ(r.no_speech_prob, c.no_speech_prob);
    }
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.error, std::nullopt);
    // The time taken is stored for memos stopped by the gate as well.
    EXPECT_TRUE(r.elapsed_ms.has_value());
  }
}

// The memo is silent on purpose. With models present such a memo ends as no_speech without a
// decoder's answer, so a row still pending here shows that the engine and the files are checked
// before the audio is judged.
TEST_F(WhisperTest, WithoutEngineOrModelFilesEvenASilentMemoStaysPending) {
  struct Case {
    const char* name;
    std::vector<std::string> files; // speech files present, under the product's names
    bool engine;
    const char* error;
  };
  const Case cases[] = {
      {"no engine",
       {"whisper_base_en_encoder.onnx", "whisper_base_en_decoder.onnx"},
       false,
       "unavailable: local engine not loaded"},
      {"no encoder", {"whisper_base_en_decoder.onnx"}, true, "unavailable: models"},
      {"no decoder", {"whisper_base_en_encoder.onnx"}, true, "unavailable: models"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelsFolder folder{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
    for (const std::string& f : c.files)
      folder.add(f);
    app.engine = c.engine
                     ? face::load_local_engine({folder.path(), testing::test_runtime_library()})
                     : nullptr;
    const std::string path = memo(std::string(c.name) + ".wav", wav(silence(16000)));
    const TranscribeResult result = transcribe(path);
    // An empty status means that no outcome was reached; the reason is in error alone and the row
    // is left for a later try.
    EXPECT_EQ(result.status, "");
    EXPECT_EQ(result.error, c.error);
    const db::MemoTranscriptRow r = row(path);
    EXPECT_EQ(r.status, "pending");
    EXPECT_EQ(r.duration_ms, std::nullopt);
    EXPECT_EQ(r.elapsed_ms, std::nullopt);
    // The case without an engine leaves a null pointer here.
    if (app.engine) {
      EXPECT_FALSE(app.engine->speech_sessions.has_value());
    }
  }
}

TEST_F(WhisperTest, MemosAreCutIntoAtMostFourWindows) {
  speech_models();
  load_engine();
  struct Case {
    std::size_t samples;
    const char* transcript; // each loud window says "Hello world"
    bool truncated;
    std::int64_t duration_ms;
  };
  // One sample past a window opens another one, and one sample past the fourth window sets
  // truncated. The duration covers the whole memo, not just the decoded part: 5 * 480000 + 16000
  // samples are 151000 ms although four windows are read.
  const Case cases[] = {
      {kWindow, "Hello world", false, 30000},
      {kWindow + 1, "Hello world Hello world", false, 30000},
      {4 * kWindow, "Hello world Hello world Hello world Hello world", false, 120000},
      {4 * kWindow + 1, "Hello world Hello world Hello world Hello world", true, 120000},
      {5 * kWindow + 16000, "Hello world Hello world Hello world Hello world", true, 151000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    const std::string path = memo(std::to_string(c.samples) + ".wav", wav(tone(c.samples)));
    EXPECT_EQ(transcribe(path).status, "done");
    const db::MemoTranscriptRow r = row(path);
    EXPECT_EQ(r.transcript, c.transcript);
    EXPECT_EQ(r.truncated, c.truncated);
    EXPECT_EQ(r.duration_ms, c.duration_ms);
  }
}

// The parts are whole windows long, so each window is either all tone or all silence. Joining the
// texts as they are would leave a line break and extra spaces between the words, or at the end
// when the silent window comes last.
TEST_F(WhisperTest, AWhiteSpaceWindowAddsNothingAndNoSpaceIsDoubled) {
  speech_models();
  load_engine();
  // The stand-in decodes a silent window as a line break and a space.
  const std::string path = memo("gap.wav", wav(tone(kWindow) + silence(kWindow) + tone(kWindow)));
  EXPECT_EQ(transcribe(path).status, "done");
  EXPECT_EQ(row(path).transcript, "Hello world Hello world");

  const std::string quiet_end = memo("quiet-end.wav", wav(tone(kWindow) + silence(kWindow)));
  EXPECT_EQ(transcribe(quiet_end).status, "done");
  EXPECT_EQ(row(quiet_end).transcript, "Hello world");
}

// Shows too that quietness is judged over the memo and not window by window: the silent first
// window reaches the decoder, and its 0.9 is stored. The memo is still done, since a high
// probability alone does not make it no_speech.
TEST_F(WhisperTest, TheNoSpeechProbabilityIsTheFirstWindows) {
  speech_models();
  load_engine();
  // The stand-in gives a silent window 0.9 and a loud one next to nothing.
  const std::string quiet_start = memo("quiet-start.wav", wav(silence(kWindow) + tone(kWindow)));
  EXPECT_EQ(transcribe(quiet_start).status, "done");
  EXPECT_EQ(row(quiet_start).transcript, "Hello world");
  // -1 lies outside the tolerance, so a missing probability fails the check instead of being read
  // from an empty optional.
  EXPECT_NEAR(row(quiet_start).no_speech_prob.value_or(-1), 0.9, 1e-3);

  const std::string quiet_end = memo("quiet-end.wav", wav(tone(kWindow) + silence(kWindow)));
  EXPECT_EQ(transcribe(quiet_end).status, "done");
  EXPECT_NEAR(row(quiet_end).no_speech_prob.value_or(-1), 0.0, 1e-3);
}

TEST_F(WhisperTest, ScriptedDecodersYieldTheirText) {
  struct Case {
    const char* decoder;
    const char* status;
    std::optional<std::string> transcript;
    std::optional<double> no_speech_prob; // checked to 1e-3 when given
  };
  // The names of the last three give the two numbers in hundredths: p70_m120 stands for 0.70 and
  // -1.20. Only that one is both above the no-speech limit and below the log-probability limit, so
  // only it loses its words.
  const Case cases[] = {
      // The end token, the space token, a special token and an id past the
      // table all outvalue " Hello" and " world"; a tie goes to the lower id.
      {"whisper_decoder_suppression.onnx", "done", "Hello world", std::nullopt},
      // one two three four one two three four stops there and keeps the first four.
      {"whisper_decoder_repeat.onnx", "done", "one two three four", std::nullopt},
      // First-window no-speech probability and average log-probability.
      {"whisper_decoder_p70_m120.onnx", "no_speech", std::nullopt, 0.7},
      {"whisper_decoder_p70_m090.onnx", "done", "one two", 0.7},
      {"whisper_decoder_p50_m300.onnx", "done", "one two", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoder);
    ModelsFolder folder{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
    folder.add(std::string(kWhisperEncoderFile));
    folder.add(std::string(kWhisperDecoderFile), c.decoder);
    // A new engine for each decoder, because one that has loaded its sessions would go on using
    // the earlier model.
    app.engine = face::load_local_engine({folder.path(), testing::test_runtime_library()});
    const std::string path = memo(std::string(c.decoder) + ".wav", wav(tone(16000)));
    EXPECT_EQ(transcribe(path).status, c.status);
    const db::MemoTranscriptRow r = row(path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.transcript, c.transcript);
    // Must be an ASSERT: the value is dereferenced below.
    ASSERT_TRUE(r.no_speech_prob.has_value());
    if (c.no_speech_prob) {
      EXPECT_NEAR(*r.no_speech_prob, *c.no_speech_prob, 1e-3);
    }
    EXPECT_EQ(r.error, std::nullopt);
  }
}

// A memo with words becomes no_speech only if its probability is above 0.6 and its average, sum /
// count, is below the limit. For example -2.4 / 2 = -1.2 is low, while -3.0 / 3 = -1.0 is not. An
// empty transcript is no_speech whatever the numbers say.
TEST(WhisperDecision, TheAverageLogProbabilityLimitIsStrictAndJustBelowMinusOne) {
  // The next double below the limit, the smallest step that must change the answer.
  const double just_below_limit = std::nextafter(kLowLogProbLimit, -2.0);
  const struct {
    const char* name;
    std::string_view transcript;
    // Kept as a float because the case at 0.6 depends on it: 0.6f widened to double is slightly
    // more than 0.6, so comparing it with a double 0.6 would wrongly put it above the limit.
    float no_speech_prob;
    double sum;
    // With a count of 0 there is no average to take: 0.0 / 0 is not a number and would compare as
    // not low, yet the case expects it to be low.
    std::size_t count;
    const char* status;
  } cases[] = {
      {"0.7 and -1.2", "words", 0.7f, -2.4, 2, "no_speech"},
      {"0.7 and -0.9", "words", 0.7f, -1.8, 2, "done"},
      {"0.5 and -3.0", "words", 0.5f, -6.0, 2, "done"},
      {"exactly -1.0 is not low", "words", 0.7f, -3.0, 3, "done"},
      {"the limit itself is not low", "words", 0.7f, kLowLogProbLimit, 1, "done"},
      {"just under the limit is low", "words", 0.7f, just_below_limit, 1, "no_speech"},
      {"the float under -1 is low", "words", 0.7f, double(std::nextafter(-1.0f, -2.0f)), 1,
       "no_speech"},
      {"0.6 is not above the limit", "words", 0.6f, -5.0, 1, "done"},
      {"no tokens kept is low", "words", 0.61f, 0.0, 0, "no_speech"},
      {"an empty transcript", "", 0.0f, 0.0, 3, "no_speech"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transcript_status(c.transcript, c.no_speech_prob, c.sum, c.count), c.status)
        << c.name;
}

// The table has 300 ids and the row 301 values, so id 300 has a logit but no token. Id 250 plays
// the end token; it and 220, the single space, may not be chosen in the first step, or a
// transcript could end or begin with nothing in it.
TEST(WhisperSteps, ChoosingATokenFromALogitsRow) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::uint8_t> allowed(300, 1);
  std::vector<std::uint8_t> barred_7 = allowed;
  barred_7[7] = 0;
  const struct {
    const char* name;
    std::vector<std::pair<std::size_t, float>> values; // the rest of 301 values is -inf
    bool first_step;
    const std::vector<std::uint8_t>* allowed;
    std::optional<std::uint32_t> chosen;
  } cases[] = {
      {"the greatest", {{5, 1.0f}, {9, 2.0f}}, false, &allowed, 9},
      {"the lowest id on a tie", {{9, 2.0f}, {5, 2.0f}}, false, &allowed, 5},
      {"a barred id", {{7, 3.0f}, {9, 2.0f}}, false, &barred_7, 9},
      {"the end token after the first step", {{250, 3.0f}, {9, 2.0f}}, false, &allowed, 250},
      {"not the end token or 220 first", {{250, 3.0f}, {220, 3.0f}, {9, 2.0f}}, true, &allowed, 9},
      {"an id past the table", {{300, 9.0f}, {9, 2.0f}}, false, &allowed, 9},
      {"nothing but -inf", {}, false, &allowed, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<float> row(301, -inf);
    for (const auto& [id, v] : c.values)
      row[id] = v;
    const std::optional<TokenChoice> got = choose_token(row, *c.allowed, c.first_step, 250);
    // An empty result is compared as such, so a row of nothing but -inf must give no choice rather
    // than id 0.
    EXPECT_EQ(got ? std::optional(got->id) : std::nullopt, c.chosen) << c.name;
  }
  // Against the whole row, the ids past the table included.
  std::vector<float> row(301, -inf);
  // Ids 3 and 300 get equal logits, so each has a probability of one half. Id 3 is chosen because
  // 300 is past the table, but 300 still counts in the sum: the result is -ln 2, about -0.693, and
  // would be 0 if the row were cut to the table.
  row[3] = 0.0f;
  row[300] = 0.0f;
  EXPECT_NEAR(choose_token(row, allowed, false, 250)->log_probability, -std::log(2.0f), 1e-6);
  EXPECT_NEAR(no_speech_probability(row, 300), 0.5f, 1e-6);
  // Id 301 is past the end of the row and must give 0 instead of a read beyond it.
  EXPECT_EQ(no_speech_probability(row, 301), 0.0f);
}

TEST_F(WhisperTest, TheSessionsLoadOnceAndAreShared) {
  speech_models();
  face::LocalEngine& engine = load_engine();
  // The capture must start before the first memo, since that is when the sessions load and the
  // line is logged.
  LogCapture log;
  const std::string first = memo("first.wav", wav(tone(16000)));
  const std::string second = memo("second.wav", wav(tone(16000)));
  EXPECT_EQ(transcribe(first).status, "done");
  EXPECT_EQ(transcribe(second).status, "done");
  const std::string text = log.text();
  EXPECT_EQ(count_of(text, "whisper ready in "), 1u) << text;
  const std::string ready = line_with(text, "whisper ready in ");
  EXPECT_NE(ready.find("lumora_local_lib::face::local::loader]"), std::string::npos) << ready;
  EXPECT_TRUE(ready.ends_with("ms: encoder=" + (models.path() / kWhisperEncoderFile).string() +
                              " decoder=" + (models.path() / kWhisperDecoderFile).string()))
      << ready;
  // Looks for the second memo's path, so the line shows a full run on sessions that were already
  // loaded.
  const std::string done = line_with(text, "memo transcribed " + second + " in ");
  EXPECT_NE(done.find("lumora_local_lib::commands::memo]"), std::string::npos) << done;
  EXPECT_TRUE(done.ends_with("ms (done): \"Hello world\"")) << done;
  ASSERT_TRUE(engine.speech_sessions.has_value());
  EXPECT_EQ(engine.speech_sessions->size(), 2u);
}

TEST_F(WhisperTest, AFailedLoadLeavesTheSlotEmptyAndTheNextMemoTriesAgain) {
  struct Case {
    const char* name;
    const char* encoder; // generated files; none: a folder under the encoder's name
    const char* decoder;
    std::string error_start;
  };
  // Only the start of each message is compared, as the runtime adds its own words after some of
  // them. The last two decoders can be opened but are refused for their width, since the ids they
  // give would not match the table of 51864 tokens.
  const Case cases[] = {
      {"corrupt encoder", "not_a_model.onnx", "whisper_base_en_decoder.onnx",
       "whisper load: session creation failed for whisper_encoder: "},
      {"corrupt decoder", "whisper_base_en_encoder.onnx", "not_a_model.onnx",
       "whisper load: session creation failed for whisper_decoder: "},
      {"unreadable encoder", nullptr, "whisper_base_en_decoder.onnx",
       "whisper load: session creation failed for whisper_encoder: reading " +
           (models.path() / kWhisperEncoderFile).string() + ": Is a directory"},
      // Another export reads every id as the wrong token: refused before any memo is stored.
      {"multilingual decoder", "whisper_base_en_encoder.onnx", "whisper_decoder_wide.onnx",
       "whisper load: the decoder's logits are 51865 wide; the English-only base model's are "
       "51864"},
      {"narrow decoder", "whisper_base_en_encoder.onnx", "whisper_decoder_narrow.onnx",
       "whisper load: the decoder's logits are 51000 wide; the English-only base model's are "
       "51864"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path encoder = models.path() / kWhisperEncoderFile;
    // Clears the file or folder left by the case before; it does no harm when there is nothing to
    // remove.
    fs::remove_all(encoder);
    if (c.encoder)
      models.add(std::string(kWhisperEncoderFile), c.encoder);
    else
      fs::create_directory(encoder);
    models.add(std::string(kWhisperDecoderFile), c.decoder);
    face::LocalEngine& engine = load_engine();

    const std::string path = memo(std::string(c.name) + ".wav", wav(tone(16000)));
    const TranscribeResult result = transcribe(path);
    EXPECT_EQ(result.status, "");
    EXPECT_TRUE(result.error.starts_with(c.error_start)) << result.error;
    EXPECT_FALSE(engine.speech_sessions.has_value());
    // The fault lies with the models and not with the memo, so the row must not turn to failed.
    EXPECT_EQ(row(path).status, "pending");

    // In the unreadable case a folder stands under the encoder's name and has to go before a file
    // can take its place.
    fs::remove_all(encoder);
    speech_models();
    // The same engine is used again without load_engine, so success here shows that a failed load
    // is not remembered.
    EXPECT_EQ(transcribe(path).status, "done");
    EXPECT_TRUE(engine.speech_sessions.has_value());
  }
}

// These models load, and their faults appear only when they run. The memo is then stored as
// failed, unlike after a failed load, and keeps the 1000 ms of its 16000 samples because the audio
// had been read by then.
TEST_F(WhisperTest, WrongModelOutputsFailTheMemo) {
  struct Case {
    const char* encoder;
    const char* decoder;
    const char* error;
  };
  const Case cases[] = {
      {"whisper_encoder_768.onnx", "whisper_base_en_decoder.onnx",
       "unexpected encoder output shape [1, 1500, 768]"},
      {"whisper_encoder_unnamed.onnx", "whisper_base_en_decoder.onnx",
       "whisper encoder run: the model has no output last_hidden_state"},
      {"whisper_base_en_encoder.onnx", "whisper_decoder_unnamed.onnx",
       "whisper decoder run: the model has no output logits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    speech_models(c.encoder, c.decoder);
    load_engine();
    const std::string path = memo(std::string(c.encoder) + c.decoder + ".wav", wav(tone(16000)));
    EXPECT_EQ(transcribe(path).status, "failed");
    expect_failed(path, c.error, 1000);
  }
}

TEST_F(WhisperTest, AMemoTheReaderRefusesIsStoredFailed) {
  speech_models();
  load_engine();
  // Replaces the four bytes of the tag and leaves the rest of the file as it was. At 100 samples
  // the memo is also too short, but reading fails before the length is judged.
  const std::string not_riff = memo("not-riff.wav", "RIFX" + wav(tone(100)).substr(4));
  EXPECT_EQ(transcribe(not_riff).status, "failed");
  expect_failed(not_riff, "opening " + not_riff + ": Ill-formed WAVE file: no RIFF tag found",
                std::nullopt);

  const std::string gone = memo("gone.wav", wav(tone(100)));
  // The row was queued while the file existed, as when a memo is deleted before its turn. Only the
  // start of the error is checked, because the rest comes from the system.
  fs::remove(gone);
  EXPECT_EQ(transcribe(gone).status, "failed");
  const db::MemoTranscriptRow r = row(gone);
  EXPECT_TRUE(r.error && r.error->starts_with("opening " + gone + ": ")) << r.error.value_or("");
  EXPECT_EQ(r.duration_ms, std::nullopt);
}

TEST_F(WhisperTest, AMemoWithoutARowStillAnswersItsStatus) {
  speech_models();
  load_engine();
  const fs::path path = dir / "unlisted.wav";
  testing::write_file(path, wav(tone(16000)));
  EXPECT_EQ(transcribe(path.string()).status, "done");
  // The result is written as an update of an existing row, so a path that was not queued gets its
  // status back and the table stays empty.
  EXPECT_EQ(pool->with_writer([](db::Connection& conn) {
    return db::query_scalar<std::int64_t>(conn, "SELECT count(*) FROM photo_memo_transcripts");
  }),
            0);
}

TEST_F(WhisperTest, TwoMemosAtOnceBothFinishOnOneLoad) {
  speech_models();
  load_engine();
  LogCapture log;
  // One sample more than a window gives each memo two windows, so both threads run the models more
  // than once.
  const std::string a = memo("a.wav", wav(tone(kWindow + 1)));
  const std::string b = memo("b.wav", wav(tone(kWindow + 1)));
  auto first = std::async(std::launch::async, [&] { return transcribe(a); });
  auto second = std::async(std::launch::async, [&] { return transcribe(b); });
  ASSERT_EQ(first.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_EQ(first.get().status, "done");
  EXPECT_EQ(second.get().status, "done");
  EXPECT_EQ(row(a).transcript, "Hello world Hello world");
  EXPECT_EQ(row(b).transcript, "Hello world Hello world");
  // Both threads may find the sessions missing at the start; one line means that one of them
  // loaded and the other used the result.
  EXPECT_EQ(count_of(log.text(), "whisper ready in "), 1u) << log.text();
}

TEST_F(WhisperTest, ModelsArePresentOnlyAsAPair) {
  const struct {
    std::vector<std::string> files;
    bool present;
  } cases[] = {
      {{"whisper_base_en_encoder.onnx", "whisper_base_en_decoder.onnx"}, true},
      {{"whisper_base_en_encoder.onnx"}, false},
      {{"whisper_base_en_decoder.onnx"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    ModelsFolder folder{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
    for (const std::string& f : c.files)
      folder.add(f);
    // The engine loads in every case: the face models are enough for it, and missing speech files
    // are reported by whisper_models_present.
    const auto engine = face::load_local_engine({folder.path(), testing::test_runtime_library()});
    EXPECT_EQ(whisper_models_present(*engine), c.present) << c.files.size();
  }
}

// Uses the fixture for its database and rows; no engine is loaded in these tests.
class StoreTranscriptTest : public WhisperTest {};

TEST_F(StoreTranscriptTest, OneUpdateOfTheOutcomeColumns) {
  // The file is empty because storing an outcome does not need the audio, just the row.
  const std::string path = memo("m.wav", "");
  // A mix that no real outcome would give, a failed memo with a transcript, so that each column is
  // seen to take its own field as given.
  MemoTranscriptUpdate update;
  update.status = "failed";
  update.transcript = "kept as given";
  update.duration_ms = 1234;
  update.no_speech_prob = 0.25;
  update.truncated = true;
  update.error = "why";
  const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
  EXPECT_EQ(store_memo_transcript(start, *pool, path, update), std::nullopt);
  db::MemoTranscriptRow r = row(path);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.transcript, "kept as given");
  EXPECT_EQ(r.duration_ms, 1234);
  EXPECT_EQ(r.no_speech_prob, 0.25);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.error, "why");
  ASSERT_TRUE(r.elapsed_ms.has_value());
  EXPECT_GE(*r.elapsed_ms, 1500);
  // The upper bound would catch a wrong unit: 1500 ms counted in microseconds would be 1500000.
  EXPECT_LT(*r.elapsed_ms, 60000);
  EXPECT_EQ(r.model_id, db::kMemoModelId);
  // Read back as a number to fix the stored form of the flag, 1 for true.
  EXPECT_EQ(pool->with_writer([&](db::Connection& conn) {
    return db::query_scalar<std::int64_t>(
        conn, "SELECT truncated FROM photo_memo_transcripts WHERE memo_path = ?1", {path});
  }),
            1);

  // A start the clock has not reached counts as no time at all.
  update = MemoTranscriptUpdate{};
  // The other fields are at their defaults, and the checks below show that they clear the earlier
  // transcript and flag instead of leaving them in place.
  update.status = "no_speech";
  EXPECT_EQ(store_memo_transcript(std::chrono::steady_clock::now() + std::chrono::hours(1), *pool,
                                  path, update),
            std::nullopt);
  r = row(path);
  EXPECT_EQ(r.elapsed_ms, 0);
  EXPECT_EQ(r.transcript, std::nullopt);
  EXPECT_FALSE(r.truncated);
}

TEST_F(StoreTranscriptTest, AMissingRowIsNoFailureAndADatabaseErrorIsItsText) {
  MemoTranscriptUpdate update;
  update.status = "done";
  EXPECT_EQ(store_memo_transcript(std::chrono::steady_clock::now(), *pool, "/no/row.wav", update),
            std::nullopt);
  // With the table gone the same call meets a real database error, which must come back as text
  // and not as an exception.
  pool->with_writer(
      [](db::Connection& conn) { db::execute(conn, "DROP TABLE photo_memo_transcripts"); });
  const std::optional<std::string> failed =
      store_memo_transcript(std::chrono::steady_clock::now(), *pool, "/no/row.wav", update);
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->find("no such table: photo_memo_transcripts"), std::string::npos) << *failed;
}

} // namespace
} // namespace lumora::speech
