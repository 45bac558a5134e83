#pragma once
// Mentions in a memo's transcript: the words cut into tokens, the jersey
// numbers and names the tokens may stand for, and the hits that come of them,
// as the transcript view carries them. Plain text work: no model, no audio.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace lumora::speech {

enum class MentionKind { kJersey, kName, kJerseyName, kTeam };

// "jersey", "name", "jersey_name" or "team".
std::string_view mention_kind_text(MentionKind kind);

// One roster row or team heard in a memo. Rebuilt on every read; only the
// user's decision on hit_key is stored.
struct MemoHit {
  std::string hit_key; // "row:<roster id>:<shortcode>" or "team:<folded name>"
  MentionKind kind = MentionKind::kJersey;
  std::string text;                       // the normalised words behind the hit
  std::size_t span_start = 0;             // UTF-8 byte offsets into the transcript,
  std::size_t span_end = 0;               // end exclusive
  std::optional<std::int64_t> roster_id;  // none for a team hit
  std::optional<std::string> roster_code; // the shortcode; none for a team hit
  std::optional<std::string> jersey;      // as stored
  std::optional<std::string> full_name;
  std::optional<std::string> team; // a team hit: the name as listed
  float confidence = 0;
  std::string state; // "pending", "confirmed" or "dismissed"; empty until given
};

// Sets out["hits"] to the hits, eleven keys each in their fixed order, the
// confidence in the shortest text of its 32-bit value.
void write_memo_hits(json& out, const std::vector<MemoHit>& hits);

struct TranscriptToken {
  std::string text; // normalised
  std::size_t start = 0;
  std::size_t end = 0;
};

// NFKD without marks, lower-cased, then cut at both ends to "#", letters and
// digits of any script; inner punctuation stays ("o'brien", "twenty-three").
std::string normalize_spoken_token(std::string_view word);

// The word at byte offset start as one or two tokens: "#12", "no.12" and
// "number12" give the cue and the number apart; a word that normalises to
// nothing gives nothing (but the part after a "#" is always pushed).
void push_transcript_token(std::vector<TranscriptToken>& tokens, std::string_view word,
                           std::size_t start);

// The transcript cut at Unicode white space into tokens.
std::vector<TranscriptToken> transcript_tokens(std::string_view transcript);

// "zero" to "nineteen", and "nought", "naught", "oh" and "o" as 0.
std::optional<int> parse_number_word(std::string_view token);
// "twenty" to "ninety".
std::optional<int> parse_tens_word(std::string_view token);

// "00" stays; otherwise leading zeros go and all zeros (or nothing) is "0".
std::string normalize_jersey_number(std::string_view digits);

// A number or a name the tokens may stand for.
struct MentionCandidate {
  std::string text;                  // the normalised tokens, joined by one space
  std::optional<std::string> number; // present for a number, absent for a name
  bool cued = false;                 // the token before it is a cue word
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t token_index = 0; // of its first token
  float confidence = 0;        // of a number; 0 for a name
};

// Every candidate of the tokens, in the order the words were spoken.
std::vector<MentionCandidate> mention_candidates(const std::vector<TranscriptToken>& tokens);

} // namespace lumora::speech
