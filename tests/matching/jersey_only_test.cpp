/*
 * Checks how jersey numbers read off a photo turn into proposed subjects when no face match has
 * claimed that photo. Wearer rows are first indexed by trimmed number; the picker then filters the
 * reads by position and size, looks up the rest in that index, leaves out rejected subjects and
 * returns suggestions together with explanation texts. The picker and index tests run on
 * hand-built rows and need no database. The last test runs the queries that supply wearers and
 * numbers per scope against a test database.
 */
#include "processing/detect/jersey_only.hpp"

#include "matching_db.hpp"

namespace lumora::matching_test {
namespace {

using processing::FaceBox;
using processing::JerseyRead;
using processing::JerseyWearer;

// A read of confidence 1 centred at (cx, cy) with the given width and height.
JerseyRead read(const char* text, double cx, double cy, double w, double h, double conf = 1.0) {
  // Turns the centre into the top-left corner that a read stores: a centre of (0.9, 0.1) with size
  // 0.12 × 0.1 gives x 0.84 and y 0.05. The values are fractions of the frame, so w × h is the
  // share of the frame the number covers.
  return {text, conf, cx - w / 2, cy - h / 2, w, h};
}

// The sub-team has no default, so each row has to say whether there is one, while the team falls
// back to 100. Subjects 21 and 22 therefore share team 100 and differ by sub-team alone.
JerseyWearer wearer(std::int64_t subject, const char* number, std::optional<std::int64_t> sub,
                    std::optional<std::int64_t> cat = 100) {
  return {subject, number, sub, cat};
}

// The number is the text as it was read, spaces included: the read " 7" is looked up as "7" but
// reported as " 7". The candidates are one id for a direct proposal, or two or three in ascending
// order for a pick-one offer.
struct Expected {
  std::string number;
  std::vector<std::int64_t> candidates;
};

// The cases share one set of wearers, so a new row for a number already in use changes the cases
// that read it. A second wearer of 7, for example, would break those that expect "#7 → subject 1".
TEST(JerseyOnly, WhichReadsCountAndWhoIsProposed) {
  // Numbers 7 to 10 are worn on sub-team 10 by one, two, three and four
  // subjects; 11 across two sub-teams; 12 on one team without sub-teams; 14 by
  // a subject without any team and one of team 200.
  const std::vector<JerseyWearer> rows = {
      wearer(1, "7", 10), //
      wearer(2, "8", 10),
      wearer(3, "8", 10), //
      wearer(4, "9", 10),
      wearer(6, "9", 10),
      wearer(5, "9", 10), //
      wearer(11, "10", 10),
      wearer(12, "10", 10),
      wearer(13, "10", 10),
      wearer(14, "10", 10),
      wearer(21, "11", 10),
      wearer(22, "11", 20), //
      wearer(31, "12", std::nullopt, 100),
      wearer(32, "12", std::nullopt, 100), //
      wearer(41, "14", std::nullopt, std::nullopt),
      wearer(42, "14", std::nullopt, 200),
  };
  // The rows for 9 go in as 4, 6, 5 while the offer has to list 4, 5, 6, so the ascending order
  // can't come from the input.
  const processing::WearerIndex index = processing::index_jersey_wearers(rows);
  // The corner cases are computed from this box: its body area starts at x 0.25 − 0.75 × 0.125 =
  // 0.15625 and y 0.25 + 0.125 = 0.375. The reads at y 1.0 and 1.01 put its lower end about 6 face
  // heights below the top of the face. Changing the box means reworking those coordinates.
  const FaceBox small_face{0.25, 0.25, 0.125, 0.125}; // area 0.0156: every face is a player
  // Dropped for two reasons together: its centre at y 0.1 is above the body area, and it covers
  // less than 1% of the frame.
  const JerseyRead far_small = read("7", 0.9, 0.1, 0.05, 0.1); // area 0.005, off the body
  // Same centre as the read above, but its size passes the 1% limit, which is enough to keep it
  // off the body.
  const JerseyRead far_large = read("7", 0.9, 0.1, 0.12, 0.1); // area 0.012
  // Smaller than the dropped read and still kept, because its centre (0.3, 0.5) lies in the body
  // area, where the 1% limit doesn't apply.
  const JerseyRead on_body = read("7", 0.3, 0.5, 0.05, 0.05);  // area 0.0025
  struct Case {
    const char* name;
    // Without faces a read weighs confidence × area, times 0.3 outside the central square, and has
    // to weigh twice as much as its rival. 0.010 against 0.004 passes, 0.010 against 0.006
    // doesn't. At x 0.9 a weight of 0.010 falls to 0.003, so 0.007 in the centre wins. A rival of
    // area 0.0014 is too small to compete, so 0.002 wins although it isn't twice as heavy.
    std::vector<JerseyRead> reads;
    // An empty list switches from the body rule to the main-number rule. Beside a face of area
    // 0.2, one of 0.05 is no player, so the read below it is dropped. With areas 0.06 and 0.01 no
    // face is above 0.08, both count, and the read below the smaller one is kept.
    std::vector<FaceBox> faces;
    // True means no proposal, even with reads that would pass the filter. The text then counts all
    // 3 reads, including the one that would be dropped as too small.
    bool owned = false;
    // Rejected subjects are taken out before the choice between a proposal and an offer: with 2
    // rejected, number 8 becomes a direct proposal of 3. If nobody is left, the text depends on
    // whether the number had one wearer or several.
    std::set<std::int64_t> rejected = {};
    // True groups wearers by sub-team, or by team where there is no sub-team, and offers two or
    // three from a single group. False refuses a shared number such as 8, although both its
    // wearers are in sub-team 10.
    bool job_scope = true;
    // Follows the order of the reads. The reads 8, 9, 8 with subject 3 rejected give subject 2,
    // then the offer for 9; the second 8 adds nothing because 2 is already proposed.
    std::vector<Expected> suggestions;
    // Compared as a whole and in order: the note on dropped reads comes before the notes on single
    // numbers. A read that merely repeats an earlier result adds no text.
    std::vector<std::string> explanations;
  } cases[] = {
      {"a face match owns the photo",
       {far_large, on_body, far_small},
       {small_face},
       true,
       {},
       true,
       {},
       {"3 number(s) read, a face match owns the photo"}},
      {"no reads", {}, {small_face}, false, {}, true, {}, {}},
      {"a large read far from every face is kept",
       {far_large},
       {small_face},
       false,
       {},
       true,
       {{"7", {1}}},
       {"#7 → subject 1"}},
      {"a small one there is dropped",
       {far_small},
       {small_face},
       false,
       {},
       true,
       {},
       {"1 of 1 number(s) off every player's body and under 1% of the frame"}},
      {"a small read on a player's body is kept",
       {on_body, far_small},
       {small_face},
       false,
       {},
       true,
       {{"7", {1}}},
       {"1 of 2 number(s) off every player's body and under 1% of the frame", "#7 → subject 1"}},
      {"the centre exactly on the body's corner counts",
       // Left edge x − 0.75 w = 0.15625, top edge y + h = 0.375: exact in binary.
       {read("7", 0.15625, 0.375, 0.0625, 0.0625)},
       {small_face},
       false,
       {},
       true,
       {{"7", {1}}},
       {"#7 → subject 1"}},
      {"just past the corner it does not",
       {read("7", 0.15, 0.375, 0.0625, 0.0625)},
       {small_face},
       false,
       {},
       true,
       {},
       {"1 of 1 number(s) off every player's body and under 1% of the frame"}},
      {"the body ends body_depth face heights below the face's top",
       {read("7", 0.3, 1.0, 0.0625, 0.0625), read("8", 0.3, 1.01, 0.0625, 0.0625)},
       {small_face},
       false,
       {},
       true,
       {{"7", {1}}},
       {"1 of 2 number(s) off every player's body and under 1% of the frame", "#7 → subject 1"}},
      {"next to a large face, a small face is no player",
       {read("7", 0.65, 0.35, 0.05, 0.05)},
       {{0.0, 0.0, 0.4, 0.5}, {0.6, 0.0, 0.2, 0.25}},
       false,
       {},
       true,
       {},
       {"1 of 1 number(s) off every player's body and under 1% of the frame"}},
      {"when no face is above 0.08 every face is a player",
       {read("7", 0.65, 0.25, 0.05, 0.05)},
       {{0.0, 0.0, 0.2, 0.3}, {0.6, 0.0, 0.1, 0.1}},
       false,
       {},
       true,
       {{"7", {1}}},
       {"#7 → subject 1"}},
      {"no face: a read twice as prominent as the next is the main number",
       {read("8", 0.5, 0.5, 0.1, 0.1, 0.4), read("7", 0.5, 0.5, 0.1, 0.1, 1.0)},
       {},
       false,
       {},
       true,
       {{"7", {1}}},
       {"#7 → subject 1"}},
      {"no face: 0.010 against 0.006 is no main number",
       {read("7", 0.5, 0.5, 0.1, 0.1, 1.0), read("8", 0.5, 0.5, 0.1, 0.1, 0.6)},
       {},
       false,
       {},
       true,
       {},
       {"no face; none of 2 number(s) is clearly the main one"}},
      {"no face: a second read that is not large does not compete",
       {read("7", 0.5, 0.5, 0.1, 0.1, 0.2), read("8", 0.5, 0.5, 0.04, 0.035, 1.0)},
       {},
       false,
       {},
       true,
       {{"7", {1}}},
       {"#7 → subject 1"}},
      {"no face: outside the central square a read weighs 0.3",
       {read("8", 0.9, 0.5, 0.1, 0.1, 1.0), read("7", 0.5, 0.5, 0.1, 0.1, 0.7)},
       {},
       false,
       {},
       true,
       {{"7", {1}}},
       {"#7 → subject 1"}},
      {"no face: one read of area 0.001 is not the main number",
       {read("7", 0.5, 0.5, 0.1, 0.01)},
       {},
       false,
       {},
       true,
       {},
       {"no face; none of 1 number(s) is clearly the main one"}},
      {"nobody wears it",
       {read("99", 0.9, 0.1, 0.12, 0.1)},
       {small_face},
       false,
       {},
       true,
       {},
       {"#99: no wearer in scope"}},
      {"three wearers of one sub-team: pick one, ascending",
       {read("9", 0.9, 0.1, 0.12, 0.1)},
       {small_face},
       false,
       {},
       true,
       {{"9", {4, 5, 6}}},
       {"#9 → pick one of [4, 5, 6]"}},
      {"four wearers: no suggestion",
       {read("10", 0.9, 0.1, 0.12, 0.1)},
       {small_face},
       false,
       {},
       true,
       {},
       {"#10: 4 wearers on one team (pick-one stops at 3)"}},
      {"wearers on two teams",
       {read("11", 0.9, 0.1, 0.12, 0.1)},
       {small_face},
       false,
       {},
       true,
       {},
       {"#11: 2 wearers across 2 teams"}},
      {"without sub-teams the team decides",
       {read("12", 0.9, 0.1, 0.12, 0.1)},
       {small_face},
       false,
       {},
       true,
       {{"12", {31, 32}}},
       {"#12 → pick one of [31, 32]"}},
      {"no team is a team of its own",
       {read("14", 0.9, 0.1, 0.12, 0.1)},
       {small_face},
       false,
       {},
       true,
       {},
       {"#14: 2 wearers across 2 teams"}},
      {"global scope never offers a shared number",
       {read("8", 0.9, 0.1, 0.12, 0.1)},
       {small_face},
       false,
       {},
       false,
       {},
       {"#8: 2 wearers in the whole library, the number isn't unique"}},
      {"global scope still proposes a lone wearer",
       {far_large},
       {small_face},
       false,
       {},
       false,
       {{"7", {1}}},
       {"#7 → subject 1"}},
      {"the only wearer was rejected",
       {far_large},
       {small_face},
       false,
       {1},
       true,
       {},
       {"#7: the only wearer was rejected on this photo"}},
      {"one of two wearers rejected: the other is proposed",
       {read("8", 0.9, 0.1, 0.12, 0.1)},
       {small_face},
       false,
       {2},
       true,
       {{"8", {3}}},
       {"#8 → subject 3"}},
      {"every wearer rejected",
       {read("8", 0.9, 0.1, 0.12, 0.1)},
       {small_face},
       false,
       {2, 3},
       true,
       {},
       {"#8: each wearer was rejected on this photo"}},
      {"a read with a leading space finds the trimmed number",
       {read(" 7", 0.9, 0.1, 0.12, 0.1)},
       {small_face},
       false,
       {},
       true,
       {{" 7", {1}}},
       {"# 7 → subject 1"}},
      {"a subject reachable twice is proposed once",
       {read("7", 0.9, 0.1, 0.12, 0.1), read("7 ", 0.9, 0.3, 0.12, 0.1)},
       {small_face},
       false,
       {},
       true,
       {{"7", {1}}},
       {"#7 → subject 1"}},
      {"an offer leaves out subjects already proposed",
       {read("8", 0.9, 0.1, 0.12, 0.1), read("9", 0.9, 0.3, 0.12, 0.1),
        read("8", 0.9, 0.5, 0.12, 0.1)},
       {small_face},
       false,
       {3},
       true,
       {{"8", {2}}, {"9", {4, 5, 6}}},
       {"#8 → subject 2", "#9 → pick one of [4, 5, 6]"}},
      {"a number read twice is offered once",
       {read("9", 0.9, 0.1, 0.12, 0.1), read("9", 0.9, 0.3, 0.12, 0.1)},
       {small_face},
       false,
       {},
       true,
       {{"9", {4, 5, 6}}},
       {"#9 → pick one of [4, 5, 6]"}},
  };
  for (const Case& c : cases) {
    // The case with reads at y 1.0 and 1.01 is worked out for this depth; a different depth value
    // would move that border.
    auto got = processing::pick_jersey_only_subject(c.reads, c.faces, c.owned, index, c.rejected,
                                                    processing::kBodyDepthScrfd, c.job_scope);
    EXPECT_EQ(got.explanations, c.explanations) << c.name;
    // Has to stop on a mismatch, since the loop below indexes both lists up to the expected size.
    // It leaves the whole test, so the cases after a failing one don't run.
    ASSERT_EQ(got.suggestions.size(), c.suggestions.size()) << c.name;
    for (std::size_t i = 0; i < c.suggestions.size(); ++i) {
      EXPECT_EQ(got.suggestions[i].number, c.suggestions[i].number) << c.name;
      EXPECT_EQ(got.suggestions[i].candidates, c.suggestions[i].candidates) << c.name;
    }
  }
  const std::vector<JerseyRead> one = {far_large};
  const std::vector<FaceBox> faces = {small_face};
  // With no wearers at all the picker stays silent, unlike the case of number 99, where a filled
  // index without that number gives "no wearer in scope".
  EXPECT_TRUE(processing::pick_jersey_only_subject(one, faces, false, {}, {},
                                                   processing::kBodyDepthScrfd, true)
                  .explanations.empty())
      << "an empty index";
}

// Whoever receives a suggestion gets the confidence and box of the read behind it, so these must
// come through unchanged.
TEST(JerseyOnly, ASuggestionCarriesItsRead) {
  const std::vector<JerseyWearer> rows = {wearer(1, "7", 10)};
  // Each number is an exact binary fraction, which allows the plain equality checks below. With no
  // face the read must also pass as the main number, which it does at 0.125 × 0.25 = 0.031 of the
  // frame.
  const std::vector<JerseyRead> reads = {{"7", 0.875, 0.5, 0.25, 0.125, 0.25}};
  auto got =
      processing::pick_jersey_only_subject(reads, {}, false, processing::index_jersey_wearers(rows),
                                           {}, processing::kBodyDepthOwnDetector, true);
  ASSERT_EQ(got.suggestions.size(), 1u);
  const auto& s = got.suggestions.front();
  EXPECT_EQ(s.confidence, 0.875);
  EXPECT_EQ(s.x, 0.5);
  EXPECT_EQ(s.y, 0.25);
  EXPECT_EQ(s.w, 0.125);
  EXPECT_EQ(s.h, 0.25);
}

TEST(JerseyOnly, IndexTrimsSkipsEmptyNumbersAndKeepsASubjectsFirstRow) {
  // Subject 1 has two rows and the first one wins, so its "8" must not create a second key. The
  // number of subject 2 is empty once trimmed and is skipped.
  const std::vector<JerseyWearer> rows = {wearer(1, " 7\t", 10), wearer(2, "  ", 10),
                                          wearer(1, "8", 10), wearer(3, "7", 20)};
  auto index = processing::index_jersey_wearers(rows);
  // Guards the lookup below, which would throw if "7" were missing.
  ASSERT_EQ(index.size(), 1u);
  const auto& sevens = index.at("7");
  ASSERT_EQ(sevens.size(), 2u);
  EXPECT_EQ(sevens[0].subject_id, 1);
  // The stored row is trimmed too, not just the key it is filed under.
  EXPECT_EQ(sevens[0].jersey_number, "7");
  EXPECT_EQ(sevens[1].subject_id, 3);
}

using JerseyLookups = MatchingDb;

// The two queries differ on purpose-built rows: the wearer list omits staff and blank numbers,
// while the number list returns both with their spaces untouched.
TEST_F(JerseyLookups, WearersLeaveStaffOutAndNumbersKeepThemAsStored) {
  const std::int64_t j = job("J1");
  const std::int64_t player = subject("P", "7");
  const std::int64_t coach = subject("C", " 8 ", true);
  // Has a number but is not assigned to the job, so this subject tells global scope from job
  // scope.
  const std::int64_t other = subject("O", "9");
  // Ids of subjects without a number or with an empty one aren't kept, because they must not show
  // up in either global result.
  subject("N");
  subject("E", "");
  const std::int64_t blank = subject("B", "  ");
  assign(j, player);
  assign(j, coach);
  assign(j, blank);
  auto w = pool->writer();
  auto ids = [](const std::vector<JerseyWearer>& rows) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& r : rows)
      out.emplace_back(r.subject_id, r.jersey_number);
    // Sorted by id so that the comparison doesn't depend on the row order of the query.
    std::sort(out.begin(), out.end());
    return out;
  };
  using Pairs = std::vector<std::pair<std::int64_t, std::string>>;
  EXPECT_EQ(ids(processing::jersey_wearers(w.conn(), "global", j)),
            (Pairs{{player, "7"}, {other, "9"}}));
  EXPECT_EQ(ids(processing::jersey_wearers(w.conn(), "job", j)), (Pairs{{player, "7"}}));
  // The scope text is case-sensitive, and a value other than the exact "global" gives the narrower
  // job result here.
  EXPECT_EQ(ids(processing::jersey_wearers(w.conn(), "Global", j)), (Pairs{{player, "7"}}));
  EXPECT_EQ(
      processing::jersey_numbers_in_scope(w.conn(), "global", j),
      (processing::JerseyNumbers{{player, "7"}, {coach, " 8 "}, {other, "9"}, {blank, "  "}}));
  EXPECT_EQ(processing::jersey_numbers_in_scope(w.conn(), "job", j),
            (processing::JerseyNumbers{{player, "7"}, {coach, " 8 "}, {blank, "  "}}));
}

} // namespace
} // namespace lumora::matching_test
