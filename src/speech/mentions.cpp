// Tokens, number and name candidates, and the hits' JSON.
#include "speech/mentions.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/text.hpp"

namespace lumora::speech {
namespace {

// Every confidence is a 32-bit float and every step on them is float arithmetic.
constexpr float kCued = 0.95f;
// Given when the token just before the number is no cue word; mention_candidates tests only that
// one token, so "number" two words back leaves the figure here.
constexpr float kUncued = 0.7f;
constexpr float kDoubleZeroUncued = 0.8f;
constexpr float kJoinedDigits = 0.6f;
constexpr float kFirstOfJoined = 0.4f;

constexpr std::array<std::string_view, 7> kCueWords = {"#",    "no",     "no.",   "num",
                                                       "hash", "number", "jersey"};
// The cue words that a name candidate may not be; "#" and "no" are too short anyway.
constexpr std::array<std::string_view, 5> kCueNames = {"no.", "num", "hash", "number", "jersey"};

// A word's position is its value, from zero at 0 to nineteen at 19. parse_number_word returns that
// index, so entries must not be reordered, dropped or inserted.
constexpr std::array<std::string_view, 20> kNumberWords = {
    "zero",     "one",     "two",     "three",     "four",     "five",    "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 4> kZeroWords = {"nought", "naught", "oh", "o"};
// Position carries the value here too: parse_tens_word computes 20 + 10 * index, so "forty" at
// index 2 is 40.
constexpr std::array<std::string_view, 8> kTensWords = {"twenty", "thirty",  "forty",  "fifty",
                                                        "sixty",  "seventy", "eighty", "ninety"};

// A number right before one of these measures something; it is not a jersey.
constexpr std::array<std::string_view, 35> kUnitWords = {
    "yard",    "yards",  "yd",   "minute", "minutes", "min",     "half",   "quarter", "period",
    "point",   "points", "goal", "goals",  "percent", "o'clock", "second", "seconds", "inning",
    "innings", "set",    "sets", "game",   "games",   "lap",     "laps",   "meter",   "meters",
    "metre",   "metres", "mile", "miles",  "hour",    "hours",   "am",     "pm"};

// Words of play-by-play talk that are never taken for a name ("pitch" is listed twice).
constexpr std::array<std::string_view, 195> kNeverNames = {
    "the",         "and",        "with",     "that",       "this",    "from",      "for",
    "into",        "over",       "under",    "after",      "before",  "behind",    "between",
    "about",       "against",    "number",   "team",       "player",  "players",   "shot",
    "goal",        "far",        "near",     "post",       "left",    "right",     "side",
    "ball",        "line",       "field",    "court",      "pitch",   "first",     "second",
    "third",       "half",       "quarter",  "period",     "here",    "there",     "they",
    "them",        "their",      "him",      "her",        "his",     "she",       "was",
    "were",        "has",        "have",     "had",        "gets",    "get",       "got",
    "goes",        "went",       "just",     "then",       "than",    "also",      "again",
    "back",        "down",       "out",      "off",        "up",      "in",        "on",
    "at",          "to",         "of",       "a",          "an",      "is",        "it",
    "as",          "by",         "or",       "but",        "not",     "no",        "yes",
    "okay",        "ok",         "um",       "uh",         "like",    "so",        "you",
    "we",          "our",        "your",     "one",        "two",     "three",     "four",
    "five",        "six",        "seven",    "eight",      "nine",    "ten",       "eleven",
    "twelve",      "thirteen",   "fourteen", "fifteen",    "sixteen", "seventeen", "eighteen",
    "nineteen",    "twenty",     "thirty",   "forty",      "fifty",   "sixty",     "seventy",
    "eighty",      "ninety",     "zero",     "oh",         "double",  "home",      "away",
    "visitor",     "visitors",   "offense",  "defense",    "kick",    "pass",      "run",
    "catch",       "tackle",     "block",    "save",       "header",  "corner",    "free",
    "penalty",     "coach",      "keeper",   "goalkeeper", "captain", "bench",     "huddle",
    "celebration", "celebrates", "reacts",   "reaction",   "scores",  "scoring",   "shoots",
    "shooting",    "break",      "play",     "plays",      "drive",   "drives",    "shots",
    "cross",       "crosses",    "dribble",  "dribbles",   "sprint",  "sprints",   "tackles",
    "blocks",      "saves",      "kicks",    "passes",     "throws",  "throw",     "serve",
    "serves",      "spike",      "spikes",   "dunk",       "dunks",   "layup",     "rebound",
    "rebounds",    "pitch",      "pitches",  "swing",      "swings",  "slide",     "slides",
    "tag",         "tags",       "steal",    "steals",     "hit",     "hits"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view token) {
  // The comparison is byte for byte, so the token must already be in lower case, as
  // push_transcript_token leaves it.
  return std::find(words.begin(), words.end(), token) != words.end();
}

// Every token is looked up among these, so a hash set rather than a walk of 195 words.
bool never_a_name(std::string_view token) {
  // Built on the first call and kept from then on. Its views point into the strings of the
  // constant table, so nothing is copied, and a word listed twice simply collapses into one entry.
  static const std::unordered_set<std::string_view> words(kNeverNames.begin(), kNeverNames.end());
  return words.contains(token);
}

bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool all_ascii_digits(std::string_view s) {
  // The test for empty is needed because all_of is true for an empty range, and an empty token
  // would then count as a number.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the ends of a spoken token keep: "#", and letters and digits of any script.
bool kept_at_ends(char32_t c) {
  // The Unicode tables are asked only from 0x80 up; below that, the explicit ASCII tests decide,
  // so quotes, commas and full stops at the ends are cut.
  return c == '#' || ascii_digit(c) || ascii_letter(c) ||
         (c >= 0x80 && (is_alphabetic(c) || is_numeric(c)));
}

bool has_letter(std::string_view token) {
  for (std::size_t i = 0; i < token.size();) {
    // next_code_point moves i past the character it reads, which is why the loop header has no
    // step of its own.
    const char32_t c = next_code_point(token, i);
    if (ascii_letter(c) || (c >= 0x80 && is_alphabetic(c))) return true;
  }
  return false;
}

bool name_candidate(std::string_view token) {
  // The length is counted in bytes, not letters: "al" is too short, but two Cyrillic letters take
  // four bytes and pass. The letter test keeps out tokens made only of digits and punctuation.
  return token.size() >= 3 && has_letter(token) && !listed(kCueNames, token) &&
         !never_a_name(token);
}

} // namespace

std::string_view mention_kind_text(MentionKind kind) {
  // The switch has no default, so a compiler can warn when a new kind is added without its text.
  // The return after it covers a value outside the enumerators.
  switch (kind) {
  case MentionKind::kJersey: return "jersey";
  case MentionKind::kName: return "name";
  case MentionKind::kJerseyName: return "jersey_name";
  case MentionKind::kTeam: return "team";
  }
  return "jersey";
}

void write_memo_hits(json& out, const std::vector<MemoHit>& hits) {
  const auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
  };
  // Made an array at once, so that no hits are written as an empty list and not as null.
  json list = json::array();
  for (const MemoHit& h : hits) {
    json o;
    o["hit_key"] = h.hit_key;
    o["kind"] = mention_kind_text(h.kind);
    o["text"] = h.text;
    o["span"] = json::array({h.span_start, h.span_end});
    // Absent optional fields are written as null and not left out, so every hit has the same set
    // of keys.
    o["roster_id"] = h.roster_id ? json(*h.roster_id) : json(nullptr);
    o["roster_code"] = text_or_null(h.roster_code);
    o["jersey"] = text_or_null(h.jersey);
    o["full_name"] = text_or_null(h.full_name);
    o["team"] = text_or_null(h.team);
    o["confidence"] = json_float(h.confidence);
    o["state"] = h.state;
    list.push_back(std::move(o));
  }
  out["hits"] = std::move(list);
}

std::string normalize_spoken_token(std::string_view word) {
  const std::string lower = lower_case(decompose_without_marks(word));
  // Starting begin at the text's size marks that no kept character has been seen. If none turns
  // up, end stays 0 and the result is empty.
  std::size_t begin = lower.size(), end = 0;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t at = i;
    if (kept_at_ends(next_code_point(lower, i))) {
      if (begin == lower.size()) begin = at;
      // By now i is past the character just read, so end is exclusive and moves on with each kept
      // one. Punctuation between two kept characters therefore survives, as in "o'clock".
      end = i;
    }
  }
  return begin < end ? lower.substr(begin, end - begin) : std::string();
}

void push_transcript_token(std::vector<TranscriptToken>& tokens, std::string_view word,
                           std::size_t start) {
  // Spans are byte offsets into the transcript and cover the word as written, even where the
  // token's text is changed. The caller must pass the offset at which this very word begins.
  const std::size_t end = start + word.size();
  // A "#12" at byte 5 becomes "#" over 5 to 6 and "12" over 6 to 8, so the sign can act as the cue
  // for the number after it. A lone "#" goes on to the general case, which keeps it.
  if (word.size() > 1 && word.front() == '#') {
    tokens.push_back({"#", start, start + 1});
    tokens.push_back({normalize_spoken_token(word.substr(1)), start + 1, end});
    return;
  }
  const std::string lower = lower_case(word);
  // Only ASCII letters lower-case to "no." or "number", so the cut falls at the
  // same byte in the word as in its lower-cased text.
  if (lower.size() > 3 && lower.starts_with("no.") && all_ascii_digits(lower.substr(3))) {
    // The text drops the full stop but the span keeps it: "No.7" at byte 10 gives "no" over 10 to
    // 13 and "7" over 13 to 14.
    tokens.push_back({"no", start, start + 3});
    tokens.push_back({lower.substr(3), start + 3, end});
    return;
  }
  if (lower.size() > 6 && lower.starts_with("number") && all_ascii_digits(lower.substr(6))) {
    tokens.push_back({"number", start, start + 6});
    tokens.push_back({lower.substr(6), start + 6, end});
    return;
  }
  std::string text = normalize_spoken_token(lower);
  // A word of punctuation alone normalizes to nothing and adds no token, so its neighbours become
  // adjacent for the cue and unit checks.
  if (!text.empty()) tokens.push_back({std::move(text), start, end});
}

// Tokens come in transcript order, but one word may yield none, one or two of them, so a token's
// index is not a word's index.
std::vector<TranscriptToken> transcript_tokens(std::string_view transcript) {
  std::vector<TranscriptToken> tokens;
  for (const WordSpan& w : unicode_words(transcript))
    push_transcript_token(tokens, transcript.substr(w.begin, w.end - w.begin), w.begin);
  return tokens;
}

// Zero is a real result, so callers must test whether there is a value, not whether the value is
// nonzero.
std::optional<int> parse_number_word(std::string_view token) {
  const auto it = std::find(kNumberWords.begin(), kNumberWords.end(), token);
  if (it != kNumberWords.end()) return static_cast<int>(it - kNumberWords.begin());
  if (listed(kZeroWords, token)) return 0;
  return std::nullopt;
}

std::optional<int> parse_tens_word(std::string_view token) {
  const auto it = std::find(kTensWords.begin(), kTensWords.end(), token);
  if (it == kTensWords.end()) return std::nullopt;
  return 20 + 10 * static_cast<int>(it - kTensWords.begin());
}

std::string normalize_jersey_number(std::string_view digits) {
  // "00" is kept apart from "0" as a number of its own. Otherwise leading zeros go: "07" becomes
  // "7", and a text of zeros only, such as "0", becomes "0".
  if (digits == "00") return "00";
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

// Walks the tokens once, trying digits, "double zero", tens words, hyphenated numbers, single
// number words and last names. The order matters, since each number branch that takes a token
// skips the later ones. Candidates may overlap, and they come out in the order of their first
// token.
std::vector<MentionCandidate> mention_candidates(const std::vector<TranscriptToken>& t) {
  const std::size_t n = t.size();
  // Both lookups accept an index past the end and answer no, so the branches can look one or two
  // tokens ahead without checking bounds.
  const auto unit = [&](std::size_t j) { return j < n && listed(kUnitWords, t[j].text); };
  const auto word_value = [&](std::size_t j) {
    return j < n ? parse_number_word(t[j].text) : std::nullopt;
  };
  std::vector<MentionCandidate> out;
  for (std::size_t i = 0; i < n;) {
    const std::string& token = t[i].text;
    const bool cued = i > 0 && listed(kCueWords, t[i - 1].text);
    const float plain = cued ? kCued : kUncued;
    // A number whose words run from token i to token last.
    const auto number = [&](std::string value, std::size_t last, std::string text, float c) {
      out.push_back({std::move(text), std::move(value), cued, t[i].start, t[last].end, i, c});
    };

    if (all_ascii_digits(token)) {
      // Three or more digits, as in "2024", and a number before a unit, as in "45 minutes", yield
      // nothing, yet the token is still used up.
      if (token.size() < 3 && !unit(i + 1)) number(normalize_jersey_number(token), i, token, plain);
      i += 1;
      continue;
    }

    // An empty optional never equals 0, so this holds only when a zero word follows. In "double
    // seven" the test fails, "double" is dropped as a word that is never a name, and "seven" gets
    // its own turn.
    if (token == "double" && word_value(i + 1) == 0 && !unit(i + 2)) {
      number("00", i + 1, token + " " + t[i + 1].text, cued ? kCued : kDoubleZeroUncued);
      i += 2;
      continue;
    }

    if (const auto tens = parse_tens_word(token)) {
      int value = *tens;
      std::size_t last = i;
      std::string text = token;
      // A zero or a teen after the tens word is left for its own turn.
      if (const auto u = word_value(i + 1); u && *u >= 1 && *u <= 9) {
        value += *u;
        last = i + 1;
        text += " " + t[i + 1].text;
      }
      if (!unit(last + 1)) number(std::to_string(value), last, std::move(text), plain);
      // Steps over the ones word as well, or "twenty three" would give 3 after 23. "twenty eleven"
      // still gives 20 and then 11.
      i = last + 1;
      continue;
    }

    if (const std::size_t dash = token.find('-'); dash != std::string::npos) {
      const auto tens = parse_tens_word(std::string_view(token).substr(0, dash));
      const auto u = parse_number_word(std::string_view(token).substr(dash + 1));
      // Both halves must be number words; a double-barrelled name such as "smith-jones" fails here
      // and goes on to the name test.
      if (tens && u) {
        // "twenty-oh" and "thirty-eleven" are no number and no name either.
        if (*u >= 1 && *u <= 9 && !unit(i + 1)) number(std::to_string(*tens + *u), i, token, plain);
        i += 1;
        continue;
      }
    }

    if (const auto v = parse_number_word(token)) {
      if (!unit(i + 1)) {
        const auto d = word_value(i + 1);
        // The first word stands alone if it is ten or more, if no single digit follows, or if the
        // second digit measures something: "one two yards" gives only 1, as "two" is then refused
        // on its own turn.
        if (*v >= 10 || !d || *d > 9 || unit(i + 2)) {
          number(std::to_string(*v), i, token, plain);
        } else {
          // "one two" may be 12 or two players; the second word gets its own turn.
          number(std::to_string(*v) + std::to_string(*d), i + 1, token + " " + t[i + 1].text,
                 kJoinedDigits);
          // The fixed figures apply even after a cue word. The joined reading is pushed first and
          // the single one second, both starting at the same token.
          number(std::to_string(*v), i, token, kFirstOfJoined);
        }
      }
      // Moves one token even after a joined pair, so "one two three" gives 12, 1, 23, 2 and 3.
      i += 1;
      continue;
    }

    // A name carries no number and a confidence of 0, since nothing has been matched for it here.
    if (name_candidate(token))
      out.push_back({token, std::nullopt, cued, t[i].start, t[i].end, i, 0.0f});
    i += 1;
  }
  return out;
}

} // namespace lumora::speech
