#pragma once
// Token ids of the speech decoder back to text, and the ids of the special
// tokens the decoder is prompted with, suppresses and stops at. Decoding only:
// text is never turned into tokens.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::speech {

struct WhisperTokenizer {
  std::vector<std::string> tokens;        // bytes by id; empty for special ids and gaps
  std::vector<std::uint32_t> special_ids; // ascending, no duplicates
  std::uint32_t end = 0;                  // <|endoftext|>
  std::uint32_t start_of_transcript = 0;  // <|startoftranscript|>
  std::uint32_t english = 0;              // <|en|>
  std::uint32_t translate = 0;            // <|translate|>
  std::uint32_t transcribe = 0;           // <|transcribe|>
  std::uint32_t start_of_lm = 0;          // <|startoflm|>
  std::uint32_t start_of_prev = 0;        // <|startofprev|>
  std::uint32_t no_speech = 0;            // <|nospeech|>, else <|nocaptions|>
  std::uint32_t no_timestamps = 0;        // <|notimestamps|>
  std::uint32_t first_time = 0;           // <|0.00|>

  // The ids' bytes in order as UTF-8, each maximal invalid sequence one U+FFFD;
  // special ids and ids past the table add nothing. Not trimmed.
  std::string decode(std::span<const std::uint32_t> ids) const;
};

// Builds the tokenizer from its two JSON texts (token string to id). Throws
// ChainedError: "parsing vocab.json: …", "parsing added_tokens.json: …",
// "empty vocab", "unmapped char '…' in vocab",
// "special token [\"…\"] missing from tokenizer assets".
WhisperTokenizer build_whisper_tokenizer(std::string_view vocab_json,
                                         std::string_view added_tokens_json);

// Builds it from the built-in texts.
WhisperTokenizer load_whisper_tokenizer();

// The process-wide tokenizer, built on first use and kept, as is a failed
// build's error: that is thrown to every caller as "whisper vocab: …".
const WhisperTokenizer& whisper_tokenizer();

} // namespace lumora::speech
