// Two passes timed alternately, keeping the fastest pass of each: on a shared
// machine, load that comes and goes then hits both sides alike. Stores
// fastest(first) / fastest(second) in the named counter.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

template <typename FirstPass, typename SecondPass>
void InterleavedRatio(benchmark::State& state, const char* counter, FirstPass firstPass, SecondPass secondPass) {
  using Clock = std::chrono::steady_clock;
  double bestFirst = 1e300;
  double bestSecond = 1e300;
  for (auto _ : state) {
    const auto start = Clock::now();
    firstPass();
    const auto middle = Clock::now();
    secondPass();
    const auto end = Clock::now();
    bestFirst = std::min(bestFirst, std::chrono::duration<double>(middle - start).count());
    bestSecond = std::min(bestSecond, std::chrono::duration<double>(end - middle).count());
  }
  state.counters[counter] = bestFirst / bestSecond;
}
