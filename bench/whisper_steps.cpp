// The speech decoder's per-step work outside the model: choosing the next
// token (argmax under the suppression mask) and its log-probability
// (log-sum-exp over the row) from the last row of a synthetic [n, 51,864]
// logits tensor, and the first step's no-speech probability. The model runs
// themselves depend on the real weights, which are not here.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "speech/tokenizer.hpp"
#include "speech/whisper.hpp"

namespace {

using namespace lumora;

const speech::WhisperTokenizer& tokenizer() { return speech::whisper_tokenizer(); }

// n rows of the table's width, as the decoder answers at sequence length n.
std::vector<float> logits(std::size_t n) {
  const std::size_t width = tokenizer().tokens.size();
  std::vector<float> values(n * width);
  std::mt19937 random(7);
  std::normal_distribution<float> value(0.0f, 3.0f);
  for (float& v : values)
    v = value(random);
  return values;
}

void BM_ChooseToken(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::size_t width = tokenizer().tokens.size();
  const std::vector<float> rows = logits(n);
  const std::vector<std::uint8_t> allowed = speech::allowed_tokens(tokenizer());
  const std::span<const float> last{rows.data() + (n - 1) * width, width};
  for (auto _ : state)
    benchmark::DoNotOptimize(speech::choose_token(last, allowed, false, tokenizer().end));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * width));
}

void BM_FirstStep(benchmark::State& state) {
  const std::size_t width = tokenizer().tokens.size();
  const std::vector<float> rows = logits(4);
  const std::vector<std::uint8_t> allowed = speech::allowed_tokens(tokenizer());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        speech::no_speech_probability({rows.data(), width}, tokenizer().no_speech));
    benchmark::DoNotOptimize(
        speech::choose_token({rows.data() + 3 * width, width}, allowed, true, tokenizer().end));
  }
}

// A whole window's 224 steps, the most one window can take, on rows already there.
void BM_FullWindowOfSteps(benchmark::State& state) {
  const std::size_t width = tokenizer().tokens.size();
  const std::vector<float> rows = logits(speech::kWhisperMaxSteps);
  const std::vector<std::uint8_t> allowed = speech::allowed_tokens(tokenizer());
  for (auto _ : state)
    for (std::size_t step = 0; step < speech::kWhisperMaxSteps; ++step)
      benchmark::DoNotOptimize(speech::choose_token({rows.data() + step * width, width}, allowed,
                                                    step == 0, tokenizer().end));
}

} // namespace

BENCHMARK(BM_ChooseToken)->Arg(4)->Arg(64)->Arg(227)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullWindowOfSteps)->Unit(benchmark::kMillisecond);
