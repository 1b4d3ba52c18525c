// The pairing logic of the frame benchmarks (bench/title/paired_rounds.h),
// checked with made-up costs: no timing, so these cannot flake.
#include "bench/title/paired_rounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A made-up window: its cost is the side's own cost times the machine's
// load in that round, plus a spike that hits one window only.
struct FakeMachine {
  double programCost = 2.0;
  double baselineCost = 1.0;
  std::vector<double> load;          // per round
  int spikeRound = -1;               // the round whose ...
  bool spikeOnProgram = false;       // ... program (or baseline) window is hit
  double spike = 0;
  std::string calls;                 // 'P' and 'B' in the order run
  uint32_t round = 0;
  uint32_t inRound = 0;

  double Window(bool program) {
    calls += program ? 'P' : 'B';
    const double l = round < load.size() ? load[round] : 1.0;
    double cost = (program ? programCost : baselineCost) * l;
    if (static_cast<int>(round) == spikeRound && program == spikeOnProgram) cost += spike;
    if (++inRound == 2) {
      inRound = 0;
      ++round;
    }
    return cost;
  }
};

double Identity(double cost) { return cost; }

TEST(PairedRounds, EachRoundRunsBothSidesAlternatingWhichGoesFirst) {
  FakeMachine machine;
  const auto rounds = paired_rounds::Run(5, [&](bool program) { return machine.Window(program); });
  EXPECT_EQ(machine.calls, "PBBPPBBPPB");
  ASSERT_EQ(rounds.size(), 5u);
  for (const auto& round : rounds) {
    EXPECT_EQ(round.program, 2.0);
    EXPECT_EQ(round.baseline, 1.0);
  }
}

// A table of machines whose figure is known: the ratio of each round comes
// from that round alone, and the median leaves one-sided spikes out.
TEST(PairedRounds, TheFigureIsTheMedianOfEachRoundsOwnRatio) {
  struct Case {
    const char* what;
    FakeMachine machine;
    uint32_t rounds;
    double median, lowest, highest;
  };
  FakeMachine drifting;
  drifting.load = {1.0, 3.0, 0.5, 2.0, 1.5};
  FakeMachine programSpike;
  programSpike.spikeRound = 2;
  programSpike.spikeOnProgram = true;
  programSpike.spike = 8.0;
  FakeMachine baselineSpike;
  baselineSpike.spikeRound = 0;
  baselineSpike.spike = 3.0;
  // Keeping each side's cheapest window on its own would give 2.0 / 0.5
  // here: the program's cheapest round against the baseline's cheapest of
  // another; each round's own ratio is 2.
  FakeMachine crossed;
  crossed.load = {0.5, 4.0, 1.0};
  FakeMachine same;
  same.programCost = 1.0;
  FakeMachine evenCount;
  evenCount.spikeRound = 1;
  evenCount.spikeOnProgram = true;
  evenCount.spike = 2.0;  // round 1: 4 / 1
  const Case cases[] = {
      {"load that moves both sides of a round leaves the ratio alone", drifting, 5, 2.0, 2.0, 2.0},
      {"a spike in one program window moves one round only", programSpike, 5, 2.0, 2.0, 10.0},
      {"a spike in one baseline window moves one round only", baselineSpike, 5, 2.0, 0.5, 2.0},
      {"sides are never set against another round's", crossed, 3, 2.0, 2.0, 2.0},
      {"both sides the same read exactly 1", same, 7, 1.0, 1.0, 1.0},
      {"an even count takes the mean of the middle two", evenCount, 2, 3.0, 2.0, 4.0},
  };
  for (const Case& c : cases) {
    FakeMachine machine = c.machine;
    const auto rounds = paired_rounds::Run(c.rounds, [&](bool program) { return machine.Window(program); });
    const paired_rounds::Summary s = paired_rounds::SummariseRatios(rounds, Identity);
    EXPECT_EQ(s.count, c.rounds) << c.what;
    EXPECT_DOUBLE_EQ(s.median, c.median) << c.what;
    EXPECT_DOUBLE_EQ(s.lowest, c.lowest) << c.what;
    EXPECT_DOUBLE_EQ(s.highest, c.highest) << c.what;
  }
}

TEST(PairedRounds, RoundsWithAFreeBaselineAreLeftOutAndSidesSummariseOnTheirOwn) {
  std::vector<paired_rounds::Round<double>> rounds = {{3.0, 1.0}, {5.0, 0.0}, {6.0, 2.0}};
  const paired_rounds::Summary ratios = paired_rounds::SummariseRatios(rounds, Identity);
  EXPECT_EQ(ratios.count, 2u);
  EXPECT_DOUBLE_EQ(ratios.median, 3.0);
  const paired_rounds::Summary program = paired_rounds::SummariseSide(rounds, true, Identity);
  EXPECT_EQ(program.count, 3u);
  EXPECT_DOUBLE_EQ(program.median, 5.0);
  EXPECT_DOUBLE_EQ(program.lowest, 3.0);
  EXPECT_DOUBLE_EQ(program.highest, 6.0);
  const paired_rounds::Summary none = paired_rounds::Summarise({});
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.median, 0.0);
}

}  // namespace
