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

// The median of the ratios (the mean of the middle two for an even count);
// 0 for none.
inline double MedianOfRatios(std::vector<double> ratios) {
  if (ratios.empty()) return 0.0;
  const size_t middle = ratios.size() / 2;
  std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(middle), ratios.end());
  const double upper = ratios[middle];
  if (ratios.size() % 2 != 0) return upper;
  const double lower = *std::max_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(middle));
  return (lower + upper) / 2.0;
}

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
  state.counters[counter] = MedianOfRatios(std::move(ratios));
}
