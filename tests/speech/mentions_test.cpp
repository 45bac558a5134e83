// Spoken mentions: tokens, number and name candidates, matching against a
// roster, the states of hits, their JSON, and the roster in force for a memo.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "speech/mentions.hpp"
#include "speech/resolve.hpp"
#include "temp_home.hpp"

namespace lumora::speech {
namespace {

// Renders a token as its folded text and a half-open byte span into the raw transcript. The two
// can differ in length: "(Élodie)!" starts at byte 10 and gives elodie[10,20), since the span
// keeps the punctuation and É takes two bytes.
std::string describe(const TranscriptToken& t) {
  return fmt::format("{}[{},{})", t.text, t.start, t.end);
}

// A cue written against its digits becomes a token of its own: "number12" is cut at byte 6 into
// number[0,6) and 12[6,8). The cut needs digits right through to the end, so "no.1a" stays whole.
// Words made of punctuation alone vanish, unlike the empty rest after "#". Folding also maps
// full-width letters and circled digits to plain ones, while the offsets still count the original
// bytes: four full-width letters span 12.
TEST(TranscriptTokens, CutAtWhiteSpaceWithCuesSplitOff) {
  struct Case {
    std::string transcript;
    std::vector<std::string> tokens;
  } cases[] = {
      {"#12", {"#[0,1)", "12[1,3)"}},
      {"#!!", {"#[0,1)", "[1,3)"}}, // the rest is pushed even when nothing is left of it
      {"#", {"#[0,1)"}},
      {"no.12", {"no[0,3)", "12[3,5)"}},
      {"No.12", {"no[0,3)", "12[3,5)"}},
      {"No. 12", {"no[0,3)", "12[4,6)"}},
      {"no.1a", {"no.1a[0,5)"}},
      {"number12", {"number[0,6)", "12[6,8)"}},
      {"NUMBER7", {"number[0,6)", "7[6,7)"}},
      {"number", {"number[0,6)"}},
      {"  Varga,  (Élodie)!", {"varga[2,8)", "elodie[10,20)"}},
      {"O'Brien's jean-luc twenty-three.",
       {"o'brien's[0,9)", "jean-luc[10,18)", "twenty-three[19,32)"}},
      // No-break space, ideographic space and line separator all cut words.
      {"a\u00A0b\u3000c\u2028d\te", {"a[0,1)", "b[3,4)", "c[7,8)", "d[11,12)", "e[13,14)"}},
      {"ＮＩＮＡ ①", {"nina[0,12)", "1[13,16)"}},
      {"... -- ?", {}},
      {"", {}},
      {"\xFF\xFEvarga\xFF", {"varga[0,8)"}}, // invalid bytes stay inside the word's span
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const TranscriptToken& t : transcript_tokens(c.transcript))
      got.push_back(describe(t));
    EXPECT_EQ(got, c.tokens) << c.transcript;
  }
}

// Only the exact text "00" keeps its zeros, as it is a jersey distinct from "0"; "000" shrinks to
// "0". Empty input also gives "0", so a blank jersey has to be ruled out before its normalised
// form is compared with a spoken zero. The blank rows in roster() test that.
TEST(JerseyNumber, LeadingZerosGoButDoubleZeroStays) {
  const std::pair<const char*, const char*> cases[] = {
      {"12", "12"}, {"07", "7"}, {"00", "00"}, {"000", "0"}, {"0", "0"}, {"", "0"}, {"007", "7"},
  };
  for (const auto& [digits, normalised] : cases)
    EXPECT_EQ(normalize_jersey_number(digits), normalised) << digits;
}

// A candidate without a number is a name. Its confidence is left out of the text, so the candidate
// table does not check confidence for names.
std::string describe(const MentionCandidate& c) {
  if (!c.number) return fmt::format("name {}[{},{})", c.text, c.start, c.end);
  return fmt::format("{} '{}'[{},{}) {}", *c.number, c.text, c.start, c.end,
                     float_text(c.confidence));
}

// Builds the expected text in the very format of describe(MentionCandidate), so the two must
// change together. Passing the confidence through float_text on both sides makes the comparison
// one of exact printed floats.
std::string number(const char* value, const char* text, std::size_t start, std::size_t end,
                   float confidence) {
  return fmt::format("{} '{}'[{},{}) {}", value, text, start, end, float_text(confidence));
}

std::string name(const char* text, std::size_t start, std::size_t end) {
  return fmt::format("name {}[{},{})", text, start, end);
}

TEST(MentionCandidates, NumbersCuesUnitsAndNames) {
  struct Case {
    std::string transcript;
    std::vector<std::string> candidates;
  } cases[] = {
      // Cued numbers.
      {"number twelve", {number("12", "twelve", 7, 13, 0.95f)}},
      {"#12", {number("12", "12", 1, 3, 0.95f)}},
      {"no.12", {number("12", "12", 3, 5, 0.95f)}},
      {"No. 12", {number("12", "12", 4, 6, 0.95f)}},
      {"num 12", {number("12", "12", 4, 6, 0.95f)}},
      {"jersey 12", {number("12", "12", 7, 9, 0.95f)}},
      {"hash 12", {number("12", "12", 5, 7, 0.95f)}},
      {"number12", {number("12", "12", 6, 8, 0.95f)}},
      {"twelve", {number("12", "twelve", 0, 6, 0.7f)}},
      {"12", {number("12", "12", 0, 2, 0.7f)}},
      {"oh", {number("0", "oh", 0, 2, 0.7f)}},
      // Measurements, and digits that are no jersey.
      {"12 minutes", {name("minutes", 3, 10)}},
      {"twelve yards", {name("yards", 7, 12)}},
      {"twenty three points", {name("points", 13, 19)}},
      {"twenty o'clock", {name("o'clock", 7, 14)}},
      {"100", {}},
      {"007", {}},
      {"07", {number("7", "07", 0, 2, 0.7f)}},
      {"00", {number("00", "00", 0, 2, 0.7f)}},
      // Double zero.
      {"double zero", {number("00", "double zero", 0, 11, 0.8f)}},
      {"double oh", {number("00", "double oh", 0, 9, 0.8f)}},
      {"number double zero", {number("00", "double zero", 7, 18, 0.95f)}},
      {"double zero minutes", {name("minutes", 12, 19)}},
      {"double", {}},
      // Tens.
      {"twenty three", {number("23", "twenty three", 0, 12, 0.7f)}},
      {"twenty-three", {number("23", "twenty-three", 0, 12, 0.7f)}},
      {"number twenty-three", {number("23", "twenty-three", 7, 19, 0.95f)}},
      {"twenty eleven", {number("20", "twenty", 0, 6, 0.7f), number("11", "eleven", 7, 13, 0.7f)}},
      {"twenty zero", {number("20", "twenty", 0, 6, 0.7f), number("0", "zero", 7, 11, 0.7f)}},
      {"twenty-eleven", {}},
      {"twenty-oh", {}},
      {"twenty-three minutes", {name("minutes", 13, 20)}},
      // Two single digits joined, and each one alone.
      {"one two",
       {number("12", "one two", 0, 7, 0.6f), number("1", "one", 0, 3, 0.4f),
        number("2", "two", 4, 7, 0.7f)}},
      {"number one two",
       {number("12", "one two", 7, 14, 0.6f), number("1", "one", 7, 10, 0.4f),
        number("2", "two", 11, 14, 0.7f)}},
      {"zero seven",
       {number("07", "zero seven", 0, 10, 0.6f), number("0", "zero", 0, 4, 0.4f),
        number("7", "seven", 5, 10, 0.7f)}},
      {"one two minutes", {number("1", "one", 0, 3, 0.7f), name("minutes", 8, 15)}},
      {"ten two", {number("10", "ten", 0, 3, 0.7f), number("2", "two", 4, 7, 0.7f)}},
      // Names: three bytes and a letter, never a listed word.
      {"nina the varga", {name("nina", 0, 4), name("varga", 9, 14)}},
      {"var ab 3d", {name("var", 0, 3)}},
      {"jersey hash num", {}},
      {"Ólafur jean-luc", {name("olafur", 0, 7), name("jean-luc", 8, 16)}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const MentionCandidate& m : mention_candidates(transcript_tokens(c.transcript)))
      got.push_back(describe(m));
    // The lists are compared whole and in order, so a surplus, missing or misplaced candidate
    // fails the row; the transcript is printed to identify it.
    EXPECT_EQ(got, c.candidates) << c.transcript;
  }
}

// Every entry gets roster id 7, which is where the "row:7:" prefix of the expected hit keys comes
// from.
MentionRosterEntry entry(const char* code, const char* full, std::optional<std::string> first,
                         std::optional<std::string> last, std::optional<std::string> jersey,
                         std::optional<std::string> team, bool common = false) {
  // The values are matched to members by position, and the jersey goes before the names here,
  // unlike in the parameter list. Jersey, first name, last name and team are all optional strings,
  // so a swap among them would still compile and only show up as wrong hits.
  return {code,  full, 7, std::move(jersey), std::move(first), std::move(last), std::move(team),
          common};
}

// Each row is here for a case below. NV and OH share number 12 on different teams; CC copies NV's
// last name, number and team but is a common code, and no expected hit names it. TV's last name
// begins with NV's. IP and DD hold "07" and "00", ZB and EJ have blank jerseys, and CH's last name
// is also a team. AD's team has spaces around it to test trimming. Changing a row can shift the
// hits of many transcripts.
const std::vector<MentionRosterEntry>& roster() {
  static const std::vector<MentionRosterEntry> rows = {
      entry("NV", "Nina Varga", "Nina", "Varga", "12", "Eagles"),
      entry("OH", "Omar Hale", "Omar", "Hale", "12", "Hawks"),
      entry("CC", "Varga Staff", std::nullopt, "Varga", "12", "Eagles", true),
      entry("BO", "Ben O'Brien", "Ben", "O'Brien", "23", "Eagles"),
      entry("TV", "Tomas Vargas", "Tomas", "Vargas", "44", "Hawks"),
      entry("IP", "Ivo Petrov", "Ivo", "Petrov", "07", "Eagles"),
      entry("DD", "Dan Duo", "Dan", "Duo", "00", "Hawks"),
      entry("AD", "Ana Dos", "Ana", "Dos", "2", " Manchester United "),
      entry("EM", "Eli Moss", "Eli", "Moss", "1", "USC"),
      entry("ZB", "Zed Blank", "Zed", "Blank", " \u00A0", "Hawks"),
      entry("EJ", "Eve Jay", "Eve", "Jay", "", std::nullopt),
      entry("CH", "Cal Hawks", "Cal", "Hawks", std::nullopt, "Hawks"),
  };
  return rows;
}

// Shows the key, kind, heard text, span and confidence. State and the copied roster fields are
// left out; separate tests look at those.
std::string describe(const MemoHit& h) {
  return fmt::format("{} {} '{}'[{},{}) {}", h.hit_key, mention_kind_text(h.kind), h.text,
                     h.span_start, h.span_end, float_text(h.confidence));
}

// The expected counterpart of describe(MemoHit): same format, with the kind given as text, so a
// mismatch in any shown part fails.
std::string hit(const char* key, const char* kind, const char* text, std::size_t start,
                std::size_t end, float confidence) {
  return fmt::format("{} {} '{}'[{},{}) {}", key, kind, text, start, end, float_text(confidence));
}

// Pins the precision the tables below rely on. In 32-bit floats 0.85 + 0.1 prints as 0.95000005,
// not as the 0.95 of a cued number, so expected values must be computed with the same float
// operations and not typed in as rounded decimals.
TEST(ConfidenceArithmetic, IsThirtyTwoBitFloat) {
  EXPECT_EQ(float_text(0.85f + 0.1f), "0.95000005");
  EXPECT_EQ(float_text(0.6f * 0.8f), "0.48000002");
  EXPECT_EQ(float_text(0.95f * 0.8f), "0.76");
  EXPECT_EQ(float_text(std::min(0.95f + 0.1f, 1.0f)), "1");
}

// Hits come in the order they start in the transcript, and at the same start the more confident
// one is first. A player gets one hit per transcript: when number and name agree they merge into a
// jersey_name hit placed on the name, as with NV in "number 12 varga". For a name alone, a full
// last name gives 0.85, a first name 0.6, the start of a last name 0.5, and first with last 0.98.
// "nina the varga" still counts as first and last; its text drops "the", though the span covers
// it.
TEST(ResolveMemoMentions, AgainstOneRoster) {
  // A cued number that fits two players and has no team to decide it: 0.95 * 0.8 = 0.76 for each
  // of them.
  const float shared = 0.95f * 0.8f;
  // A cued number settled by a team word: 0.95 + 0.1 would pass 1, so it is capped there. The
  // distance counts tokens: in "number twelve the ball was eagles" the team is four after "twelve"
  // and decides, while one more word in between leaves both players at the shared value.
  const float near_team = std::min(0.95f + 0.1f, 1.0f);
  // The last name's 0.85 plus 0.1 for the agreeing number. The number's own confidence does not
  // enter, so "number 12 varga" and "nina 12 varga" give NV the same value, and even the 0.4 digit
  // in "one two moss" is enough to lift EM to it.
  const float by_both = 0.85f + 0.1f;
  struct Case {
    std::string transcript;
    std::vector<std::string> hits;
    // Rows that omit this are matched against the roster's own teams only. "The Kick" is on no
    // roster row, so its hit can come from nowhere but here.
    std::optional<std::string> home_team = std::nullopt;
  } cases[] = {
      // A number worn by two players: a team word within four tokens picks one.
      {"number twelve eagles",
       {hit("row:7:NV", "jersey", "twelve", 7, 13, near_team),
        hit("team:eagles", "team", "eagles", 14, 20, 0.8f)}},
      {"Number 12, Eagles!",
       {hit("row:7:NV", "jersey", "12", 7, 10, near_team),
        hit("team:eagles", "team", "eagles", 11, 18, 0.8f)}},
      {"eagles number twelve",
       {hit("team:eagles", "team", "eagles", 0, 6, 0.8f),
        hit("row:7:NV", "jersey", "twelve", 14, 20, near_team)}},
      {"number twelve the ball was eagles",
       {hit("row:7:NV", "jersey", "twelve", 7, 13, near_team),
        hit("team:eagles", "team", "eagles", 27, 33, 0.8f)}},
      {"number twelve the ball was there eagles",
       {hit("row:7:NV", "jersey", "twelve", 7, 13, shared),
        hit("row:7:OH", "jersey", "twelve", 7, 13, shared),
        hit("team:eagles", "team", "eagles", 33, 39, 0.8f)}},
      {"number twelve",
       {hit("row:7:NV", "jersey", "twelve", 7, 13, shared),
        hit("row:7:OH", "jersey", "twelve", 7, 13, shared)}},
      // A team heard near the number that neither player is on.
      {"number twelve manchester",
       {hit("row:7:NV", "jersey", "twelve", 7, 13, shared),
        hit("row:7:OH", "jersey", "twelve", 7, 13, shared),
        hit("team:manchester united", "team", "manchester", 14, 24, 0.8f)}},
      // Number and name together.
      {"number 12 varga",
       {hit("row:7:OH", "jersey", "12", 7, 9, shared),
        hit("row:7:NV", "jersey_name", "varga", 10, 15, by_both),
        hit("row:7:TV", "name", "varga", 10, 15, 0.5f)}},
      {"nina 12 varga",
       {hit("row:7:OH", "jersey", "12", 5, 7, 0.7f * 0.8f),
        hit("row:7:NV", "jersey_name", "varga", 8, 13, by_both),
        hit("row:7:TV", "name", "varga", 8, 13, 0.5f)}},
      // Names.
      {"varga",
       {hit("row:7:NV", "name", "varga", 0, 5, 0.85f),
        hit("row:7:TV", "name", "varga", 0, 5, 0.5f)}},
      {"nina", {hit("row:7:NV", "name", "nina", 0, 4, 0.6f)}},
      {"varg",
       {hit("row:7:NV", "name", "varg", 0, 4, 0.5f), hit("row:7:TV", "name", "varg", 0, 4, 0.5f)}},
      {"var", {}},
      {"nina varga",
       {hit("row:7:NV", "name", "nina varga", 0, 10, 0.98f),
        hit("row:7:TV", "name", "varga", 5, 10, 0.5f)}},
      {"nina the varga",
       {hit("row:7:NV", "name", "nina varga", 0, 14, 0.98f),
        hit("row:7:TV", "name", "varga", 9, 14, 0.5f)}},
      {"o'brien", {hit("row:7:BO", "name", "o'brien", 0, 7, 0.85f)}},
      // Spoken and written numbers; rows whose jersey is blank answer to no zero.
      {"number twenty three", {hit("row:7:BO", "jersey", "twenty three", 7, 19, 0.95f)}},
      {"23", {hit("row:7:BO", "jersey", "23", 0, 2, 0.7f)}},
      {"zero", {}},
      {"number oh", {}},
      {"seven", {hit("row:7:IP", "jersey", "seven", 0, 5, 0.7f)}},
      {"zero seven", {hit("row:7:IP", "jersey", "seven", 5, 10, 0.7f)}},
      {"double zero", {hit("row:7:DD", "jersey", "double zero", 0, 11, 0.8f)}},
      {"number double zero", {hit("row:7:DD", "jersey", "double zero", 7, 18, 0.95f)}},
      {"double zero minutes", {}},
      {"12 minutes", {}},
      {"twenty three points", {}},
      {"100", {}},
      // A joined number shared stays at 0.48; a single digit at 0.4 only with a name.
      {"one two",
       {hit("row:7:NV", "jersey", "one two", 0, 7, 0.6f * 0.8f),
        hit("row:7:OH", "jersey", "one two", 0, 7, 0.6f * 0.8f),
        hit("row:7:AD", "jersey", "two", 4, 7, 0.7f)}},
      {"one two moss",
       {hit("row:7:NV", "jersey", "one two", 0, 7, 0.6f * 0.8f),
        hit("row:7:OH", "jersey", "one two", 0, 7, 0.6f * 0.8f),
        hit("row:7:AD", "jersey", "two", 4, 7, 0.7f),
        hit("row:7:EM", "jersey_name", "moss", 8, 12, by_both)}},
      // Teams: once each, by a distinctive word or the whole name.
      {"eagles eagles", {hit("team:eagles", "team", "eagles", 0, 6, 0.8f)}},
      {"manchester", {hit("team:manchester united", "team", "manchester", 0, 10, 0.8f)}},
      {"united", {}},
      {"usc", {hit("team:usc", "team", "usc", 0, 3, 0.8f)}},
      {"hawks",
       {hit("row:7:CH", "name", "hawks", 0, 5, 0.85f),
        hit("team:hawks", "team", "hawks", 0, 5, 0.8f)}},
      // A team is looked for only when some token made a candidate.
      {"kick", {}, "The Kick"},
      {"kick varga",
       {hit("team:the kick", "team", "kick", 0, 4, 0.8f),
        hit("row:7:NV", "name", "varga", 5, 10, 0.85f),
        hit("row:7:TV", "name", "varga", 5, 10, 0.5f)},
       "The Kick"},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const MemoHit& h : resolve_memo_mentions(c.transcript, roster(), c.home_team))
      got.push_back(describe(h));
    EXPECT_EQ(got, c.hits) << c.transcript;
  }
}

// The text of a hit is folded, but the roster fields keep their stored spelling: "eagles" is
// heard, "Eagles" is reported. A team hit belongs to no player, so its roster id, code and full
// name stay empty while its team is set.
TEST(ResolveMemoMentions, HitsCarryTheRowAsStored) {
  const auto hits = resolve_memo_mentions("Number 12, Eagles!", roster(), std::nullopt);
  // Stops the test before the indexing below could run past the end of the list.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].roster_id, 7);
  EXPECT_EQ(hits[0].roster_code, "NV");
  EXPECT_EQ(hits[0].jersey, "12");
  EXPECT_EQ(hits[0].full_name, "Nina Varga");
  EXPECT_EQ(hits[0].team, "Eagles");
  EXPECT_EQ(hits[1].roster_id, std::nullopt);
  EXPECT_EQ(hits[1].roster_code, std::nullopt);
  EXPECT_EQ(hits[1].full_name, std::nullopt);
  EXPECT_EQ(hits[1].team, "Eagles");
  // The team as listed: trimmed, the first spelling in byte order.
  const auto manchester = resolve_memo_mentions("manchester", roster(), std::nullopt);
  ASSERT_EQ(manchester.size(), 1u);
  EXPECT_EQ(manchester[0].team, "Manchester United");
}

// Blank and absent teams are skipped, and the home team is trimmed and sorted in with the rest. In
// byte order the names are Eagles, Hawks, eagles, Éagles. The last folds to the same text as its
// neighbour and goes, while Eagles and eagles both stay with Hawks between them, which fits
// duplicates being dropped only when adjacent.
TEST(RosterTeamNames, TrimmedSortedAndFoldedOnce) {
  const std::vector<MentionRosterEntry> entries = {
      entry("A", "A", std::nullopt, std::nullopt, std::nullopt, "eagles"),
      entry("B", "B", std::nullopt, std::nullopt, std::nullopt, " Eagles"),
      entry("C", "C", std::nullopt, std::nullopt, std::nullopt, "  "),
      entry("D", "D", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
      entry("E", "E", std::nullopt, std::nullopt, std::nullopt, "Éagles"),
  };
  EXPECT_EQ(roster_team_names(entries, std::string("Hawks ")),
            (std::vector<std::string>{"Eagles", "Hawks", "eagles"}));
  // The home team alone is enough to give a list, even with no roster entries.
  EXPECT_EQ(roster_team_names({}, std::string(" Owls ")), (std::vector<std::string>{"Owls"}));
  // Only distinctive words can stand for a team. "united" and "city" are dropped, which is why
  // saying "united" alone finds nothing above. The apostrophe cuts a word, so "o'neill" leaves
  // "neill", and a number such as 1899 counts as a word.
  EXPECT_EQ(team_name_words("manchester united"), (std::vector<std::string>{"manchester"}));
  EXPECT_EQ(team_name_words("st. o'neill city 1899 fc"),
            (std::vector<std::string>{"neill", "1899"}));
}

// Sets just the path, status and text; the confirmed and dismissed lists start empty, so hits
// built from this row are pending unless a test fills them.
db::MemoTranscriptRow transcript_row(std::string status, std::optional<std::string> text) {
  db::MemoTranscriptRow row;
  row.memo_path = "/shoot/memo.wav";
  row.status = std::move(status);
  row.transcript = std::move(text);
  return row;
}

// Turns roster() into database rows, so build_memo_hits is tried on the same players as
// resolve_memo_mentions. No home team is set, which leaves the teams of the rows as the only ones
// to hear.
MemoRosterContext bound_context() {
  MemoRosterContext context;
  context.bound = true;
  context.roster_id = 7;
  for (const MentionRosterEntry& e : roster()) {
    // The braces start the plain members at zero, so those not copied below hold no leftover
    // values.
    db::RosterRow row{};
    row.roster_id = e.roster_id;
    row.shortcode = e.shortcode;
    row.full_name = e.full_name;
    row.first_name = e.first_name;
    row.last_name = e.last_name;
    row.jersey = e.jersey;
    row.team = e.team;
    row.is_common_code = e.is_common_code;
    context.rows.push_back(row);
  }
  return context;
}

// The status must match "done" exactly, capitals included. The transcript would give two hits, NV
// by number and the Eagles as a team, so a count of zero shows that the status stopped it and not
// the text.
TEST(BuildMemoHits, OnlyDoneTranscriptsHaveHits) {
  const MemoRosterContext context = bound_context();
  const std::pair<const char*, std::size_t> cases[] = {
      {"done", 2}, {"no_speech", 0}, {"failed", 0}, {"pending", 0}, {"Done", 0}};
  for (const auto& [status, count] : cases)
    EXPECT_EQ(build_memo_hits(transcript_row(status, "number twelve eagles"), context).size(),
              count)
        << status;
  // A finished transcript may still have no text; that gives an empty list, not an error.
  EXPECT_TRUE(build_memo_hits(transcript_row("done", std::nullopt), context).empty());
  // An unbound folder has no rows and no home team.
  EXPECT_TRUE(build_memo_hits(transcript_row("done", "number twelve eagles"), {}).empty());
}

// A state is found by looking the hit's key up in the row's lists. NV is in both and comes out
// dismissed, so dismissal wins. A key in neither list, like OH or CH, is pending.
TEST(BuildMemoHits, StatesFromTheKeyListsDismissedFirst) {
  db::MemoTranscriptRow row = transcript_row("done", "number 12 varga hawks");
  row.dismissed = {"row:7:TV", "row:7:NV"};
  // The key ending in ZZ matches no hit of this transcript. Stored keys only mark hits that were
  // found and never add one, so it leaves no trace in the result.
  row.confirmed = {"row:7:NV", "team:hawks", "row:7:ZZ"};
  std::vector<std::string> got;
  for (const MemoHit& h : build_memo_hits(row, bound_context()))
    got.push_back(h.hit_key + " " + h.state);
  EXPECT_EQ(
      got, (std::vector<std::string>{"row:7:OH pending", "row:7:NV dismissed", "row:7:TV dismissed",
                                     "row:7:CH pending", "team:hawks confirmed"}));
}

// Being bound is what counts here, not having rows: with an empty roster the home team is still
// looked for. "owls" does two jobs, as the name candidate that lets the team search run at all and
// as the team's distinctive word.
TEST(BuildMemoHits, ABoundFolderWithoutRowsStillHearsItsHomeTeam) {
  MemoRosterContext context;
  context.bound = true;
  context.home_team = "Owls";
  const auto hits = build_memo_hits(transcript_row("done", "go owls"), context);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(describe(hits[0]), hit("team:owls", "team", "owls", 3, 7, 0.8f));
  EXPECT_EQ(hits[0].state, "pending");
}

// Compares the dumped text, so both the key order and the null for each unset field are part of
// what is checked. The "hits" array is added after the keys the object already has.
TEST(WriteMemoHits, ElevenKeysInOrder) {
  MemoHit row_hit;
  row_hit.hit_key = "row:7:NV";
  row_hit.kind = MentionKind::kJerseyName;
  row_hit.text = "nina varga";
  row_hit.span_start = 0;
  row_hit.span_end = 10;
  row_hit.roster_id = 7;
  row_hit.roster_code = "NV";
  row_hit.jersey = "12";
  row_hit.full_name = "Nina Varga";
  row_hit.team = std::nullopt;
  // Must be written as 0.95. Widened to a double as it is, this float would print as
  // 0.949999988079071, and the text comparison below would fail.
  row_hit.confidence = 0.95f;
  row_hit.state = "confirmed";
  MemoHit team_hit;
  team_hit.hit_key = "team:eagles";
  team_hit.kind = MentionKind::kTeam;
  team_hit.text = "eagles";
  team_hit.span_start = 11;
  team_hit.span_end = 17;
  team_hit.team = "Eagles";
  team_hit.confidence = 0.8f;
  team_hit.state = "pending";

  json view = {{"memo_path", "/m.wav"}};
  write_memo_hits(view, {row_hit, team_hit});
  EXPECT_EQ(view.dump(),
            R"({"memo_path":"/m.wav","hits":[{"hit_key":"row:7:NV","kind":"jersey_name",)"
            R"("text":"nina varga","span":[0,10],"roster_id":7,"roster_code":"NV","jersey":"12",)"
            R"("full_name":"Nina Varga","team":null,"confidence":0.95,"state":"confirmed"},)"
            R"({"hit_key":"team:eagles","kind":"team","text":"eagles","span":[11,17],)"
            R"("roster_id":null,"roster_code":null,"jersey":null,"full_name":null,)"
            R"("team":"Eagles","confidence":0.8,"state":"pending"}]})");

  // With nothing to write the key is still present, as an empty array.
  json empty = json::object();
  write_memo_hits(empty, {});
  EXPECT_EQ(empty.dump(), R"({"hits":[]})");
}

// Works on the text of the path alone. A file directly under the root gives "/", a bare file name
// or an empty path gives an empty string. A byte that is not valid UTF-8 comes out as U+FFFD, so
// the folder is always valid text.
TEST(MemoFolder, TheParentAsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"/shoot/day1/IMG_0001.WAV", "/shoot/day1"}, {"/memo.wav", "/"}, {"memo.wav", ""}, {"", ""},
      {"/shoot/\xFF/a.wav", "/shoot/\uFFFD"},
  };
  for (const auto& [path, folder] : cases)
    EXPECT_EQ(memo_folder(path), folder) << path;
}

// Roster 1 is current at version 11 (rows V11) over an older version 12 (rows
// OLD); its current rows are NV and OH. Roster 2 sits on a folder that does
// not cascade.
constexpr const char* kSeed = R"(
INSERT INTO rosters (id, name) VALUES (1, 'One'), (2, 'Two');
INSERT INTO roster_versions (id, roster_id, origin) VALUES (11, 1, 'feed'), (12, 1, 'edit');
UPDATE rosters SET current_version_id = 11 WHERE id = 1;
INSERT INTO roster_rows (roster_id, shortcode, full_name, sort_index) VALUES
  (1, 'OH', 'Omar Hale', 2), (1, 'NV', 'Nina Varga', 1), (2, 'X', 'Xia', 0);
INSERT INTO roster_version_rows (version_id, shortcode, full_name) VALUES
  (11, 'V11', 'Vee Eleven'), (12, 'OLD', 'Old Row');
INSERT INTO folder_roster_bindings (folder_path, roster_id, cascade, version_id, home_team) VALUES
  ('/a', 1, 1, NULL, 'Eagles'),
  ('/pin/current', 1, 1, 11, NULL),
  ('/pin/old', 1, 1, 12, 'Hawks'),
  ('/still', 2, 0, NULL, 'Owls');
)";

// Flattens the context into one line for the table below. Rows print as roster id and shortcode in
// the order returned, so sorting is checked too: OH is inserted first, but NV has the lower
// sort_index and must lead.
std::string describe(const MemoRosterContext& c) {
  std::string rows;
  for (const db::RosterRow& r : c.rows)
    rows += fmt::format("{}{}:{}", rows.empty() ? "" : ",", r.roster_id, r.shortcode);
  return fmt::format("bound={} roster={} version={} used={} rows=[{}] home={}", c.bound,
                     c.roster_id, c.version_id ? std::to_string(*c.version_id) : "none",
                     c.version_used, rows, c.home_team.value_or("none"));
}

// A folder takes the binding of a parent only if that binding cascades: "/a/b/c" uses the one on
// "/a", while "/still/below" gets none. A pinned version is always reported, but its stored rows
// are used only when it is not the current one. So "/pin/current" shows version 11 with the live
// rows NV and OH, and "/pin/old" shows version 12 with OLD.
TEST(MemoRosterContext, TheRosterInForce) {
  struct Case {
    const char* broken; // SQL run after the seed to make one lookup fail
    const char* folder;
    const char* context;
  } cases[] = {
      {"", "/elsewhere", "bound=false roster=0 version=none used=false rows=[] home=none"},
      {"", "/still/below", "bound=false roster=0 version=none used=false rows=[] home=none"},
      {"", "/a/b/c", "bound=true roster=1 version=none used=false rows=[1:NV,1:OH] home=Eagles"},
      {"", "/pin/current", "bound=true roster=1 version=11 used=false rows=[1:NV,1:OH] home=none"},
      {"", "/pin/old", "bound=true roster=1 version=12 used=true rows=[1:OLD] home=Hawks"},
      // The roster cannot be read: the pinned version's rows, even for the current one.
      {"ALTER TABLE rosters RENAME TO rosters_gone;", "/pin/current",
       "bound=true roster=1 version=11 used=true rows=[1:V11] home=none"},
      {"ALTER TABLE rosters RENAME TO rosters_gone;", "/a",
       "bound=true roster=1 version=none used=false rows=[1:NV,1:OH] home=Eagles"},
      // The rows cannot be read: bound, with its home team and no rows.
      {"ALTER TABLE roster_rows RENAME TO roster_rows_gone;", "/a",
       "bound=true roster=1 version=none used=false rows=[] home=Eagles"},
      // The binding cannot be read: no binding.
      {"ALTER TABLE folder_roster_bindings RENAME TO bindings_gone;", "/a",
       "bound=false roster=0 version=none used=false rows=[] home=none"},
  };
  for (const Case& c : cases) {
    // Each case gets a new database, because the renamed tables would otherwise break the cases
    // after it. The directory is declared before the pool, so the pool is destroyed first.
    lumora::testing::TempDir dir;
    std::unique_ptr<db::DbPool> pool = db::DbPool::open(dir / "lumora-local.db");
    {
      // The writer is held only within this block and is given up before memo_roster_context turns
      // to the same pool.
      auto w = pool->writer();
      w->exec_script(kSeed);
      // Runs after the seed, since the seed needs the tables under their usual names. An empty
      // string changes nothing.
      w->exec_script(c.broken);
    }
    EXPECT_EQ(describe(memo_roster_context(*pool, c.folder)), c.context)
        << c.folder << " " << c.broken;
  }
}

} // namespace
} // namespace lumora::speech
