/*
 * Checks how a face is matched to a subject, first in its steps and then as a whole. Scoring keeps
 * the best cosine per subject, the jersey and team colour boosts raise some of those scores, and
 * decide_face_match turns the top one into a label and a cascade name, with a guardrail that holds
 * approvals the headshots do not confirm. References are built at exact fractions such as 7/20, so
 * that scores can be compared for equality right at the thresholds.
 */
#include "processing/detect/decision.hpp"

#include <cmath>
#include <limits>

#include "log_capture.hpp"
#include "matching_db.hpp"

namespace lumora::matching_test {
namespace {

using processing::MatchContext;
using processing::MatchDecision;
using processing::ReferenceEmbedding;
using processing::ShadowPick;
using processing::SubjectScore;

// A reference of a subject at cosine p/q with the face (the first axis).
struct Ref {
  std::int64_t subject;
  std::int64_t id;
  int p, q;
  std::size_t dims = face::kEmbeddingDims;
};

std::vector<ReferenceEmbedding> refs(const std::vector<Ref>& list) {
  std::vector<ReferenceEmbedding> out;
  for (const Ref& r : list)
    out.push_back({r.id, r.subject, at_cosine(r.p, r.q, r.dims)});
  return out;
}

// Divides as floats; with integers 3 / 10 would be 0.
float frac(int p, int q) { return static_cast<float>(p) / static_cast<float>(q); }

TEST(ScoreSubjects, BestCosinePerSubjectHighestFirst) {
  struct Case {
    const char* name;
    std::vector<Ref> references;
    // Each expected entry gives the subject, the id of the reference that supplied the score, and
    // the score.
    std::vector<SubjectScore> expected;
  } cases[] = {
      {"no references", {}, {}},
      {"highest first",
       {{1, 10, 1, 4}, {2, 20, 1, 2}, {3, 30, 2, 5}},
       {{2, 20, 0.5f}, {3, 30, 0.4f}, {1, 10, 0.25f}}},
      {"an equal later reference does not replace the kept one",
       {{1, 10, 1, 2}, {1, 11, 1, 2}},
       {{1, 10, 0.5f}}},
      {"a greater later reference does",
       {{1, 10, 1, 4}, {1, 11, 1, 2}, {1, 12, 2, 5}},
       {{1, 11, 0.5f}}},
      {"a first reference at cosine 0 still sets the subject", {{1, 10, 0, 1}}, {{1, 10, 0.0f}}},
      {"a 128-value reference scores 0 and its subject stays a candidate",
       {{1, 10, 1, 2}, {2, 20, 1, 2, 128}, {3, 30, 1, 4}},
       {{1, 10, 0.5f}, {3, 30, 0.25f}, {2, 20, 0.0f}}},
  };
  const std::vector<float> face = axis();
  for (const Case& c : cases) {
    auto list = refs(c.references);
    auto got = processing::score_subjects(face, list);
    // Stops at a wrong size, since the loop below indexes both lists by the same position.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].subject_id, c.expected[i].subject_id) << c.name << " #" << i;
      EXPECT_EQ(got[i].embedding_id, c.expected[i].embedding_id) << c.name << " #" << i;
      EXPECT_EQ(got[i].score, c.expected[i].score) << c.name << " #" << i;
    }
  }
}

TEST(ScoreSubjects, AScoreThatIsNotANumberRanksLast) {
  std::vector<ReferenceEmbedding> list = refs({{1, 10, 1, 4}, {3, 30, 1, 2}});
  // Here the id comes first: this is embedding 20 of subject 2. It is put between the two others
  // so that its last place in the result comes from ranking and not from the order of the input.
  list.insert(list.begin() + 1, {20, 2, axis()});
  // The face is 0 on this axis, but 0 times NaN is still NaN, so the whole score becomes NaN. NaN
  // compares false with everything, so a plain greater-than cannot order it.
  list[1].vector[3] = std::numeric_limits<float>::quiet_NaN();
  auto got = processing::score_subjects(axis(), list);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].subject_id, 3);
  EXPECT_EQ(got[1].subject_id, 1);
  EXPECT_EQ(got[2].subject_id, 2);
  EXPECT_TRUE(std::isnan(got[2].score));
}

TEST(SubjectPrototypes, NormalisedMeanNamedByTheClosestReference) {
  // Subject 1's references of length two normalise to (1, 0), (0, 1) and (r, r). Their mean points
  // along the diagonal, which gives (r, r) again once normalised. Averaging the raw vectors would
  // give the direction of (5, 4) instead.
  const float r = 1.0f / std::sqrt(2.0f);
  std::vector<ReferenceEmbedding> list = {
      {10, 1, {2, 0}},                     // scaled: each reference counts once whatever its length
      {11, 1, {0, 1}},    {12, 1, {3, 3}}, // closest to the mean direction
      {13, 1, {1, 0, 0}},                  // another length: left out
      {20, 2, {0, 5}},
  };
  auto protos = processing::build_subject_prototypes(list);
  ASSERT_EQ(protos.size(), 2u);
  // Goes by subject and not by position, so the test does not depend on the order of the
  // prototypes.
  for (const ReferenceEmbedding& p : protos) {
    if (p.subject_id == 1) {
      EXPECT_EQ(p.embedding_id, 12);
      ASSERT_EQ(p.vector.size(), 2u);
      EXPECT_NEAR(p.vector[0], r, 1e-6);
      EXPECT_NEAR(p.vector[1], r, 1e-6);
    } else {
      EXPECT_EQ(p.subject_id, 2);
      EXPECT_EQ(p.embedding_id, 20);
      EXPECT_EQ(p.vector, (std::vector<float>{0, 1}));
    }
  }
  EXPECT_TRUE(processing::build_subject_prototypes({}).empty());
}

TEST(JerseyBoost, LiftsWearersToJustBelowAuto) {
  // The highest score a boost may reach here, 0.001 below the auto threshold of 0.35. It is
  // written as the same subtraction because the scores are compared exactly. With it 0.30 + 0.15 =
  // 0.45 is cut to 0.349, while 0.10 + 0.15 = 0.25 stays as it is.
  const float cap = 0.35f - 0.001f;
  // Team 100 with one kit colour, pure red, seen in 40 samples. The shirt 0xF00000 is close to it
  // and 0x0000FF is far away.
  const face::KitClusterMap red_team = {{100, {{0xFF0000, 40}}}};
  struct Case {
    const char* name;
    std::vector<SubjectScore> candidates;
    std::optional<std::string_view> read;
    std::optional<std::uint32_t> shirt;
    face::KitClusterMap kits;
    std::vector<SubjectScore> expected;
  } cases[] = {
      {"0.30 becomes 0.349, never 0.45", {{1, 10, 0.30f}}, "7", {}, {}, {{1, 10, cap}}},
      {"a small gap is closed by the full boost",
       {{1, 10, 0.10f}},
       "7",
       {},
       {},
       {{1, 10, 0.10f + 0.15f}}},
      {"a best score at auto changes nothing, whoever wears the number",
       {{2, 20, 0.35f}, {1, 10, 0.30f}},
       "7",
       {},
       {},
       {{2, 20, 0.35f}, {1, 10, 0.30f}}},
      {"the boosted wearer moves to the top",
       {{2, 20, 0.30f}, {1, 10, 0.28f}},
       "7",
       {},
       {},
       {{1, 10, cap}, {2, 20, 0.30f}}},
      {"two wearers are both boosted",
       {{1, 10, 0.30f}, {3, 30, 0.20f}, {2, 20, 0.25f}},
       "7",
       {},
       {},
       {{1, 10, cap}, {3, 30, cap}, {2, 20, 0.25f}}},
      {"the number is compared byte for byte", {{1, 10, 0.30f}}, " 7", {}, {}, {{1, 10, 0.30f}}},
      {"no read", {{1, 10, 0.30f}}, std::nullopt, {}, {}, {{1, 10, 0.30f}}},
      {"an empty read", {{1, 10, 0.30f}}, "", {}, {}, {{1, 10, 0.30f}}},
      {"a shirt of the wearer's kit keeps the boost",
       {{1, 10, 0.30f}},
       "7",
       0xF00000,
       red_team,
       {{1, 10, cap}}},
      {"a shirt of another kit withholds it",
       {{1, 10, 0.30f}},
       "7",
       0x0000FF,
       red_team,
       {{1, 10, 0.30f}}},
      {"no kit known for the wearer's team: the boost applies",
       {{1, 10, 0.30f}},
       "7",
       0x0000FF,
       {{200, {{0xFF0000, 40}}}},
       {{1, 10, cap}}},
      {"a team with an empty kit list: the boost applies",
       {{1, 10, 0.30f}},
       "7",
       0x0000FF,
       {{100, {}}},
       {{1, 10, cap}}},
  };
  // Subjects 1 and 3 wear the same number, so a read of "7" boosts both; subject 2 is the one left
  // alone.
  const processing::JerseyNumbers numbers = {{1, "7"}, {2, "8"}, {3, "7"}};
  const processing::SubjectCategories categories = {{1, 100}, {2, 100}, {3, 100}};
  for (Case& c : cases) {
    // Works on the candidates in place, scores and order alike, which is why the loop takes its
    // case by non-const reference.
    processing::apply_jersey_boost(0.35f, c.candidates, c.read, c.shirt, numbers, categories,
                                   c.kits);
    ASSERT_EQ(c.candidates.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(c.candidates[i].subject_id, c.expected[i].subject_id) << c.name << " #" << i;
      EXPECT_EQ(c.candidates[i].score, c.expected[i].score) << c.name << " #" << i;
    }
  }
  std::vector<SubjectScore> list = {{1, 10, 0.30f}};
  // Without roster numbers nobody can be known to wear the 7, so the read has no effect.
  processing::apply_jersey_boost(0.35f, list, "7", {}, {}, categories, {});
  EXPECT_EQ(list[0].score, 0.30f) << "no roster numbers";
}

// The gain is 0.04 * (1 - distance / 200), where few samples add to the distance. On the exact
// colour, ten samples count as a distance of 50 and give 0.04 * 0.75 = 0.03, so 0.20 becomes 0.23.
// No samples count as 100 and give 0.02. Unlike the jersey boost this one may pass the auto
// threshold: 0.33 becomes 0.37.
TEST(TeamColorBoost, AddsUpToFourHundredthsByKitDistance) {
  const processing::SubjectCategories categories = {{1, 100}, {2, 200}};
  struct Case {
    const char* name;
    std::vector<SubjectScore> candidates;
    std::optional<std::uint32_t> shirt;
    face::KitClusterMap kits;
    std::vector<SubjectScore> expected;
  } cases[] = {
      {"on the kit colour",
       {{1, 10, 0.20f}},
       0x112233,
       {{100, {{0x112233, 20}}}},
       {{1, 10, 0.20f + 0.04f}}},
      {"ten samples add 50 to the distance",
       {{1, 10, 0.20f}},
       0x112233,
       {{100, {{0x112233, 10}}}},
       {{1, 10, 0.20f + 0.04f * (1.0f - 50.0f / 200.0f)}}},
      {"no sample at all adds 100",
       {{1, 10, 0.20f}},
       0x112233,
       {{100, {{0x112233, 0}}}},
       {{1, 10, 0.20f + 0.04f * (1.0f - 100.0f / 200.0f)}}},
      {"the nearest cluster counts",
       {{1, 10, 0.20f}},
       0x112233,
       {{100, {{0xFFFFFF, 50}, {0x112233, 50}}}},
       {{1, 10, 0.20f + 0.04f}}},
      {"200 or more away: nothing",
       {{1, 10, 0.20f}},
       0xFF0000,
       {{100, {{0x0000FF, 50}}}},
       {{1, 10, 0.20f}}},
      {"no cap: it can lift a face over auto",
       {{1, 10, 0.33f}},
       0x112233,
       {{100, {{0x112233, 20}}}},
       {{1, 10, 0.33f + 0.04f}}},
      {"a best score at auto: nothing",
       {{2, 20, 0.35f}, {1, 10, 0.20f}},
       0x112233,
       {{100, {{0x112233, 20}}}},
       {{2, 20, 0.35f}, {1, 10, 0.20f}}},
      {"the boost re-sorts",
       {{2, 20, 0.22f}, {1, 10, 0.20f}},
       0x112233,
       {{100, {{0x112233, 20}}}},
       {{1, 10, 0.20f + 0.04f}, {2, 20, 0.22f}}},
      {"no shirt colour",
       {{1, 10, 0.20f}},
       std::nullopt,
       {{100, {{0x112233, 20}}}},
       {{1, 10, 0.20f}}},
  };
  for (Case& c : cases) {
    processing::apply_team_color_boost(c.candidates, c.shirt, categories, c.kits, 0.35f);
    ASSERT_EQ(c.candidates.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(c.candidates[i].subject_id, c.expected[i].subject_id) << c.name << " #" << i;
      // Compared with a small tolerance, since the gain is worked out through a distance and may
      // round differently from the expected expression.
      EXPECT_FLOAT_EQ(c.candidates[i].score, c.expected[i].score) << c.name << " #" << i;
    }
  }
}

// Thresholds 0.35 / 0.25 unless a case says otherwise.
TEST(DecideFaceMatch, LabelsCascadeAndRejection) {
  struct Case {
    const char* name;
    std::vector<Ref> references;
    std::optional<std::string_view> read;
    std::set<std::int64_t> rejected;
    std::optional<std::int64_t> subject;
    float score;
    const char* source;
    const char* cascade;
  } cases[] = {
      {"no references", {}, {}, {}, std::nullopt, 0.0f, "unmatched", "below_floor"},
      {"exactly auto is auto-approved",
       {{7, 70, 7, 20}},
       {},
       {},
       7,
       0.35f,
       "auto_approved",
       "adaface_direct"},
      {"exactly match goes to review", {{7, 70, 1, 4}}, {}, {}, 7, 0.25f, "auto", "borderline"},
      {"below match keeps its subject",
       {{7, 70, 1, 5}},
       {},
       {},
       7,
       0.2f,
       "unmatched",
       "below_floor"},
      {"a rejected subject below match",
       {{7, 70, 1, 5}},
       {},
       {7},
       7,
       0.2f,
       "rejected",
       "below_floor"},
      {"a rejected subject above auto",
       {{7, 70, 1, 2}},
       {},
       {7},
       7,
       0.5f,
       "rejected",
       "below_floor"},
      {"another subject's rejection changes nothing",
       {{7, 70, 1, 2}},
       {},
       {9},
       7,
       0.5f,
       "auto_approved",
       "adaface_direct"},
      {"a jersey read sends 0.30 to review at 0.349",
       {{7, 70, 3, 10}},
       "7",
       {},
       7,
       0.35f - 0.001f,
       "auto",
       "borderline"},
      {"a jersey read on a face above auto changes nothing",
       {{9, 90, 1, 2}, {7, 70, 3, 10}},
       "7",
       {},
       9,
       0.5f,
       "auto_approved",
       "adaface_direct"},
  };
  MatchContext ctx;
  ctx.auto_approve = 0.35f;
  ctx.match = 0.25f;
  // Left on for all cases; it acts only in those that have a read, and only for subject 7.
  ctx.jersey_boost = true;
  ctx.jersey_numbers = {{7, "7"}};
  const std::vector<float> face = axis();
  for (const Case& c : cases) {
    ctx.primary_references = refs(c.references);
    MatchDecision d = processing::decide_face_match(face, c.read, std::nullopt, c.rejected, ctx);
    EXPECT_EQ(d.subject_id, c.subject) << c.name;
    // The optional score is empty exactly when there is no subject, while confidence is then 0.
    EXPECT_EQ(d.score.has_value(), c.subject.has_value()) << c.name;
    EXPECT_EQ(d.score.value_or(0.0f), c.score) << c.name;
    EXPECT_EQ(d.confidence, static_cast<double>(c.score)) << c.name;
    EXPECT_EQ(d.match_source, c.source) << c.name;
    EXPECT_EQ(d.cascade, c.cascade) << c.name;
    // compare_headshots was not turned on in this context, so no picks are taken.
    EXPECT_EQ(d.headshot_pick.state, ShadowPick::State::NotComputed) << c.name;
    EXPECT_EQ(d.primary_pick.state, ShadowPick::State::NotComputed) << c.name;
  }
}

// Subject 7's alternate scores 0.50 against auto 0.45; its headshots decide.
TEST(DecideFaceMatch, GuardrailHoldsWhatHeadshotsDoNotConfirm) {
  // In the held cases the score becomes subject 7's own headshot score, but never less than match,
  // 0.25. A headshot score of 0.40 is kept, while 0.20 or no headshot gives 0.25. In the second
  // case subject 9 leads the headshots with 0.47, yet the face stays with subject 7. The last case
  // confirms, because 23/50 = 0.46 reaches auto at 0.45.
  struct Case {
    const char* name;
    std::vector<Ref> headshots;
    float score;
    const char* source;
    const char* log; // empty: none
  } cases[] = {
      {"headshots give 0.40: review at 0.40",
       {{7, 71, 2, 5}},
       0.4f,
       "auto",
       "ref-guardrail: held reference-driven auto (subject 7) in Review — headshots alone scored "
       "auto (conf 0.400)"},
      {"another subject tops the headshots: held at 7's headshot score",
       {{9, 91, 47, 100}, {7, 71, 2, 5}},
       0.4f,
       "auto",
       "headshots alone scored auto_approved (conf 0.400)"},
      {"7's headshot score below match: held at match",
       {{9, 91, 47, 100}, {7, 71, 1, 5}},
       0.25f,
       "auto",
       "(conf 0.250)"},
      {"no headshots at all: held at match",
       {},
       0.25f,
       "auto",
       "headshots alone scored unmatched (conf 0.250)"},
      {"headshots confirm: the approval stands", {{7, 71, 23, 50}}, 0.5f, "auto_approved", ""},
  };
  MatchContext ctx;
  ctx.auto_approve = 0.45f;
  ctx.match = 0.25f;
  ctx.compare_headshots = true;
  const std::vector<float> face = axis();
  for (const Case& c : cases) {
    // Made anew for each case, so that a message of an earlier case cannot satisfy or break this
    // one.
    testing::LogCapture log;
    ctx.headshot_references = refs(c.headshots);
    // The primary list holds the headshots plus the alternate, so the alternate's 0.50 is the best
    // score in every case.
    ctx.primary_references = refs(c.headshots);
    auto alternate = refs({{7, 75, 1, 2}});
    ctx.primary_references.push_back(alternate.front());
    MatchDecision d = processing::decide_face_match(face, std::nullopt, std::nullopt, {}, ctx);
    EXPECT_EQ(d.subject_id, 7) << c.name;
    EXPECT_EQ(d.score, c.score) << c.name;
    EXPECT_EQ(d.match_source, c.source) << c.name;
    // A held face looks like any other in review: its source and its cascade both change.
    EXPECT_EQ(d.cascade, std::string(c.source) == "auto" ? "borderline" : "adaface_direct")
        << c.name;
    if (*c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << "\n" << log.text();
    } else {
      EXPECT_FALSE(log.contains("ref-guardrail")) << c.name;
    }
    // The picks are taken before any boost or guardrail.
    EXPECT_EQ(d.primary_pick.state, ShadowPick::State::Found) << c.name;
    EXPECT_EQ(d.primary_pick.subject_id, 7) << c.name;
    EXPECT_EQ(d.primary_pick.score, 0.5f) << c.name;
    EXPECT_EQ(d.primary_pick.label, "auto_approved") << c.name;
    // The primary pick names no embedding, whereas a headshot pick that was found does, as checked
    // below.
    EXPECT_FALSE(d.primary_pick.embedding_id) << c.name;
    // Having no headshots is a state of its own, Empty, which differs from NotComputed, where no
    // comparison was asked for.
    if (c.headshots.empty()) {
      EXPECT_EQ(d.headshot_pick.state, ShadowPick::State::Empty) << c.name;
      EXPECT_EQ(d.headshot_pick.label, "unmatched") << c.name;
    } else {
      // Each list of headshots starts with its highest score, so front() is the expected pick.
      const Ref& top = c.headshots.front();
      EXPECT_EQ(d.headshot_pick.state, ShadowPick::State::Found) << c.name;
      EXPECT_EQ(d.headshot_pick.subject_id, top.subject) << c.name;
      EXPECT_EQ(d.headshot_pick.embedding_id, top.id) << c.name;
      EXPECT_EQ(d.headshot_pick.score, frac(top.p, top.q)) << c.name;
    }
  }
}

TEST(DecideFaceMatch, GuardrailScoresHeadshotsWithTheSameBoosts) {
  // 0.30 on the headshot alone is lifted to just below auto by the number,
  // so the face is held at that boosted score.
  MatchContext ctx;
  ctx.auto_approve = 0.45f;
  ctx.match = 0.25f;
  ctx.compare_headshots = true;
  ctx.jersey_boost = true;
  ctx.jersey_numbers = {{7, "7"}, {9, "9"}};
  ctx.headshot_references = refs({{7, 71, 3, 10}});
  // The alternate at 0.50 is above auto, so the approval comes from it and the guardrail has to
  // look at the headshot.
  ctx.primary_references = refs({{7, 71, 3, 10}, {7, 75, 1, 2}});
  MatchDecision d = processing::decide_face_match(axis(), "7", std::nullopt, {}, ctx);
  EXPECT_EQ(d.match_source, "auto");
  // 0.30 + 0.15 would reach auto at 0.45, so the cap applies and leaves 0.449. Without the boost
  // the face would be held at 0.30.
  EXPECT_EQ(d.score, 0.45f - 0.001f);
  // The headshot pick is the unboosted one.
  EXPECT_EQ(d.headshot_pick.score, frac(3, 10));
  // The raw 0.30 lies between match and auto, hence the review label.
  EXPECT_EQ(d.headshot_pick.label, "auto");
}

TEST(DecideFaceMatch, ColourBoostCanAutoApproveOnlyWhenAsked) {
  // Keeps the default thresholds. The two results place the default auto above 1/3 and no higher
  // than 1/3 + 0.04, about 0.373.
  MatchContext ctx;
  ctx.primary_references = refs({{7, 70, 1, 3}});
  ctx.subject_categories = {{7, 100}};
  ctx.kit_clusters = {{100, {{0x112233, 30}}}};
  // The shirt matches the kit exactly and the kits are known, but colour_boost is still off, so
  // the face stays in review at 1/3.
  MatchDecision off = processing::decide_face_match(axis(), std::nullopt, 0x112233, {}, ctx);
  EXPECT_EQ(off.match_source, "auto");
  ctx.colour_boost = true;
  MatchDecision on = processing::decide_face_match(axis(), std::nullopt, 0x112233, {}, ctx);
  EXPECT_EQ(on.match_source, "auto_approved");
  EXPECT_FLOAT_EQ(*on.score, frac(1, 3) + 0.04f);
}

} // namespace
} // namespace lumora::matching_test
