/*
 * Turns one face embedding into one labelled decision by scoring it against reference embeddings
 * and nudging the scores with side evidence. decide_face_match drives the flow: score_subjects
 * gives a sorted list with one entry per subject, the boosts raise entries and sort again, and
 * match_label bands the winner. Every later step reads only the front entry as the best candidate,
 * so the list has to be back in order after any score change. Nothing is kept between calls;
 * thresholds, references and roster data come in through MatchContext. build_subject_prototypes
 * stands apart and condenses a reference set to one vector per subject, in the same type that
 * score_subjects takes.
 */
#include "processing/detect/decision.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "face/cosine.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace {

// Anything but the two positive labels falls through, so a rejected face lands in the same band as
// an unmatched one.
std::string_view cascade_of(std::string_view label) {
  if (label == kAutoApproved) return "adaface_direct";
  if (label == kReview) return "borderline";
  return "below_floor";
}

// Expects a list already sorted best first, since it reads only the front. An empty list yields
// Empty, which stays distinct from the default NotComputed of a pick that was never made.
ShadowPick pick_of(const std::vector<SubjectScore>& list, bool with_embedding, float auto_approve,
                   float match) {
  ShadowPick p;
  if (list.empty()) {
    p.state = ShadowPick::State::Empty;
    return p;
  }
  p.state = ShadowPick::State::Found;
  p.subject_id = list.front().subject_id;
  p.score = list.front().score;
  if (with_embedding) p.embedding_id = list.front().embedding_id;
  p.label = std::string(match_label(p.score, auto_approve, match));
  return p;
}

// The nearest of the subject's team clusters, none when the team has none.
std::optional<float> nearest_kit(std::int64_t subject_id, std::uint32_t shirt,
                                 const SubjectCategories& categories,
                                 const face::KitClusterMap& kit_clusters) {
  auto cat = categories.find(subject_id);
  if (cat == categories.end()) return std::nullopt;
  auto clusters = kit_clusters.find(cat->second);
  if (clusters == kit_clusters.end() || clusters->second.empty()) return std::nullopt;
  float best = std::numeric_limits<float>::infinity();
  for (const face::KitCluster& c : clusters->second)
    best = std::min(best, face::kit_distance(shirt, c));
  return best;
}

// Euclidean length; an empty or all-zero vector gives 0, so callers that divide by it need a
// floor.
float norm(std::span<const float> v) {
  float s = 0;
  for (float x : v)
    s += x * x;
  return std::sqrt(s);
}

void boost(const MatchContext& ctx, std::vector<SubjectScore>& list,
           std::optional<std::string_view> read_number, std::optional<std::uint32_t> shirt) {
  if (ctx.jersey_boost)
    apply_jersey_boost(ctx.auto_approve, list, read_number, shirt, ctx.jersey_numbers,
                       ctx.subject_categories, ctx.kit_clusters);
  if (ctx.colour_boost)
    apply_team_color_boost(list, shirt, ctx.subject_categories, ctx.kit_clusters, ctx.auto_approve);
}

} // namespace

std::string_view match_label(float score, float auto_approve, float match) {
  if (score >= auto_approve) return kAutoApproved;
  if (score >= match) return kReview;
  return kUnmatched;
}

// Equal scores keep their incoming order, so after score_subjects a tie goes to the subject whose
// reference came first.
void sort_candidates(std::vector<SubjectScore>& candidates) {
  // A NaN would break the ordering a sort relies on; it ranks below every number.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SubjectScore& a, const SubjectScore& b) {
                     return !std::isnan(a.score) && (std::isnan(b.score) || a.score > b.score);
                   });
}

std::vector<SubjectScore> score_subjects(std::span<const float> face,
                                         std::span<const ReferenceEmbedding> references) {
  std::vector<SubjectScore> out;
  // Maps a subject to its index in out. Indices survive the vector growing, but not the final
  // sort, so the map is of no use after it.
  std::unordered_map<std::int64_t, std::size_t> slot;
  slot.reserve(references.size());
  for (const ReferenceEmbedding& ref : references) {
    const float c = face::cosine_similarity(face, ref.vector);
    auto [it, fresh] = slot.try_emplace(ref.subject_id, out.size());
    if (fresh) {
      out.push_back({ref.subject_id, ref.embedding_id, c});
    } else if (SubjectScore& kept = out[it->second]; c > kept.score) {
      kept.score = c;
      kept.embedding_id = ref.embedding_id;
    }
  }
  sort_candidates(out);
  return out;
}

std::vector<ReferenceEmbedding>
build_subject_prototypes(std::span<const ReferenceEmbedding> references) {
  std::vector<ReferenceEmbedding> out;
  if (references.empty()) return out;
  const std::size_t m = references.front().vector.size();
  std::unordered_map<std::int64_t, std::size_t> slot;
  for (const ReferenceEmbedding& ref : references) {
    // Vectors of another length cannot be summed with the rest. The second pass below repeats this
    // same test, which is what guarantees that its slot.at finds an entry.
    if (ref.vector.size() != m) continue;
    auto [it, fresh] = slot.try_emplace(ref.subject_id, out.size());
    if (fresh) out.push_back({ref.embedding_id, ref.subject_id, std::vector<float>(m, 0.0f)});
    std::vector<float>& sum = out[it->second].vector;
    // Scaling each reference to unit length first gives all of them equal weight in the mean. The
    // floor avoids dividing by zero: an all-zero vector simply adds nothing.
    const float n = std::max(norm(ref.vector), 1e-12f);
    for (std::size_t i = 0; i < m; ++i)
      sum[i] += ref.vector[i] / n;
  }
  for (ReferenceEmbedding& p : out) {
    // The sum is scaled straight to unit length without dividing by the count, as that would not
    // change its direction.
    const float n = std::max(norm(p.vector), 1e-12f);
    for (float& v : p.vector)
      v /= n;
  }
  // The closest reference of each subject names its prototype.
  std::vector<float> best(out.size(), -std::numeric_limits<float>::infinity());
  std::vector<bool> seen(out.size(), false);
  for (const ReferenceEmbedding& ref : references) {
    if (ref.vector.size() != m) continue;
    const std::size_t i = slot.at(ref.subject_id);
    const float c = face::cosine_similarity(out[i].vector, ref.vector);
    if (!seen[i] || c > best[i]) {
      seen[i] = true;
      best[i] = c;
      out[i].embedding_id = ref.embedding_id;
    }
  }
  return out;
}

void apply_jersey_boost(float auto_approve, std::vector<SubjectScore>& candidates,
                        std::optional<std::string_view> read_number,
                        std::optional<std::uint32_t> shirt_color,
                        const JerseyNumbers& jersey_numbers,
                        const SubjectCategories& subject_categories,
                        const face::KitClusterMap& kit_clusters) {
  // Numbers are compared as exact text further down, so "7" and "07" differ.
  if (!read_number || read_number->empty() || candidates.empty() || jersey_numbers.empty()) return;
  // The list is sorted, so a front below the threshold means no candidate has reached it.
  if (candidates.front().score >= auto_approve) return; // NaN counts as below
  const float cap = auto_approve - kJerseyBoostHeadroom;
  bool boosted = false;
  for (SubjectScore& c : candidates) {
    auto number = jersey_numbers.find(c.subject_id);
    if (number == jersey_numbers.end() || number->second != *read_number) continue;
    // Colour can only veto here. A subject without a team, or a team without clusters, yields no
    // distance and still gets the boost.
    if (shirt_color && !kit_clusters.empty()) {
      auto d = nearest_kit(c.subject_id, *shirt_color, subject_categories, kit_clusters);
      if (d && *d >= kKitColorGate) continue; // wearing another team's kit
    }
    // fmin: a candidate whose cosine is not a number still gets the capped score.
    c.score = std::fmin(c.score + kJerseyBoost, cap);
    boosted = true;
  }
  if (boosted && candidates.size() > 1) sort_candidates(candidates);
}

void apply_team_color_boost(std::vector<SubjectScore>& candidates,
                            std::optional<std::uint32_t> shirt_color,
                            const SubjectCategories& subject_categories,
                            const face::KitClusterMap& kit_clusters, float auto_approve) {
  if (!shirt_color || kit_clusters.empty() || candidates.empty() || subject_categories.empty())
    return;
  if (candidates.front().score >= auto_approve) return; // NaN counts as below
  bool changed = false;
  for (SubjectScore& c : candidates) {
    auto d = nearest_kit(c.subject_id, *shirt_color, subject_categories, kit_clusters);
    // Unlike the jersey boost, this one needs a known distance. The negated comparison also skips
    // a distance that is not a number.
    if (!d || !(*d < kKitColorGate)) continue;
    // Falls linearly with distance: 0.04 at 0, 0.03 at 50, nothing at 200. There is no cap, so a
    // candidate just below the auto threshold can cross it.
    c.score += kColorBoostMax * (1.0f - *d / kKitColorGate);
    changed = true;
  }
  if (changed && candidates.size() > 1) sort_candidates(candidates);
}

MatchDecision decide_face_match(std::span<const float> face,
                                std::optional<std::string_view> read_number,
                                std::optional<std::uint32_t> shirt_color,
                                const std::set<std::int64_t>& rejected, const MatchContext& ctx) {
  MatchDecision out;
  std::vector<SubjectScore> candidates = score_subjects(face, ctx.primary_references);
  std::vector<SubjectScore> headshots;
  // Both picks are taken before any boost, so they record the plain cosine results. The headshot
  // list is kept for the guardrail below.
  if (ctx.compare_headshots) {
    headshots = score_subjects(face, ctx.headshot_references);
    out.headshot_pick = pick_of(headshots, true, ctx.auto_approve, ctx.match);
    out.primary_pick = pick_of(candidates, false, ctx.auto_approve, ctx.match);
  }
  boost(ctx, candidates, read_number, shirt_color);
  // Happens only when there are no primary references; subject and score then stay unset.
  if (candidates.empty()) {
    out.match_source = kUnmatched;
    out.cascade = cascade_of(kUnmatched);
    return out;
  }
  const SubjectScore best = candidates.front();
  std::string_view label = match_label(best.score, ctx.auto_approve, ctx.match);
  float score = best.score;
  if (ctx.compare_headshots && label == kAutoApproved) {
    // The same scoring again, over the headshots alone.
    boost(ctx, headshots, read_number, shirt_color);
    // The headshots must rank the same subject first and also reach the auto threshold; either one
    // alone is not enough.
    const bool confirmed = !headshots.empty() && headshots.front().subject_id == best.subject_id &&
                           headshots.front().score >= ctx.auto_approve;
    if (!confirmed) {
      label = kReview;
      // The held face needs a score inside the Review band. With thresholds 0.25 and 0.35, a
      // headshot score of 0.30 for this subject is used as it is; 0.10, or 0.40 when someone else
      // ranks first, leaves 0.25.
      score = ctx.match;
      for (const SubjectScore& h : headshots) {
        if (h.subject_id != best.subject_id) continue;
        if (h.score >= ctx.match && h.score < ctx.auto_approve) score = h.score;
        // Each subject appears once in the list, so the first hit is the only one.
        break;
      }
      const std::string_view headshot_label =
          headshots.empty() ? kUnmatched
                            : match_label(headshots.front().score, ctx.auto_approve, ctx.match);
      log::info(kDetectLogTarget,
                "ref-guardrail: held reference-driven auto (subject {}) in Review — headshots "
                "alone scored {} (conf {:.3f})",
                best.subject_id, headshot_label, score);
    }
  }
  // Comes last so that it overrides any label. Only the winner is checked: the runner-up does not
  // take its place, and the rejected subject and its score are still reported.
  if (rejected.count(best.subject_id)) label = kRejected;
  out.subject_id = best.subject_id;
  out.score = score;
  out.match_source = label;
  out.cascade = cascade_of(label);
  out.confidence = static_cast<double>(score);
  return out;
}

} // namespace lumora::processing
