// Mention hits of one memo, as every transcript read rebuilds them: a 30 s
// memo's worth of words (about 90) against rosters of 40, 400 and 2,000 rows,
// and a transcript of 10,000 words against 400 rows. One iteration is one
// memo on one thread; the batch read does this once per memo it lists.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "speech/resolve.hpp"

namespace {

using namespace lumora::speech;

const char* const kSyllables[] = {"va", "ro",  "ké", "li", "mo", "ša", "ne",
                                  "tu", "bri", "ło", "da", "ri", "go"};
const char* const kTeams[] = {"Eagles", "Hawks", "Manchester United", "Real Oviedo"};

// Names made of three syllables, so no name is another's prefix by design.
std::string made_name(std::size_t n) {
  std::string out;
  for (int k = 0; k < 3; ++k, n /= 13)
    out += kSyllables[n % 13];
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::vector<MentionRosterEntry> roster(std::size_t rows) {
  std::vector<MentionRosterEntry> out;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string first = made_name(i * 7 + 3), last = made_name(i);
    out.push_back({fmt::format("c{}", i), first + " " + last, 1, std::to_string(i % 99), first,
                   last, kTeams[i % 4], i % 50 == 49});
  }
  return out;
}

// Play-by-play talk with a number, a last name of the roster or a team every
// few words.
std::string transcript(std::size_t words, std::size_t rows) {
  const char* const filler[] = {"and", "the", "shot", "from", "left", "side", "great", "save"};
  std::string out;
  for (std::size_t i = 0; i < words; ++i) {
    if (!out.empty()) out += ' ';
    switch (i % 9) {
    case 2: out += "number twelve"; break;
    case 4: out += made_name((i * 31) % rows); break;
    case 6: out += "eagles"; break;
    case 8: out += std::to_string(i % 40); break;
    default: out += filler[i % 8];
    }
  }
  return out;
}

void BM_ResolveMemoMentions(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto entries = roster(rows);
  const std::string text = transcript(static_cast<std::size_t>(state.range(1)), rows);
  std::size_t hits = 0;
  for (auto _ : state) {
    auto found = resolve_memo_mentions(text, entries, std::string("Hawks"));
    hits = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolveMemoMentions)
    ->ArgNames({"rows", "words"})
    ->Args({40, 90})
    ->Args({400, 90})
    ->Args({2000, 90})
    ->Args({400, 10000})
    ->Unit(benchmark::kMicrosecond);

} // namespace
