#pragma once
// One face embedding to one labelled decision: the best cosine per subject, the
// jersey-number and kit-colour boosts, the guardrail that holds back an
// auto-approval the subject's own headshots do not confirm, the rejected check
// and the cascade band. Pure functions over plain data, shared by the detection
// job, single-photo matching and the grown-references trial.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "face/color.hpp"

namespace lumora::processing {

inline constexpr std::string_view kDetectLogTarget = "lumora_local_lib::processing::detect";

inline constexpr float kJerseyBoost = 0.15f;
// The jersey boost stops this far below the auto threshold: a number alone
// never auto-approves a face.
inline constexpr float kJerseyBoostHeadroom = 0.001f;
inline constexpr float kColorBoostMax = 0.04f;
// Kit distances at or beyond this are a different team.
inline constexpr float kKitColorGate = 200.0f;

struct ReferenceEmbedding {
  std::int64_t embedding_id = 0; // for a prototype: the subject's reference closest to it
  std::int64_t subject_id = 0;
  std::vector<float> vector;
};

struct SubjectScore {
  std::int64_t subject_id = 0;
  std::int64_t embedding_id = 0;
  float score = 0;
};

// Looked up for every candidate of a face, hence hashed.
using JerseyNumbers = std::unordered_map<std::int64_t, std::string>; // subject -> roster number
using SubjectCategories = std::unordered_map<std::int64_t, std::int64_t>; // subject -> team

struct MatchContext {
  std::vector<ReferenceEmbedding> primary_references;
  std::vector<ReferenceEmbedding> headshot_references; // alternates left out
  JerseyNumbers jersey_numbers;
  SubjectCategories subject_categories;
  face::KitClusterMap kit_clusters;
  float auto_approve = 0.35f;
  float match = 0.25f;
  bool jersey_boost = false;
  bool colour_boost = false;
  bool compare_headshots = false;
};

// Labels of match_source.
inline constexpr std::string_view kAutoApproved = "auto_approved";
inline constexpr std::string_view kReview = "auto";
inline constexpr std::string_view kUnmatched = "unmatched";
inline constexpr std::string_view kRejected = "rejected";

// The best candidate of one scoring, for the comparison log.
struct ShadowPick {
  enum class State { NotComputed, Empty, Found };
  State state = State::NotComputed;
  std::int64_t subject_id = 0;
  float score = 0;
  std::optional<std::int64_t> embedding_id; // headshot pick only
  std::string label{kUnmatched};
};

struct MatchDecision {
  std::optional<std::int64_t> subject_id; // also for unmatched and rejected faces
  std::optional<float> score;             // exactly when subject_id is set
  std::string match_source;
  std::string cascade; // "adaface_direct", "borderline" or "below_floor"
  double confidence = 0;
  ShadowPick headshot_pick;
  ShadowPick primary_pick;
};

// At or above auto "auto_approved", at or above match "auto", else (NaN
// included) "unmatched".
std::string_view match_label(float score, float auto_approve, float match);

// Highest first with a stable sort; scores that are not numbers go last.
void sort_candidates(std::vector<SubjectScore>& candidates);

// Each subject with a reference once, with its best cosine and the reference
// that gave it (a later one replaces it only when strictly greater).
std::vector<SubjectScore> score_subjects(std::span<const float> face,
                                         std::span<const ReferenceEmbedding> references);

// Per subject, the normalised mean of its normalised references; references
// whose length differs from the first one's are skipped. Order unspecified.
std::vector<ReferenceEmbedding>
build_subject_prototypes(std::span<const ReferenceEmbedding> references);

void apply_jersey_boost(float auto_approve, std::vector<SubjectScore>& candidates,
                        std::optional<std::string_view> read_number,
                        std::optional<std::uint32_t> shirt_color,
                        const JerseyNumbers& jersey_numbers,
                        const SubjectCategories& subject_categories,
                        const face::KitClusterMap& kit_clusters);

void apply_team_color_boost(std::vector<SubjectScore>& candidates,
                            std::optional<std::uint32_t> shirt_color,
                            const SubjectCategories& subject_categories,
                            const face::KitClusterMap& kit_clusters, float auto_approve);

MatchDecision decide_face_match(std::span<const float> face,
                                std::optional<std::string_view> read_number,
                                std::optional<std::uint32_t> shirt_color,
                                const std::set<std::int64_t>& rejected, const MatchContext& ctx);

} // namespace lumora::processing
