// How the synthetic title's hand-translated code calls the SDK routines the
// runtime replaces: arguments into the guest registers as the PowerPC
// convention places them, the literal return address in LR, then the routine
// at its game address through InvokeDirectCpu, as translated code calls it.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

#include "generated/translated.h"

namespace synthetic_title {

// One call: up to eight integer arguments into r3..r10, the literal return
// address into LR, the routine at its game address; the result comes back
// in r3.
template <uint32_t Target>
uint32_t Call(CpuContext* ctx, uint32_t returnAddress, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0,
              uint32_t d = 0, uint32_t e = 0, uint32_t f = 0, uint32_t g = 0, uint32_t h = 0) {
  const uint32_t words[8] = {a, b, c, d, e, f, g, h};
  for (int i = 0; i < 8; ++i) ctx->gpr[3 + i] = words[i];
  ctx->lr = returnAddress;
  InvokeDirectCpu<Target>(ctx);
  return ctx->gpr[3];
}

// A call with integer arguments past the eighth: they go to the caller's
// parameter area at r1 + 8, r1 + 12, ...
template <uint32_t Target>
void CallWithStackWords(CpuContext* ctx, uint32_t returnAddress, std::initializer_list<uint32_t> registers,
                        std::initializer_list<uint32_t> stackWords) {
  int i = 0;
  for (uint32_t word : registers) ctx->gpr[3 + i++] = word;
  uint32_t at = static_cast<uint32_t>(ctx->gpr[1]) + 8;
  for (uint32_t word : stackWords) {
    Xlat::Store32(at, word);
    at += 4;
  }
  ctx->lr = returnAddress;
  InvokeDirectCpu<Target>(ctx);
}

// A call with floating-point arguments too, into f1.. as doubles.
template <uint32_t Target>
void CallWithFloats(CpuContext* ctx, uint32_t returnAddress, std::initializer_list<uint32_t> integers,
                    std::initializer_list<float> floats) {
  int i = 0;
  for (uint32_t word : integers) ctx->gpr[3 + i++] = word;
  int j = 1;
  for (float value : floats) ctx->fpr[j++] = std::bit_cast<uint64_t>(static_cast<double>(value));
  ctx->lr = returnAddress;
  InvokeDirectCpu<Target>(ctx);
}

}  // namespace synthetic_title
