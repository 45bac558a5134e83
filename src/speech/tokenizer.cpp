/*
 * Turns two JSON maps of token text to id into a table of raw bytes by id, which decode uses to
 * turn ids back into text. Both maps are parsed first, the table is sized by the greatest id and
 * filled from the vocabulary, and the special ids are then blanked so that they add nothing to
 * decoded text. The ids of the control tokens are looked up by name, and a missing one fails the
 * whole build. The shared tokenizer is built on first use, and a failure is kept and thrown again
 * on later calls.
 */
#include "speech/tokenizer.hpp"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/text.hpp"
#include "speech/vocab_texts.hpp"

namespace lumora::speech {
namespace {

using TokenMap = std::unordered_map<std::string, std::uint32_t>;

TokenMap parse_token_map(std::string_view text, const char* context) {
  try {
    const nlohmann::json doc = nlohmann::json::parse(text);
    if (!doc.is_object()) throw std::runtime_error("the text is not a JSON object");
    TokenMap map;
    map.reserve(doc.size());
    for (const auto& [token, id] : doc.items()) {
      // Negative and fractional ids are refused here, and so are ids above 4294967295, which
      // get<std::uint32_t> would cut down without an error.
      if (!id.is_number_unsigned() ||
          id.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error(fmt::format("the id of {} is not an unsigned 32-bit integer",
                                             nlohmann::json(token).dump()));
      map[token] = id.get<std::uint32_t>();
    }
    return map;
  } catch (const std::exception& e) {
    // Catches the JSON reader's errors and the ones thrown above, so each failure carries the name
    // of the step.
    throw ChainedError(context, e);
  }
}

// The byte-level form: the 188 printable bytes stand for the characters of the
// same code point, the other 68 (in increasing order) for U+0100 onwards.
const std::unordered_map<char32_t, unsigned char>& char_to_byte_table() {
  static const auto table = [] {
    std::unordered_map<char32_t, unsigned char> map;
    auto kept = [](unsigned b) {
      return (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    };
    char32_t next = 0x100;
    for (unsigned b = 0; b < 256; ++b)
      if (kept(b)) map[static_cast<char32_t>(b)] = static_cast<unsigned char>(b);
    // Example: bytes 0x00 to 0x20 are the first 33 that are not kept, so the space, 0x20, is
    // written as U+0120, while "A" stands for itself.
    for (unsigned b = 0; b < 256; ++b)
      if (!kept(b)) map[next++] = static_cast<unsigned char>(b);
    return map;
  }();
  return table;
}

// The token's characters (valid UTF-8: the JSON reader checked it) as bytes.
std::string token_text_to_bytes(const std::string& text) {
  const auto& table = char_to_byte_table();
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length. U+0120 is stored as C4 A0: two bytes, 0xC4 & 0x1F = 4, and 4
    // << 6 | 0x20 = 0x120, which the table maps back to a space. Valid UTF-8 is a precondition, as
    // the continuation bytes are read without a bounds check.
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < n; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const auto found = table.find(c);
    // A character outside the table, such as a literal space, stops the build instead of being
    // dropped.
    if (found == table.end())
      throw ChainedError(fmt::format("unmapped char '{}' in vocab", text.substr(i, n)));
    bytes += static_cast<char>(found->second);
    i += n;
  }
  return bytes;
}

// Names are tried in the order given, and for each one the added tokens are searched before the
// vocabulary.
std::uint32_t lookup_special_token(const TokenMap& added, const TokenMap& vocab,
                                   std::initializer_list<const char*> candidates) {
  for (const char* name : candidates) {
    if (const auto it = added.find(name); it != added.end()) return it->second;
    if (const auto it = vocab.find(name); it != vocab.end()) return it->second;
  }
  std::string listed;
  for (const char* name : candidates)
    listed += (listed.empty() ? "" : ", ") + nlohmann::json(name).dump();
  throw ChainedError(fmt::format("special token [{}] missing from tokenizer assets", listed));
}

bool looks_special(std::string_view token) {
  return token.size() >= 2 && token.starts_with("<|") && token.ends_with("|>");
}

} // namespace

std::string WhisperTokenizer::decode(std::span<const std::uint32_t> ids) const {
  std::string bytes;
  // The bytes are joined before the UTF-8 conversion because one character may be split over two
  // tokens; converting each token alone would spoil both halves. Ids past the table are skipped.
  for (const std::uint32_t id : ids)
    if (id < tokens.size()) bytes += tokens[id]; // special ids hold no bytes
  return lossy_utf8(bytes);
}

WhisperTokenizer build_whisper_tokenizer(std::string_view vocab_json,
                                         std::string_view added_tokens_json) {
  const TokenMap vocab = parse_token_map(vocab_json, "parsing vocab.json");
  const TokenMap added = parse_token_map(added_tokens_json, "parsing added_tokens.json");
  if (vocab.empty() && added.empty()) throw ChainedError("empty vocab");

  std::uint32_t greatest = 0;
  for (const TokenMap* map : {&vocab, &added})
    for (const auto& entry : *map)
      greatest = std::max(greatest, entry.second);

  WhisperTokenizer t;
  // Widened before adding one, so the greatest 32-bit id does not wrap to zero. Ids that no text
  // uses stay empty.
  t.tokens.resize(static_cast<std::size_t>(greatest) + 1);
  // Only vocabulary texts are in the byte-level form; the added tokens contribute just their ids.
  for (const auto& [text, id] : vocab)
    t.tokens[id] = token_text_to_bytes(text);

  for (const auto& entry : added)
    t.special_ids.push_back(entry.second);
  for (const auto& [text, id] : vocab)
    if (looks_special(text)) t.special_ids.push_back(id);
  // std::unique removes only neighbouring repeats, so the ids are sorted first. An id can come
  // from both maps.
  std::sort(t.special_ids.begin(), t.special_ids.end());
  t.special_ids.erase(std::unique(t.special_ids.begin(), t.special_ids.end()), t.special_ids.end());
  // Must follow the filling of the table, since special tokens listed in the vocabulary were given
  // bytes there.
  for (const std::uint32_t id : t.special_ids)
    t.tokens[id].clear();

  t.end = lookup_special_token(added, vocab, {"<|endoftext|>"});
  t.start_of_transcript = lookup_special_token(added, vocab, {"<|startoftranscript|>"});
  t.english = lookup_special_token(added, vocab, {"<|en|>"});
  t.translate = lookup_special_token(added, vocab, {"<|translate|>"});
  t.transcribe = lookup_special_token(added, vocab, {"<|transcribe|>"});
  t.start_of_lm = lookup_special_token(added, vocab, {"<|startoflm|>"});
  t.start_of_prev = lookup_special_token(added, vocab, {"<|startofprev|>"});
  // Either name will do, and the first is preferred.
  t.no_speech = lookup_special_token(added, vocab, {"<|nospeech|>", "<|nocaptions|>"});
  t.no_timestamps = lookup_special_token(added, vocab, {"<|notimestamps|>"});
  t.first_time = lookup_special_token(added, vocab, {"<|0.00|>"});
  return t;
}

WhisperTokenizer load_whisper_tokenizer() {
  return build_whisper_tokenizer(builtin_vocab_json(), builtin_added_tokens_json());
}

const WhisperTokenizer& whisper_tokenizer() {
  struct Outcome {
    std::optional<WhisperTokenizer> tokenizer;
    std::optional<ChainedError> error;
  };
  // Built once; callers that come while it builds wait for it.
  static const Outcome outcome = [] {
    Outcome o;
    // An exception leaving a static's initialiser would make the next call build again. Catching
    // it stores the failure, so later calls throw a copy of the same error without another
    // attempt.
    try {
      o.tokenizer = load_whisper_tokenizer();
    } catch (const std::exception& e) {
      o.error.emplace("whisper vocab", e);
    }
    return o;
  }();
  if (outcome.error) throw *outcome.error;
  return *outcome.tokenizer;
}

} // namespace lumora::speech
