// Strength estimator: the one-time dictionary build (timed once at start, in a
// fresh process) and per-call ratings of typed passwords.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "wf/crypto/strength.hpp"

namespace {

using wf::crypto::estimate_strength_bits;
using wf::crypto::password_strength;
using wf::crypto::segment_words;

// 20 characters: separated words, all four classes, a run-together tail.
constexpr char kTwenty[] = "Maple-Tiger7!sunboat";
static_assert(sizeof(kTwenty) - 1 == 20);

void BM_EstimateTwentyChars(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(estimate_strength_bits(kTwenty));
}
BENCHMARK(BM_EstimateTwentyChars)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_PasswordStrengthTwentyChars(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(password_strength(kTwenty));
}
BENCHMARK(BM_PasswordStrengthTwentyChars)->Repetitions(9)->ReportAggregatesOnly(true);

// Worst case for segmentation: 64 letters, every prefix reachable.
void BM_SegmentSixtyFourLetters(benchmark::State& state) {
  const std::string s(64, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(segment_words(s));
}
BENCHMARK(BM_SegmentSixtyFourLetters)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Must run before anything else touches the estimator.
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(segment_words("horsebattery"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::printf("dictionary first use: %.2f ms\n",
              std::chrono::duration<double, std::milli>(elapsed).count());

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
