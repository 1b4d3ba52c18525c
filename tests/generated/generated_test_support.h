// What the generated-code tests share: the runtime's own registrations that
// the generated tables expect beside them, stand-ins for the replaced SDK
// routines the translated functions call, and one Finalize per process (a
// frozen registry takes no further registration).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"

extern "C" void func_80107AC0(CpuContext* ctx);

namespace gentest {

// Guest addresses of the replaced routines the stand-ins answer for.
constexpr uint32_t kPPCMtdec = 0x800F8C10;
constexpr uint32_t kOSSetCurrentContext = 0x801052D4;
constexpr uint32_t kOSClearContext = 0x8010549C;
constexpr uint32_t kOSDisableInterrupts = 0x80105BD4;
constexpr uint32_t kOSRestoreInterrupts = 0x80105BFC;
constexpr uint32_t kOSGetSystemTime = 0x80108918;

// What the stand-ins saw and answer; Reset() before each test.
struct Replacements {
  uint64_t systemTime = 0;            // __OSGetSystemTime's answer (r3:r4)
  std::vector<uint32_t> decrementer;  // every PPCMtdec value (r3)
  std::vector<uint32_t> clearedContexts;
  std::vector<uint32_t> currentContexts;
  uint32_t interruptsEnabled = 1;     // OSDisableInterrupts returns and clears it
  int disableCalls = 0;
  int restoreCalls = 0;
  std::function<void()> onDisableInterrupts;  // runs inside OSDisableInterrupts
  void Reset() { *this = Replacements{}; }
};
Replacements& Stand();

// The runtime's stand-in for the native replacement at 0x80107AC0.
void OSInitAlarm_RecompModLateInit(CpuContext* ctx);

// The runtime's registrations and the stand-ins are registered by a static
// initialiser ordered before the generated tables; this finalises the registry
// once per process and keeps what Finalize wrote to standard error. When
// another test of the same process has emptied the registry for a scenario of
// its own, the program's registrations are put back and finalised again.
// False only when they cannot be (the generated table is inconsistent).
bool FinalizeRegistryOnce();

// For the fixtures: skips the test when the registry cannot be the program's.
#define GENTEST_REQUIRE_PROGRAM_REGISTRY()                                                  \
  do {                                                                                      \
    if (!::gentest::FinalizeRegistryOnce()) {                                               \
      GTEST_SKIP() << "the program's registry cannot be finalised";                     \
    }                                                                                       \
  } while (0)
const std::string& FinalizeOutput();

}  // namespace gentest
