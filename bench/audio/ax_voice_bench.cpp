// One AX command list rendering 64 looping ADPCM voices through the 4-tap
// polyphase resampler into all nine mix buffers, beside a plain loop doing
// the same 4-tap multiply-adds and nine-buffer mixes over host arrays.
// Each round times one pass of each; prints executor / plain loop, the
// median of the rounds' ratios (goal: <= 5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "runtime/audio/aram.h"
#include "runtime/audio/ax_executor.h"
#include "runtime/audio/ax_instance.h"
#include "runtime/audio/ax_mix_memory.h"
#include "runtime/audio/ax_voice.h"
#include "runtime/cpu/memory.h"

namespace {

using namespace AxDspHle;

// Guest memory is filled once with sample data, a filter table, a chain of voice blocks and a
// four-word command list; each executor pass then replays that list. The plain side keeps its own
// inputs and buffers in a struct and touches no guest memory. Both sides are timed alone and in
// paired rounds, and only the paired run sets the counter that the reporter picks out for the
// closing line. Setup has to come before any executor pass.
constexpr uint32_t kVoices = 64;
constexpr uint32_t kListAddress = 0x80010000;
constexpr uint32_t kPbBase = 0x80100000;
constexpr uint32_t kAdpcmBytes = 0x4000;  // per voice
constexpr uint16_t kAllNineBuffers = 0x0001 | 0x0002 | 0x0004 | 0x0010 | 0x0020 | 0x0080 | 0x0200 | 0x0400 | 0x1000;

void Put16(uint32_t address, uint16_t value) { Memory::Write16(address, value); }

void SetUpGuest() {
  Memory::Init(Memory::Config::WiiDefaults());
  RefreshMixMemoryMap();
  std::mt19937 random(1);
  uint8_t* aram = GcAramHostBase();
  for (uint32_t i = 0; i < kVoices * kAdpcmBytes; ++i) aram[i] = static_cast<uint8_t>(random());
  // Every eighth byte is an ADPCM frame header. The mask clears bits 5 to 7, so the upper nibble
  // can only pick coefficient pair 0 or 1, the two filled in below.
  for (uint32_t i = 0; i < kVoices * kAdpcmBytes; i += 8) aram[i] &= 0x1B;  // modest scales, pairs 0 and 1

  std::vector<uint16_t> table(kCoefficientCount);
  // Values run from -4096 to 12287: the subtraction wraps for small remainders, and the narrowing
  // to 16 bits brings the negative value back.
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<uint16_t>(static_cast<int16_t>(random() % 16384 - 4096));
  SetCoefficientTable(std::span<const uint16_t, kCoefficientCount>(table.data(), kCoefficientCount));

  for (uint32_t v = 0; v < kVoices; ++v) {
    AXPBGc pb{};
    // Voice 1, for example, starts at nibble 0x8000 and ends at 0xFFFF, inclusive.
    const uint32_t start = v * kAdpcmBytes * 2;  // in nibbles
    const uint32_t end = start + kAdpcmBytes * 2 - 1;
    auto pair = [&pb](size_t offset, uint32_t value) {
      pb.At(offset) = static_cast<uint16_t>(value >> 16);
      pb.At(offset + 2) = static_cast<uint16_t>(value);
    };
    // Links each block to the next, 0x100 bytes on; the last gets 0, which ends the chain.
    pair(AXPBGc::kNextHigh, v + 1 < kVoices ? kPbBase + 0x100 * (v + 1) : 0);
    pb.At(AXPBGc::kState) = 1;
    pb.At(AXPBGc::kResamplerMode) = 0;
    pb.At(AXPBGc::kCoefficientSelect) = v & 3;
    pb.At(AXPBGc::kMixerControl) = kAllNineBuffers;
    // Nine volumes, at offsets 18, 22 and so on to 50, one per mix buffer. 0x4000 matches the
    // factor in PlainMix::Run.
    for (size_t offset = 18; offset <= 50; offset += 4) pb.At(offset) = 0x4000;
    pb.At(AXPBGc::kEnvelopeVolume) = 0x7000;
    pb.At(AXPBGc::kLoopFlag) = 1;
    // The loop and start positions skip two nibbles, the header byte of the first frame.
    pair(AXPBGc::kLoopHigh, start + 2);
    pair(AXPBGc::kEndHigh, end);
    pair(AXPBGc::kCurrentHigh, start + 2);
    pb.At(AXPBGc::kCoefficients) = 0x0800;
    pb.At(AXPBGc::kCoefficients + 4) = 0x0C00;
    pb.At(AXPBGc::kCoefficients + 6) = static_cast<uint16_t>(-0x0400);
    // The ratio runs from 0xE000 for voice 0 through 0x10000 for voice 32 to 0x11F00 for voice 63.
    pair(AXPBGc::kRatioHigh, 0xE000 + 0x100 * v);  // just under one input per output: every phase shows up
    for (size_t i = 0; i < AXPBGc::kWords; ++i) Put16(kPbBase + 0x100 * v + 2 * static_cast<uint32_t>(i), pb.words[i]);
  }
  // The first block's address is split into 0x8010 and 0x0000. The word count must agree with the
  // 4s in RunExecutor.
  const uint16_t list[] = {2, static_cast<uint16_t>(kPbBase >> 16), static_cast<uint16_t>(kPbBase), 3};
  for (uint32_t i = 0; i < 4; ++i) Put16(kListAddress + 2 * i, list[i]);
}

void RunExecutor() {
  Instance().listLength = 4;
  AXWii::CopyCmdList(kListAddress, 4);
  AXWii::ExecuteGcCommandList();
  benchmark::DoNotOptimize(Instance().mixBuffers);
}

// The plain loop: per voice and output sample one 4-tap multiply-add over a
// host sample array, then nine volume-scaled adds into nine host buffers.
struct PlainMix {
  // Each voice owns 200 samples. Run reads up to x[i + 3], so 200 must be at least
  // kSamplesPerFrame + 3.
  std::vector<int16_t> input = std::vector<int16_t>(kVoices * 200);
  std::vector<int16_t> taps = std::vector<int16_t>(kCoefficientCount);
  int32_t buffers[kMixBufferCount][kSamplesPerFrame] = {};

  PlainMix() {
    std::mt19937 random(2);
    for (int16_t& x : input) x = static_cast<int16_t>(random());
    for (int16_t& t : taps) t = static_cast<int16_t>(random() % 16384 - 4096);
  }

  void Run() {
    for (uint32_t v = 0; v < kVoices; ++v) {
      const int16_t* x = input.data() + 200 * v;
      const int16_t* table = taps.data() + 512 * (v & 3);
      for (uint32_t i = 0; i < kSamplesPerFrame; ++i) {
        // 37 is odd, so 128 consecutive values of i visit all 128 phases, in a scattered order: 0,
        // 37, 74, 111, 20.
        const int16_t* c = table + 4 * ((i * 37) & 127);
        const int64_t sum =
            int64_t{c[0]} * x[i] + int64_t{c[1]} * x[i + 1] + int64_t{c[2]} * x[i + 2] + int64_t{c[3]} * x[i + 3];
        // The clamp is needed: four taps of 12287 on samples of -32768 give -49148 after the
        // shift, which becomes -32768.
        const int32_t sample = std::clamp<int32_t>(static_cast<int32_t>(sum >> 15), -32768, 32767);
        // The product fits in 32 bits; a sample of 32767 adds 16383, about half.
        for (size_t n = 0; n < kMixBufferCount; ++n) buffers[n][i] += (sample * 0x4000) >> 15;
      }
    }
    benchmark::DoNotOptimize(buffers);
  }
};

void ExecutorList(benchmark::State& state) {
  for (auto _ : state) RunExecutor();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVoices * kSamplesPerFrame);
}

void PlainLoop(benchmark::State& state) {
  // Built outside the timed loop, so filling the random inputs is not measured.
  PlainMix plain;
  for (auto _ : state) plain.Run();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVoices * kSamplesPerFrame);
}

void Interleaved(benchmark::State& state) {
  PlainMix plain;
  // The counter name must match the one RatioReporter looks up, or no ratio is printed.
  InterleavedRatio(state, "executor_over_plain", RunExecutor, [&plain] { plain.Run(); });
}

BENCHMARK(ExecutorList);
BENCHMARK(PlainLoop);
BENCHMARK(Interleaved)->MinTime(SmokeSeconds(2.0));

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Copies the ratio out, then hands the runs to the base class so the usual table still appears.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("executor_over_plain");
      if (it != run.counters.end()) {
        ratio = it->second.value;
        rounds = static_cast<long long>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Stays 0 if the paired benchmark did not run, for instance when filtered out; main then skips
  // its summary line.
  double ratio = 0;
  long long rounds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  SetUpGuest();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.ratio > 0) {
    std::printf(
        "64-voice ADPCM polyphase list: executor / plain loop = %.2f (median of %lld paired rounds; goal <= 5: %s)\n",
        reporter.ratio, reporter.rounds, reporter.ratio <= 5.0 ? "met" : "missed");
  }
  benchmark::Shutdown();
  return 0;
}
