// The inner loop of a detection job: one face scored against a library-scope
// roster of 2,000 references (two per subject), then decided with the jersey
// and kit maps filled.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

#include "face/local/embedding.hpp"
#include "processing/detect/decision.hpp"

namespace {

using namespace lumora;

constexpr int kSubjects = 1000;
constexpr int kReferencesPerSubject = 2;

std::vector<float> random_unit(std::mt19937& rng) {
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::vector<float> v(face::kEmbeddingDims);
  for (float& x : v)
    x = n(rng);
  return face::l2_normalize(std::move(v));
}

struct Roster {
  processing::MatchContext ctx;
  std::vector<float> stranger; // scores low against everyone: the boosts run
  std::vector<float> known;    // a reference itself: auto-approved, the guardrail runs
};

const Roster& roster() {
  static const Roster r = [] {
    Roster out;
    std::mt19937 rng(2024);
    std::int64_t id = 1;
    for (int s = 1; s <= kSubjects; ++s) {
      for (int k = 0; k < kReferencesPerSubject; ++k) {
        processing::ReferenceEmbedding ref{id++, s, random_unit(rng)};
        if (k == 0) out.ctx.headshot_references.push_back(ref);
        out.ctx.primary_references.push_back(std::move(ref));
      }
      out.ctx.jersey_numbers[s] = std::to_string(s % 99);
      out.ctx.subject_categories[s] = s % 40;
    }
    for (int c = 0; c < 40; ++c)
      for (int k = 0; k < 4; ++k)
        out.ctx.kit_clusters[c].push_back({static_cast<std::uint32_t>(rng() & 0xFFFFFF), 25});
    out.ctx.auto_approve = 0.35f;
    out.ctx.match = 0.25f;
    out.ctx.jersey_boost = true;
    out.ctx.colour_boost = true;
    out.ctx.compare_headshots = true;
    out.stranger = random_unit(rng);
    out.known = out.ctx.headshot_references[500].vector;
    return out;
  }();
  return r;
}

void BM_ScoreSubjects(benchmark::State& state) {
  const Roster& r = roster();
  for (auto _ : state)
    benchmark::DoNotOptimize(processing::score_subjects(r.stranger, r.ctx.primary_references));
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(r.ctx.primary_references.size()));
  state.SetLabel("items: references");
}
BENCHMARK(BM_ScoreSubjects);

// Arg 0: a stranger (both boosts run); arg 1: a known face (the guardrail runs).
void BM_DecideFaceMatch(benchmark::State& state) {
  const Roster& r = roster();
  const std::vector<float>& face = state.range(0) ? r.known : r.stranger;
  const std::set<std::int64_t> rejected = {3, 17};
  for (auto _ : state)
    benchmark::DoNotOptimize(processing::decide_face_match(face, "7", 0x1F3A93u, rejected, r.ctx));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("items: faces");
}
BENCHMARK(BM_DecideFaceMatch)->Arg(0)->Arg(1);

} // namespace
