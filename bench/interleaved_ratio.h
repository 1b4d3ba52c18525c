// Two passes timed alternately, in pairs: each round times both passes, one
// after the other, and keeps first / second of that round. The counter holds
// the median of those ratios. A ratio taken inside one round sees the same
// machine load on both sides, and the median leaves out the rounds a passing
// load hit on one side only; keeping each side's fastest pass on its own
// would compare passes from different moments. Which pass runs first
// alternates from round to round (the first pass first in even rounds), so
// neither always runs in what the other left in the caches and the branch
// predictors.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bench/median.h"

// The test command runs every benchmark once, small (ctest's label "bench",
// with FERROWICK_BENCH_SMOKE=1 in the environment): every pair runs each of
// its sides, but for so few rounds that no figure it prints is a
// measurement. --benchmark_min_time does not shorten a time or a round
// count a benchmark registers itself, so those go through the two below.
inline bool SmokeRun() {
  static const bool smoke = [] {
    const char* value = std::getenv("FERROWICK_BENCH_SMOKE");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return smoke;
}

// `seconds`, or next to none (the first round ends it) in the smoke run.
inline double SmokeSeconds(double seconds) { return SmokeRun() ? 1e-9 : seconds; }

// `rounds`, or two (one in each order) in the smoke run.
inline benchmark::IterationCount SmokeRounds(benchmark::IterationCount rounds) {
  return SmokeRun() ? std::min<benchmark::IterationCount>(rounds, 2) : rounds;
}

// Each side's median time of a pass, in seconds, for a benchmark that
// prints them beside the ratio.
struct PassTimes {
  double first = 0;
  double second = 0;
};

// Times one pass of each side in round `round` of a pair of rounds: the
// first pass first in even rounds, the second first in odd ones. The
// seconds each took, in the passes' order (not the order they ran in).
template <typename FirstPass, typename SecondPass>
PassTimes TimedPair(uint64_t round, FirstPass& firstPass, SecondPass& secondPass) {
  using Clock = std::chrono::steady_clock;
  const auto timed = [](auto& pass) {
    const auto start = Clock::now();
    pass();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  PassTimes times;
  if (round % 2 == 0) {
    times.first = timed(firstPass);
    times.second = timed(secondPass);
  } else {
    times.second = timed(secondPass);
    times.first = timed(firstPass);
  }
  return times;
}

template <typename FirstPass, typename SecondPass>
void InterleavedRatio(benchmark::State& state, const char* counter, FirstPass firstPass, SecondPass secondPass,
                      PassTimes* times = nullptr) {
  const size_t expected = std::min<size_t>(static_cast<size_t>(state.max_iterations), size_t{1} << 16);
  std::vector<double> ratios;
  std::vector<double> firsts;
  std::vector<double> seconds;
  ratios.reserve(expected);
  if (times != nullptr) {
    firsts.reserve(expected);
    seconds.reserve(expected);
  }
  uint64_t round = 0;
  for (auto _ : state) {
    const auto [first, second] = TimedPair(round++, firstPass, secondPass);
    if (second > 0.0) ratios.push_back(first / second);
    if (times != nullptr) {
      firsts.push_back(first);
      seconds.push_back(second);
    }
  }
  state.counters[counter] = Median(std::move(ratios));
  if (times != nullptr) *times = {Median(std::move(firsts)), Median(std::move(seconds))};
}
