// Stand-ins for the routines the sample translations call but this build does
// not carry (replaced SDK routines and absent translated callees): each one
// records its call and answers from a per-address script.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "runtime/cpu/cpu_context.h"

namespace stand_ins {

// A guest code address the tests hand out as a callback.
constexpr uint32_t kCallback = 0x80F80000u;
constexpr uint32_t kOSInit = 0x80103770u;
constexpr uint32_t kInitUser = 0x80108D74u;

// Thrown by a stand-in to end a guest call chain at a chosen point.
struct StopHere {
  uint32_t address;
};

struct StandInCall {
  uint32_t address;
  uint32_t r1, r3, r4, r5, lr;
};

struct StandIns {
  std::vector<StandInCall> calls;
  // Runs inside the stand-in of an address, after the call is recorded.
  std::map<uint32_t, std::function<void(CpuContext*)>> behaviour;
  void Reset() { *this = StandIns{}; }
  std::vector<uint32_t> Addresses() const {
    std::vector<uint32_t> out;
    for (const StandInCall& call : calls) out.push_back(call.address);
    return out;
  }
};
StandIns& Stand();

// Stand-ins of replaced routines register with the runtime's replacement
// tables; those of absent translated callees right after the generated tables,
// and only where no translation is registered. This freezes the registry once
// per process. False when another test of the same process has emptied the
// registry (ctest runs every test in a process of its own).
bool FreezeRegistry();

}  // namespace stand_ins
