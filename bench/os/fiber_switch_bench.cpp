// Guest thread switches against a bare Boost.Context jump. Each benchmark
// times both sides in paired rounds, one pass of each a round (which goes
// first alternates), so load that comes and goes hits both alike. It
// reports ns per switch and per jump (the median pass of each side) and the
// ratio switch / jump (the median of the rounds' ratios) beside the goal:
//   - HostContext::Switch, the fiber layer alone: within 1.5x of the jump;
//   - Fiber::GuestFiberManager::SwitchToThread between two created fibers,
//     with its register-file copies and the guest's current-thread words the
//     scheduler writes before each switch: at most 100 ns.
#include <benchmark/benchmark.h>

#include <boost/context/fiber.hpp>

#include <cstdint>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/host_context.h"

namespace {
using Fiber::GuestFiberManager;

// Round trips per pass; a pass makes 2 * (kRounds + 1) switches.
constexpr int kRounds = 1000;
constexpr double kSwitchesPerPass = 2.0 * (kRounds + 1);

constexpr uint32_t kMain = 0x80300000;
constexpr uint32_t kThreadA = 0x80300400;
constexpr uint32_t kThreadB = 0x80300800;
constexpr uint32_t kEntryA = 0x80410000;
constexpr uint32_t kEntryB = 0x80410100;

CpuContext g_ctx{};
HostContext::Handle g_scheduler = nullptr;
HostContext::Handle g_peer = nullptr;

void SetGuestCurrent(uint32_t thread) {
  Memory::Write32(GuestOs::kCurrentThread, thread);
  Memory::Write32(GuestOs::kCurrentContext, thread);
}

// A hands the processor to B and gets it back kRounds times per pass, then
// returns to the boot thread; B only ever hands it back to A.
void EntryA(CpuContext* ctx) {
  for (;;) {
    for (int round = 0; round < kRounds; ++round) {
      SetGuestCurrent(kThreadB);
      GuestFiberManager::SwitchToThread(kThreadB, ctx);
    }
    SetGuestCurrent(kMain);
    GuestFiberManager::SwitchToThread(kMain, ctx);
  }
}
void EntryB(CpuContext* ctx) {
  for (;;) {
    SetGuestCurrent(kThreadA);
    GuestFiberManager::SwitchToThread(kThreadA, ctx);
  }
}

void Register(uint32_t address, CpuEntryFn entry) {
  TranslatedFunctionInfo info{};
  info.guestAddress = address;
  info.name = "bench thread";
  info.hostFunction = reinterpret_cast<const void*>(entry);
  info.cpuEntry = entry;
  TranslatedFunctionRegistry::Register(info);
}

void Peer(void*) {
  for (;;) HostContext::Switch(g_scheduler);
}

// Guest memory, the registry, the manager with the boot thread adopted and
// two created threads, and a bare HostContext peer; once per process.
void Prepare() {
  static const bool prepared = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    ResetTranslatedFunctionRegistryForTesting();
    Register(kEntryA, &EntryA);
    Register(kEntryB, &EntryB);
    GuestFiberManager::Initialize();
    GuestFiberManager::RegisterMainThreadAsFiber(kMain, &g_ctx);
    GuestFiberManager::CreateGuestFiber(kThreadA, kEntryA, 0, 0x81000000);
    GuestFiberManager::CreateGuestFiber(kThreadB, kEntryB, 0, 0x80F00000);
    HostContext::InitializeScheduler(g_scheduler);
    g_peer = HostContext::Create(0x10000, &Peer, nullptr);
    return true;
  }();
  benchmark::DoNotOptimize(prepared);
}

// The baseline: a Boost.Context fiber ping-pong, one jump each way.
struct BoostPingPong {
  boost::context::fiber peer{[](boost::context::fiber&& back) {
    for (;;) back = std::move(back).resume();
    return std::move(back);
  }};
  void Pass() {
    for (int round = 0; round <= kRounds; ++round) peer = std::move(peer).resume();
  }
};

template <typename Candidate>
void CompareWithJump(benchmark::State& state, double goalNs, double goalRatio, Candidate candidate) {
  Prepare();
  BoostPingPong jump;
  const auto jumps = [&jump] { jump.Pass(); };
  std::vector<double> candidateNs;
  std::vector<double> jumpNs;
  std::vector<double> ratios;
  uint64_t round = 0;
  for (auto _ : state) {
    const PassTimes seconds = TimedPair(round++, candidate, jumps);
    candidateNs.push_back(seconds.first * 1e9);
    jumpNs.push_back(seconds.second * 1e9);
    if (jumpNs.back() > 0) ratios.push_back(candidateNs.back() / jumpNs.back());
  }
  state.counters["switch_ns"] = Median(std::move(candidateNs)) / kSwitchesPerPass;
  state.counters["jump_ns"] = Median(std::move(jumpNs)) / kSwitchesPerPass;
  state.counters["ratio"] = Median(std::move(ratios));
  if (goalNs > 0) state.counters["goal_ns"] = goalNs;
  if (goalRatio > 0) state.counters["goal_ratio"] = goalRatio;
}

void BM_HostContextSwitch(benchmark::State& state) {
  CompareWithJump(state, 0, 1.5, [] {
    for (int round = 0; round <= kRounds; ++round) HostContext::Switch(g_peer);
  });
}
BENCHMARK(BM_HostContextSwitch)->Name("HostContext::Switch vs Boost.Context jump");

void BM_SwitchToThread(benchmark::State& state) {
  CompareWithJump(state, 100, 0, [] {
    SetGuestCurrent(kThreadA);
    GuestFiberManager::SwitchToThread(kThreadA, &g_ctx);
  });
}
BENCHMARK(BM_SwitchToThread)->Name("SwitchToThread between created fibers vs Boost.Context jump");

}  // namespace

// The fibers Prepare made are ended before the exit: the manager's table
// of them goes with the other statics, and LeakSanitizer then finds them
// held by nothing.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  HostContext::Destroy(g_peer);
  g_peer = nullptr;
  GuestFiberManager::Shutdown();
  return 0;
}
