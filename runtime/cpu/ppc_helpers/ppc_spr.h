// Special-purpose registers that translated code cannot reach as register-file
// fields. The register file holds XER, LR, CTR, SRR0/1, the GQRs and HID0-2;
// every other number below 2048 lives in a process-wide shadow, and numbers we
// have no meaning for are reported once per number and operation.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

constexpr uint32_t kSprCount = 2048;
// The processor version register reads as this Gekko revision whatever is
// written to it.
constexpr uint32_t kProcessorVersion = 0x00087200u;

// SPR numbers with a fixed meaning here.
namespace Spr {
constexpr uint32_t kXer = 1;
constexpr uint32_t kLr = 8;
constexpr uint32_t kCtr = 9;
constexpr uint32_t kDec = 22;
constexpr uint32_t kSrr0 = 26;
constexpr uint32_t kSrr1 = 27;
constexpr uint32_t kTbl = 268;
constexpr uint32_t kTbu = 269;
constexpr uint32_t kPvr = 287;
constexpr uint32_t kGqr0 = 912;
constexpr uint32_t kGqr7 = 919;
constexpr uint32_t kHid2 = 920;
constexpr uint32_t kHid0 = 1008;
constexpr uint32_t kHid1 = 1009;
constexpr uint32_t kL2cr = 1017;

// True for the registers the register file holds, which translated code reads
// and writes as plain fields.
constexpr bool HeldInContext(uint32_t spr) {
  return spr == kXer || spr == kLr || spr == kCtr || spr == kSrr0 || spr == kSrr1 ||
         (spr >= kGqr0 && spr <= kGqr7) || spr == kHid2 || spr == kHid0 || spr == kHid1;
}
}  // namespace Spr

// Shared by all guest threads and never cleared, not even by a guest reset.
extern std::array<uint32_t, kSprCount> g_sprShadow;
extern std::bitset<kSprCount> g_warnedSprRead;
extern std::bitset<kSprCount> g_warnedSprWrite;

// Reports an SPR number we give no meaning to: once per number below N, on
// every call above. `operation` is "ReadSpr" or "WriteSpr".
template <std::size_t N>
void WarnOnce(std::bitset<N>& warned, const char* operation, uint32_t spr);

// mfspr and mtspr of a register outside the register file's fields (they also
// accept the fields' numbers and act on the current register file then; with
// none installed those read 0 and ignore writes).
uint32_t PPC_ReadSpr(uint32_t spr);
void PPC_WriteSpr(uint32_t spr, uint32_t value);
