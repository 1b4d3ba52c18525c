// Two passes timed alternately, in pairs: each round times the first pass,
// then the second, and keeps first / second of that round. The counter holds
// the median of those ratios. A ratio taken inside one round sees the same
// machine load on both sides, and the median leaves out the rounds a passing
// load hit on one side only; keeping each side's fastest pass on its own
// would compare passes from different moments.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "bench/median.h"

template <typename FirstPass, typename SecondPass>
void InterleavedRatio(benchmark::State& state, const char* counter, FirstPass firstPass, SecondPass secondPass) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  ratios.reserve(std::min<size_t>(static_cast<size_t>(state.max_iterations), size_t{1} << 16));
  for (auto _ : state) {
    const auto start = Clock::now();
    firstPass();
    const auto middle = Clock::now();
    secondPass();
    const auto end = Clock::now();
    const double second = std::chrono::duration<double>(end - middle).count();
    if (second > 0.0) ratios.push_back(std::chrono::duration<double>(middle - start).count() / second);
  }
  state.counters[counter] = Median(std::move(ratios));
}
