// Hand-written translations, in the generated form, of GX library functions:
// texture-cache and TLUT region callbacks, CP FIFO control, the CP and PE
// interrupt set-up and handler, and small state setters, some of which send
// register writes through the write-gather pipe.
#include "generated/samples/absent_callee.h"
#include "generated/samples/exi_gx/exi_gx_functions.h"
#include "generated/translated.h"

using namespace exi_gx;

namespace {

uint32_t GxState(uint32_t r13) { return Xlat::Load32(r13 - kGxStatePointer); }

// The CP control word (GX state + 8) to the CP control register.
void WriteCpControl(uint32_t r13, uint32_t word) {
  Xlat::StoreTested16(Xlat::Load32(r13 - kCpBase) + kCpControlRegister, word);
}

}  // namespace

// Texture-cache region callback (r3 = texture object) -> r3 = a region.
// Colour-indexed formats (8, 9, 10, the word at +20 of the object) take the
// next of 4 regions at GX state + 648 (counter + 716), all others the next of
// 8 at + 520 (counter + 712).
// guest-function: unnamed
extern "C" void func_800FB468(CpuContext* ctx) {
  const uint32_t r5 = GxState(ctx->gpr[13]);
  const uint32_t r0 = Xlat::Load32(ctx->gpr[3] + 20);
  uint32_t r4;
  uint32_t r3;
  if (r0 == 8 || r0 == 9 || r0 == 10) {
    r4 = Xlat::Load32(r5 + 716);
    r3 = r5 + 648 + 16u * (r4 & 3u);
    r4 += 1;
    Xlat::StoreTested32(r5 + 716, r4);
  } else {
    r4 = Xlat::Load32(r5 + 712);
    r3 = r5 + 520 + 16u * (r4 & 7u);
    r4 += 1;
    Xlat::StoreTested32(r5 + 712, r4);
  }
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(r0, 10, ctx->xer));
  ctx->gpr[0] = r0;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
}

// __GXDefaultTlutRegionCallback(r3 = index) -> GX state + 720 + 16 * index
// for an index below 20, else 0. The compare's CR0 is written back.
// guest-function: name=__GXDefaultTlutRegionCallback
extern "C" void func_800FB4E4(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];
  const uint32_t cr0 = Xlat::CompareUnsigned(r3, 20, ctx->xer);
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, cr0);
  if (r3 >= 20) {
    ctx->gpr[3] = 0;
    return;
  }
  const uint32_t r4 = GxState(ctx->gpr[13]);
  const uint32_t r0 = r3 << 4;
  ctx->gpr[0] = r0;
  ctx->gpr[3] = r4 + 720 + r0;
  ctx->gpr[4] = r4;
}

// GXInitFifoPtrs(r3 = FIFO, r4 = read pointer, r5 = write pointer): with
// interrupts disabled, the pointers at +20 and +24 and their distance at +28,
// plus the FIFO's size (+8) when the write pointer is below the read pointer.
// guest-function: name=GXInitFifoPtrs
extern "C" void func_800FC700(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 32, r1);
  r1 -= 32;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 36, r0);
  Xlat::Store32(r1 + 28, ctx->gpr[31]);
  Xlat::Store32(r1 + 24, ctx->gpr[30]);
  Xlat::Store32(r1 + 20, ctx->gpr[29]);
  const uint32_t r29 = ctx->gpr[3];
  const uint32_t r30 = ctx->gpr[4];
  const uint32_t r31 = ctx->gpr[5];
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  InvokeDirectCpu<kOSDisableInterrupts>(ctx);
  Xlat::StoreTested32(r29 + 20, r30);
  Xlat::StoreTested32(r29 + 24, r31);
  uint32_t distance = r31 - r30;
  if (static_cast<int32_t>(distance) < 0) distance += Xlat::Load32(r29 + 8);
  Xlat::StoreTested32(r29 + 28, distance);
  InvokeDirectCpu<kOSRestoreInterrupts>(ctx);
  r0 = Xlat::Load32(r1 + 36);
  ctx->gpr[29] = Xlat::Load32(r1 + 20);
  ctx->gpr[30] = Xlat::Load32(r1 + 24);
  ctx->gpr[31] = Xlat::Load32(r1 + 28);
  r1 += 32;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

// The object at r3: +12 := r4, +16 := r5.
// guest-function: name=FETweener__setDoneCallFunc_void
extern "C" void func_800FC770(CpuContext* ctx) {
  Xlat::StoreTested32(ctx->gpr[3] + 12, ctx->gpr[4]);
  Xlat::StoreTested32(ctx->gpr[3] + 16, ctx->gpr[5]);
}

XLAT_ABSENT_CALLEE(800FCA24)

// The small frame around a call of 0x800FCA24, which reads LR.
// guest-function: name=IFFifoAlloc
extern "C" void func_800FCA04(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 20, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = 0x800FCA14u;
  func_800FCA24(ctx);
  r1 = ctx->gpr[1];
  r0 = Xlat::Load32(r1 + 20);
  r1 += 16;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

// GXSetBreakPtCallback(r3 = callback) -> r3 = the old one, swapped with
// interrupts disabled.
// guest-function: name=GXSetBreakPtCallback
extern "C" void func_800FCB98(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r13 = ctx->gpr[13];
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 28, r0);
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  Xlat::Store32(r1 + 16, ctx->gpr[30]);
  const uint32_t r30 = ctx->gpr[3];
  const uint32_t r31 = Xlat::Load32(r13 - kBreakPtCallback);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  InvokeDirectCpu<kOSDisableInterrupts>(ctx);
  Xlat::StoreTested32(r13 - kBreakPtCallback, r30);
  InvokeDirectCpu<kOSRestoreInterrupts>(ctx);
  r0 = Xlat::Load32(r1 + 28);
  ctx->gpr[30] = Xlat::Load32(r1 + 16);
  ctx->gpr[31] = Xlat::Load32(r1 + 20);
  r1 += 24;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r31;
  ctx->lr = r0;
}

// GXDisableBreakPt: clears the breakpoint bits 0x2 and 0x20 of the CP
// control word, writes it to the CP control register and clears the
// breakpoint word.
// guest-function: name=GXDisableBreakPt
extern "C" void func_800FCC74(CpuContext* ctx) {
  const uint32_t r13 = ctx->gpr[13];
  const uint32_t r3 = GxState(r13);
  const uint32_t r0 = Xlat::Load32(r3 + 8) & ~0x22u;
  Xlat::StoreTested32(r3 + 8, r0);
  WriteCpControl(r13, r0);
  Xlat::StoreTested32(r13 - kBreakPtWord, 0);
  ctx->gpr[0] = 0;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = Xlat::Load32(r13 - kCpBase);
}

// __GXFifoInit: installs GXCPInterruptHandler (0x800FC558, a code address
// passed as data) for interrupt 0x11, unmasks 0x4000, records the current
// thread and clears the breakpoint callback, the overflow count and the
// breakpoint word.
// guest-function: name=__GXFifoInit
extern "C" void func_800FCCD8(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r13 = ctx->gpr[13];
  Xlat::Store32(r1 - 8, r1);
  r1 -= 8;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 12, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = 0x11;
  ctx->gpr[4] = 0x800FC558u;
  InvokeDirectCpu<kOSSetInterruptHandler>(ctx);
  ctx->gpr[3] = 0x4000;
  InvokeDirectCpu<kOSUnmaskInterrupts>(ctx);
  InvokeDirectCpu<kOSGetCurrentThread>(ctx);
  Xlat::StoreTested32(r13 - kFifoThread, ctx->gpr[3]);
  r0 = 0;
  Xlat::StoreTested32(r13 - kBreakPtCallback, r0);
  Xlat::StoreTested32(r13 - kOverflowCount, r0);
  Xlat::StoreTested32(r13 - kBreakPtWord, r0);
  r0 = Xlat::Load32(r1 + 12);
  r1 += 8;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

namespace {

uint32_t FifoReadEnable(uint32_t r13) {
  const uint32_t state = GxState(r13);
  const uint32_t word = Xlat::Load32(state + 8) | 0x1u;
  Xlat::StoreTested32(state + 8, word);
  WriteCpControl(r13, word);
  return word;
}

}  // namespace

// __GXFifoReadEnable: sets the read-enable bit 0x1 of the CP control word and
// writes the register.
// guest-function: name=__GXFifoReadEnable
extern "C" void func_800FCD24(CpuContext* ctx) {
  const uint32_t r13 = ctx->gpr[13];
  ctx->gpr[0] = FifoReadEnable(r13);
  ctx->gpr[3] = GxState(r13);
  ctx->gpr[4] = Xlat::Load32(r13 - kCpBase);
}
// (r13): no result any caller needs.
extern "C" void func_800FCD24_statefree(uint32_t r13) { FifoReadEnable(r13); }

// __GXFifoReadDisable: clears the read-enable bit and writes the register.
// guest-function: name=__GXFifoReadDisable
extern "C" void func_800FCD4C(CpuContext* ctx) {
  const uint32_t r13 = ctx->gpr[13];
  const uint32_t r3 = GxState(r13);
  const uint32_t r0 = Xlat::Load32(r3 + 8) & ~0x1u;
  Xlat::StoreTested32(r3 + 8, r0);
  WriteCpControl(r13, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = Xlat::Load32(r13 - kCpBase);
}

// __GXFifoLink(r3): bit 0x10 of the CP control word := r3 != 0. The compare
// of r3 leaves CR0 behind.
// guest-function: name=__GXFifoLink
extern "C" void func_800FCD70(CpuContext* ctx) {
  const uint32_t r13 = ctx->gpr[13];
  const uint32_t r3 = ctx->gpr[3];
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(r3, 0, ctx->xer));
  const uint32_t r4 = GxState(r13);
  uint32_t r0 = Xlat::Load32(r4 + 8);
  r0 = r3 != 0 ? (r0 | 0x10u) : (r0 & ~0x10u);
  Xlat::StoreTested32(r4 + 8, r0);
  WriteCpControl(r13, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[3] = Xlat::Load32(r13 - kCpBase);
  ctx->gpr[4] = r4;
}

// __GXWriteFifoIntEnable(r3 = overflow, r4 = underflow): the enables are bits
// 2 and 3 of the CP control word, whose low half goes to the control register.
// guest-function: name=__GXWriteFifoIntEnable
extern "C" void func_800FCDB4(CpuContext* ctx) {
  const uint32_t r13 = ctx->gpr[13];
  const uint32_t r5 = GxState(r13);
  uint32_t r0 = Xlat::Load32(r5 + 8) & ~0xCu;
  r0 |= (ctx->gpr[3] & 1u) << 2;
  r0 |= (ctx->gpr[4] & 1u) << 3;
  Xlat::StoreTested32(r5 + 8, r0);
  WriteCpControl(r13, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[5] = r5;
}

// __GXWriteFifoIntReset(r3 = overflow, r4 = underflow): the same for bits 0
// and 1 of the CP clear word (+16) and the clear register.
// guest-function: name=__GXWriteFifoIntReset
extern "C" void func_800FCE00(CpuContext* ctx) {
  const uint32_t r13 = ctx->gpr[13];
  const uint32_t r5 = GxState(r13);
  uint32_t r0 = Xlat::Load32(r5 + 16) & ~0x3u;
  r0 |= ctx->gpr[3] & 1u;
  r0 |= (ctx->gpr[4] & 1u) << 1;
  Xlat::StoreTested32(r5 + 16, r0);
  Xlat::StoreTested16(Xlat::Load32(r13 - kCpBase) + kCpClearRegister, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[5] = r5;
}

// -> r3 = the thread recorded for the FIFO, replaced by the current thread,
// with interrupts disabled.
// guest-function: unnamed
extern "C" void func_800FCE4C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r13 = ctx->gpr[13];
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 28, r0);
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  Xlat::Store32(r1 + 16, ctx->gpr[30]);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  InvokeDirectCpu<kOSDisableInterrupts>(ctx);
  const uint32_t r31 = ctx->gpr[3];
  const uint32_t r30 = Xlat::Load32(r13 - kFifoThread);
  InvokeDirectCpu<kOSGetCurrentThread>(ctx);
  Xlat::StoreTested32(r13 - kFifoThread, ctx->gpr[3]);
  ctx->gpr[3] = r31;
  InvokeDirectCpu<kOSRestoreInterrupts>(ctx);
  r0 = Xlat::Load32(r1 + 28);
  ctx->gpr[30] = Xlat::Load32(r1 + 16);
  ctx->gpr[31] = Xlat::Load32(r1 + 20);
  r1 += 24;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r30;
  ctx->lr = r0;
}

// GXCPInterruptHandler(r3 = interrupt, r4 = context). Records the CP status
// half-word at GX state + 12, then for each enabled condition:
//   underflow (0x2, enable 0x8): resume the FIFO's thread, re-arm overflow;
//   overflow  (0x1, enable 0x4): count it, disarm it, suspend the thread;
//   breakpoint (0x10, enable 0x20): disable it and call the breakpoint
//   callback on a temporary context.
// guest-function: name=GXCPInterruptHandler
extern "C" void func_800FC558(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r13 = ctx->gpr[13];
  Xlat::Store32(r1 - 744, r1);
  r1 -= 744;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 748, r0);
  Xlat::Store32(r1 + 740, ctx->gpr[31]);
  Xlat::Store32(r1 + 736, ctx->gpr[30]);
  const uint32_t r30 = ctx->gpr[4];
  // One group over the small data this handler reads, r13 - 32184 .. r13 - 28668.
  const Xlat::AccessGroup smallData = Xlat::AccessGroup::ForLoads(r13 - kGxStatePointer, 3520);
  const uint32_t r31 = smallData.Load32(0);
  const uint32_t cpBase = smallData.Load32(kGxStatePointer - kCpBase);
  const uint32_t status = Xlat::Load16(cpBase + kCpStatusRegister);
  Xlat::StoreTested16(r31 + 12, status);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  // The enables as they stood when the interrupt came: re-arming overflow
  // below does not make a pending overflow count in the same call.
  const uint32_t control = Xlat::Load32(r31 + 8);
  if ((control & 0x8u) != 0 && (status & 0x2u) != 0) {
    ctx->gpr[3] = Xlat::Load32(r13 - kFifoThread);
    InvokeDirectCpu<kOSResumeThread>(ctx);
    ctx->gpr[3] = 1;
    ctx->gpr[4] = 1;
    func_800FCE00(ctx);
    ctx->gpr[3] = 1;
    ctx->gpr[4] = 0;
    func_800FCDB4(ctx);
  }
  if ((control & 0x4u) != 0 && (status & 0x1u) != 0) {
    Xlat::StoreTested32(r13 - kOverflowCount, Xlat::Load32(r13 - kOverflowCount) + 1);
    ctx->gpr[3] = 0;
    ctx->gpr[4] = 1;
    func_800FCDB4(ctx);
    ctx->gpr[3] = 1;
    ctx->gpr[4] = 0;
    func_800FCE00(ctx);
    ctx->gpr[3] = Xlat::Load32(r13 - kFifoThread);
    InvokeDirectCpu<kOSSuspendThread>(ctx);
  }
  if ((control & 0x20u) != 0 && (status & 0x10u) != 0) {
    func_800FCC74(ctx);  // GXDisableBreakPt
    const uint32_t callback = Xlat::Load32(r13 - kBreakPtCallback);
    if (callback != 0) {
      const uint32_t temporary = r1 + 8;
      ctx->gpr[3] = temporary;
      InvokeDirectCpu<kOSClearContext>(ctx);
      ctx->gpr[3] = temporary;
      InvokeDirectCpu<kOSSetCurrentContext>(ctx);
      Xlat::CallThroughCtr(ctx, callback, 0x800FC6C8u);
      ctx->gpr[3] = temporary;
      InvokeDirectCpu<kOSClearContext>(ctx);
      ctx->gpr[3] = r30;
      InvokeDirectCpu<kOSSetCurrentContext>(ctx);
    }
  }
  r1 = ctx->gpr[1];
  r0 = Xlat::Load32(r1 + 748);
  ctx->gpr[30] = Xlat::Load32(r1 + 736);
  ctx->gpr[31] = Xlat::Load32(r1 + 740);
  r1 += 744;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

// Sets GX state fields chosen by r3: 1 stores the half-word r4 at +4, the
// byte (r4 == 0) at +0 and the half-word 1 at +2, and for r4 != 0 sets dirty
// bit 0x8 at +1268; 2 stores the byte (r4 != 0) at +1265.
// guest-function: unnamed
extern "C" void func_800FDCC8(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];
  const uint32_t r4 = ctx->gpr[4];
  const uint32_t r5 = GxState(ctx->gpr[13]);
  uint32_t r0 = ctx->gpr[0];
  if (r3 == 1) {
    Xlat::StoreTested16(r5 + 4, r4);
    r0 = r4 == 0 ? 1 : 0;
    Xlat::StoreTested8(r5 + 0, r0);
    r0 = 1;
    Xlat::StoreTested16(r5 + 2, r0);
    if (r4 != 0) {
      r0 = Xlat::Load32(r5 + 1268) | 0x8u;
      Xlat::StoreTested32(r5 + 1268, r0);
    }
  } else if (r3 == 2) {
    r0 = r4 != 0 ? 1 : 0;
    Xlat::StoreTested8(r5 + 1265, r0);
  }
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(r3, r3 == 1 ? 1 : 2, ctx->xer));
  ctx->gpr[0] = r0;
  ctx->gpr[5] = r5;
}

// __GXPEInit: installs the PE handlers 0x800FE078 and 0x800FE100 for
// interrupts 0x12 and 0x13, clears the two PE callback words, unmasks 0x2000
// and 0x1000, and sets the low four bits of the PE half-word register at
// (PE base) + 10.
// guest-function: name=__GXPEInit
extern "C" void func_800FE184(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r13 = ctx->gpr[13];
  Xlat::Store32(r1 - 8, r1);
  r1 -= 8;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 12, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = 0x12;
  ctx->gpr[4] = 0x800FE078u;
  InvokeDirectCpu<kOSSetInterruptHandler>(ctx);
  ctx->gpr[3] = 0x13;
  ctx->gpr[4] = 0x800FE100u;
  InvokeDirectCpu<kOSSetInterruptHandler>(ctx);
  r0 = 0;
  Xlat::StoreTested32(r13 - 28624, r0);
  Xlat::StoreTested32(r13 - 28620, r0);
  ctx->gpr[3] = 0x2000;
  InvokeDirectCpu<kOSUnmaskInterrupts>(ctx);
  ctx->gpr[3] = 0x1000;
  InvokeDirectCpu<kOSUnmaskInterrupts>(ctx);
  const uint32_t r4 = Xlat::Load32(r13 - kPeBase);
  r0 = Xlat::Load16(r4 + 10) | 0x000Fu;
  Xlat::StoreTested16(r4 + 10, r0);
  r0 = Xlat::Load32(r1 + 12);
  r1 += 8;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[4] = r4;
  ctx->lr = r0;
}

namespace {

// Bits 18 and 19 of the word at GX state + 184 + 4 * r3 from r4 and r5, sent
// as a BP register write; the half-word at + 2 cleared.
uint32_t SetBpWord(uint32_t r3, uint32_t r4, uint32_t r5, uint32_t r13) {
  const uint32_t state = GxState(r13);
  const uint32_t address = state + 184 + 4u * r3;
  uint32_t word = Xlat::Load32(address) & ~0xC0000u;
  word |= (r4 & 1u) << 18;
  word |= (r5 & 1u) << 19;
  Xlat::StoreTested32(address, word);
  Xlat::PipeStore8(0x61);
  Xlat::PipeStore32(word);
  Xlat::StoreTested16(state + 2, 0);
  return word;
}

uint32_t SetPixelBit19(uint32_t r3, uint32_t r13) {
  const uint32_t state = GxState(r13);
  uint32_t word = Xlat::Load32(state + 516) & ~0x80000u;
  word |= (r3 & 1u) << 19;
  Xlat::StoreTested32(state + 516, word);
  Xlat::PipeStore8(0x61);
  Xlat::PipeStore32(0xFE080000u);
  Xlat::PipeStore8(0x61);
  Xlat::PipeStore32(word);
  return word;
}

// GXSetNumChans: count in bits 4-6 of the word at + 516, XF 0x1009 := count,
// dirty bit 0x4 at + 1268. Returns the dirty word (r0).
uint32_t SetNumChans(uint32_t r3, uint32_t r13) {
  const uint32_t state = GxState(r13);
  uint32_t word = Xlat::Load32(state + 516) & ~0x70u;
  word |= (r3 & 7u) << 4;
  Xlat::StoreTested32(state + 516, word);
  Xlat::PipeStore8(0x10);
  Xlat::PipeStore32(0x1009);
  Xlat::PipeStore32(r3);
  const uint32_t dirty = Xlat::Load32(state + 1268) | 0x4u;
  Xlat::StoreTested32(state + 1268, dirty);
  return dirty;
}

}  // namespace

// guest-function: unnamed
extern "C" void func_800FE4C8(CpuContext* ctx) {
  const uint32_t word = SetBpWord(ctx->gpr[3], ctx->gpr[4], ctx->gpr[5], ctx->gpr[13]);
  ctx->gpr[0] = 0;
  ctx->gpr[6] = word;
}
// (r3, r4, r5, r13): no result any caller needs.
extern "C" void func_800FE4C8_statefree(uint32_t r3, uint32_t r4, uint32_t r5, uint32_t r13) {
  SetBpWord(r3, r4, r5, r13);
}

// r3 with 1 and 2 exchanged into bits 14-15 of the word at GX state + 516;
// dirty bit 0x4 at + 1268.
// guest-function: unnamed
extern "C" void func_800FE52C(CpuContext* ctx) {
  uint32_t r3 = ctx->gpr[3];
  if (r3 == 1) {
    r3 = 2;
  } else if (r3 == 2) {
    r3 = 1;
  }
  const uint32_t r4 = GxState(ctx->gpr[13]);
  uint32_t r0 = Xlat::Load32(r4 + 516) & ~0xC000u;
  r0 |= (r3 & 3u) << 14;
  Xlat::StoreTested32(r4 + 516, r0);
  r0 = Xlat::Load32(r4 + 1268) | 0x4u;
  Xlat::StoreTested32(r4 + 1268, r0);
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(ctx->gpr[3], 1, ctx->xer));
  ctx->gpr[0] = r0;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
}

// guest-function: unnamed
extern "C" void func_800FE57C(CpuContext* ctx) { ctx->gpr[0] = SetPixelBit19(ctx->gpr[3], ctx->gpr[13]); }
// (r3, r13): no result any caller needs.
extern "C" void func_800FE57C_statefree(uint32_t r3, uint32_t r13) { SetPixelBit19(r3, r13); }

// guest-function: name=GXSetNumChans
extern "C" void func_800FF744(CpuContext* ctx) { ctx->gpr[0] = SetNumChans(ctx->gpr[3], ctx->gpr[13]); }
// (r3, r13) -> r0.
extern "C" uint64_t func_800FF744_statefree(uint32_t r3, uint32_t r13) { return SetNumChans(r3, r13); }
// (r3, r13): for callers that do not use r0.
extern "C" void func_800FF744_statefree_v0(uint32_t r3, uint32_t r13) { SetNumChans(r3, r13); }
