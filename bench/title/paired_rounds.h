// Two sides measured in pairs of windows, one pair a round: the program and
// its baseline each run in a window of their own, back to back, and the
// figure of a round is the program's cost over the baseline's in that same
// round, so both sides of every ratio see the same load on the machine. The
// order inside a round alternates (the program first in even rounds, the
// baseline first in odd ones), so neither side always follows the other's
// leftovers in the caches. What is printed is the median of the rounds'
// ratios with the lowest and the highest: a passing load that hits one
// side's window moves one round, not the figure.
//
// No timing here: a window is whatever the caller measures, which keeps the
// pairing itself testable with made-up costs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/median.h"

namespace paired_rounds {

// What one round measured of each side.
template <typename Sample>
struct Round {
  Sample program{};
  Sample baseline{};
};

// Runs `rounds` rounds of window(true) (the program's) and window(false)
// (the baseline's), alternating which goes first, and returns each round's
// two samples.
template <typename Window>
auto Run(uint32_t rounds, Window&& window) -> std::vector<Round<decltype(window(true))>> {
  std::vector<Round<decltype(window(true))>> out(rounds);
  for (uint32_t r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      out[r].program = window(true);
      out[r].baseline = window(false);
    } else {
      out[r].baseline = window(false);
      out[r].program = window(true);
    }
  }
  return out;
}

struct Summary {
  double median = 0;
  double lowest = 0;
  double highest = 0;
  size_t count = 0;
};

// The median (the mean of the middle two for an even count), lowest and
// highest of the values; all 0 for none.
inline Summary Summarise(std::vector<double> values) {
  Summary s;
  s.count = values.size();
  if (values.empty()) return s;
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  s.lowest = *lowest;
  s.highest = *highest;
  s.median = Median(std::move(values));
  return s;
}

// The summary of the rounds' program / baseline ratios of cost(sample);
// a round whose baseline cost nothing is left out.
template <typename Sample, typename Cost>
Summary SummariseRatios(const std::vector<Round<Sample>>& rounds, Cost&& cost) {
  std::vector<double> ratios;
  ratios.reserve(rounds.size());
  for (const Round<Sample>& round : rounds) {
    const double baseline = cost(round.baseline);
    if (baseline > 0.0) ratios.push_back(cost(round.program) / baseline);
  }
  return Summarise(std::move(ratios));
}

// The summary of one side's values of value(sample) over the rounds.
template <typename Sample, typename Value>
Summary SummariseSide(const std::vector<Round<Sample>>& rounds, bool program, Value&& value) {
  std::vector<double> values;
  values.reserve(rounds.size());
  for (const Round<Sample>& round : rounds) values.push_back(value(program ? round.program : round.baseline));
  return Summarise(std::move(values));
}

}  // namespace paired_rounds
