// Hand-written translation, in the generated form, of the debugger nub's
// serial communication: the driver entries of the communication table are
// computed calls, the send and receive buffers plain guest memory.
#include <cstdint>

#include "generated/samples/os_threads_time/os_threads_time.h"
#include "generated/samples/runtime_db_dsp/runtime_db_dsp.h"
#include "generated/translated.h"

namespace {

using namespace RuntimeDbDsp;

// The body of the small routines that call one entry of the communication
// table: a 16-byte frame holding LR, the entry loaded into r12 and CTR, bctrl
// with the literal return address, then the epilogue. `incomingLr` is the
// LR value the routine saves (its caller's return address).
inline void CallCommEntry(CpuContext* ctx, uint32_t entryOffset, uint32_t incomingLr, uint32_t returnAddress) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 16, r1);  // stwu r1,-16(r1)
  r1 -= 16;
  const uint32_t r0 = incomingLr;
  Xlat::Store32(r1 + 20, r0);
  const uint32_t r12 = Xlat::Load32(kCommTable + entryOffset);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[12] = r12;
  Xlat::CallThroughCtr(ctx, r12, returnAddress);
  r1 = ctx->gpr[1];
  const uint32_t saved = Xlat::Load32(r1 + 20);
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1 + 16;
  ctx->lr = saved;
}

// A 16-byte frame of its own around an inlined body that calls.
struct Frame16 {
  explicit Frame16(CpuContext* context) : ctx(context) {
    const uint32_t r1 = ctx->gpr[1];
    Xlat::Store32(r1 - 16, r1);
    Xlat::Store32(r1 + 4, ctx->lr);  // stw r0,20(r1) after the stwu
    ctx->gpr[0] = ctx->lr;
    ctx->gpr[1] = r1 - 16;
  }
  void Leave() const {
    const uint32_t r1 = ctx->gpr[1];
    const uint32_t saved = Xlat::Load32(r1 + 20);
    ctx->gpr[0] = saved;
    ctx->gpr[1] = r1 + 16;
    ctx->lr = saved;
  }
  CpuContext* ctx;
};

constexpr uint32_t kReleaseReturn = 0x800E4C6Cu;
constexpr uint32_t kReserveReturn = 0x800E4C9Cu;
constexpr uint32_t kEnableInterruptsReturn = 0x800E4EC4u;

}  // namespace

// EnableMetroTRKInterrupts: EnableEXI2Interrupts carried inline.
// guest-function: name=EnableMetroTRKInterrupts
extern "C" void func_800E47C0(CpuContext* ctx) {
  const Frame16 frame(ctx);
  CallCommEntry(ctx, kCommEnableInterrupts, 0x800E47D0u, kEnableInterruptsReturn);
  frame.Leave();
}

// TRK_board_display: r3 = message for OSReport.
// guest-function: name=TRK_board_display
extern "C" void func_800E4C28(CpuContext* ctx) {
  const Frame16 frame(ctx);
  PpcCrClearInline<6>(ctx);
  ctx->lr = 0x800E4C3Cu;
  InvokeDirectCpu<0x8001601C>(ctx);  // OSReport
  frame.Leave();
}

// UnreserveEXI2Port: returns what the driver's release entry returns.
// guest-function: name=UnreserveEXI2Port
extern "C" void func_800E4C4C(CpuContext* ctx) { CallCommEntry(ctx, kCommRelease, ctx->lr, kReleaseReturn); }

// ReserveEXI2Port.
// guest-function: name=ReserveEXI2Port
extern "C" void func_800E4C7C(CpuContext* ctx) { CallCommEntry(ctx, kCommReserve, ctx->lr, kReserveReturn); }

// TRKReadUARTPoll: r3 = where to put the next received byte. Returns 0 when a
// byte was delivered, 4 when none waited, -1 when the driver's read failed.
// guest-function: name=TRKReadUARTPoll
extern "C" void func_800E4CAC(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  const uint32_t xer = ctx->xer;

  Xlat::Store32(r1 - 24, r1);  // stwu r1,-24(r1)
  r1 -= 24;
  Xlat::Store32(r1 + 28, lr);
  Xlat::Store64(r1 + 16, (uint64_t{ctx->gpr[30]} << 32) | ctx->gpr[31]);  // stmw r30,16(r1)
  const uint32_t r31 = ctx->gpr[3];
  uint32_t r30 = 4;

  uint32_t index = Xlat::Load32(kSerialReceiveIndex);
  uint32_t count = Xlat::Load32(kSerialReceiveCount);
  uint32_t cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(index, count, xer));
  if (static_cast<int32_t>(index) >= static_cast<int32_t>(count)) {
    index = 0;
    Xlat::Store32(kSerialReceiveIndex, 0);
    ctx->gpr[0] = lr;
    ctx->gpr[1] = r1;
    ctx->gpr[30] = r30;
    ctx->gpr[31] = r31;
    ctx->cr = cr;
    uint32_t r12 = Xlat::Load32(kCommTable + kCommBytesWaiting);
    ctx->gpr[12] = r12;
    Xlat::CallThroughCtr(ctx, r12, 0x800E4CF0u);
    count = ctx->gpr[3];
    cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(count, 0, xer));
    if (static_cast<int32_t>(count) > 0) {
      cr = Xlat::WithCrField(cr, 1, Xlat::CompareUnsigned(count, kSerialReceiveLimit, xer));
      if (count > kSerialReceiveLimit) count = kSerialReceiveLimit;
      Xlat::Store32(kSerialReceiveCount, count);
      ctx->gpr[3] = kSerialReceiveBuffer;
      ctx->gpr[4] = count;
      ctx->cr = cr;
      r12 = Xlat::Load32(kCommTable + kCommRead);
      ctx->gpr[12] = r12;
      Xlat::CallThroughCtr(ctx, r12, 0x800E4D2Cu);
      const uint32_t status = ctx->gpr[3];
      cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(status, 0, xer));
      if (status != 0) {
        r30 = 0xFFFFFFFFu;
        count = 0;
        Xlat::Store32(kSerialReceiveCount, 0);
      }
    } else {
      count = 0;
      Xlat::Store32(kSerialReceiveCount, 0);
    }
  }
  if (static_cast<int32_t>(index) < static_cast<int32_t>(count)) {
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(index, count, xer));
    Xlat::StoreTested8(r31, Xlat::Load8(kSerialReceiveBuffer + index));
    Xlat::Store32(kSerialReceiveIndex, index + 1);
    r30 = 0;
  }
  ctx->gpr[3] = r30;
  const uint32_t saved = Xlat::Load32(r1 + 28);
  const uint64_t regs = Xlat::Load64(r1 + 16);
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1 + 24;
  ctx->gpr[30] = static_cast<uint32_t>(regs >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(regs);
  ctx->lr = saved;
  ctx->cr = cr;
}

// WriteUART1: r3 = byte to send; appends it to the send buffer.
// guest-function: name=WriteUART1
extern "C" void func_800E4D9C(CpuContext* ctx) {
  const uint32_t index = Xlat::Load32(kSerialSendIndex);
  const uint32_t ea = kSerialSendBuffer + index;
  if (Xlat::InRegisterWindow(ea)) [[unlikely]] {
    MemoryInline::Write8Slow(ea, static_cast<uint8_t>(ctx->gpr[3]));
  } else {
    Xlat::Store8(ea, ctx->gpr[3]);
  }
  Xlat::Store32(kSerialSendIndex, index + 1);
  ctx->gpr[0] = index + 1;
  ctx->gpr[3] = 0;
}

// WriteUARTFlush: pads the send buffer with zeros and hands all 2,048 bytes
// to the driver's write entry. Returns 0, or -1 when the write failed.
// guest-function: name=WriteUARTFlush
extern "C" void func_800E4DC4(CpuContext* ctx) {
  uint32_t index = Xlat::Load32(kSerialSendIndex);
  // Eight bytes per loop iteration, one group each.
  while (kSerialSendSize - index >= 8 && index < kSerialSendSize) {
    const uint32_t ea = kSerialSendBuffer + index;
    const Xlat::AccessGroup g = Xlat::AccessGroup::ForStores(ea, 8);
    if (g.Resolved()) {
      g.StoreWordPair(0, 0, 0);
    } else {
      for (uint32_t k = 0; k < 8; ++k) MemoryInline::WriteResolvedFallback<uint8_t>(ea + k, 0);
    }
    index += 8;
  }
  for (; index < kSerialSendSize; ++index) Xlat::StoreTested8(kSerialSendBuffer + index, 0);

  const Frame16 frame(ctx);
  ctx->gpr[3] = kSerialSendBuffer;
  ctx->gpr[4] = kSerialSendSize;
  const uint32_t r12 = Xlat::Load32(kCommTable + kCommWrite);
  ctx->gpr[12] = r12;
  Xlat::CallThroughCtr(ctx, r12, 0x800E4E70u);
  const uint32_t status = ctx->gpr[3];
  Xlat::Store32(kSerialSendIndex, 0);
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(status, 0, ctx->xer));
  ctx->gpr[3] = status == 0 ? 0 : 0xFFFFFFFFu;
  frame.Leave();
}

// EnableEXI2Interrupts.
// guest-function: name=EnableEXI2Interrupts
extern "C" void func_800E4EA4(CpuContext* ctx) { CallCommEntry(ctx, kCommEnableInterrupts, ctx->lr, kEnableInterruptsReturn); }

// TRKInitializeIntDrivenUART: the driver's initialise entry with TRKEXICallBack
// as its handler in r4. Returns 0.
// guest-function: name=TRKInitializeIntDrivenUART
extern "C" void func_800E4ED4(CpuContext* ctx) {
  ctx->gpr[4] = kTrkExiCallBack;
  CallCommEntry(ctx, kCommInit, ctx->lr, 0x800E4EFCu);
  ctx->gpr[3] = 0;
}

// TRKEXICallBack: r3 = channel, r4 = the interrupted code's register-save
// record. Lets the scheduler run again and hands the record to the nub.
// guest-function: name=TRKEXICallBack
extern "C" void func_800E5010(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - 16, r1);  // stwu r1,-16(r1)
  r1 -= 16;
  Xlat::Store32(r1 + 20, lr);
  Xlat::Store32(r1 + 12, ctx->gpr[31]);
  const uint32_t r31 = ctx->gpr[4];
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;
  ctx->lr = 0x800E5028u;
  func_80107C44(ctx);  // OSEnableScheduler
  ctx->gpr[3] = r31;
  ctx->gpr[4] = 0x500;
  InvokeDirectCpu<0x800E4B9C>(ctx);  // TRKLoadContext (reads no LR)
  r1 = ctx->gpr[1];
  ctx->gpr[31] = Xlat::Load32(r1 + 12);
  const uint32_t saved = Xlat::Load32(r1 + 20);
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1 + 16;
  ctx->lr = saved;
}

// TRKTargetContinue: resumes the target with the port released around it.
// guest-function: name=TRKTargetContinue
extern "C" void func_800E5048(CpuContext* ctx) {
  const Frame16 frame(ctx);
  Xlat::Store32(kNubTargetStopped, 0);
  ctx->gpr[0] = 0;
  CallCommEntry(ctx, kCommRelease, 0x800E505Cu, kReleaseReturn);
  ctx->lr = 0x800E5060u;
  InvokeDirectCpu<0x800E306C>(ctx);  // TRKSwapAndGo
  CallCommEntry(ctx, kCommReserve, 0x800E5064u, kReserveReturn);
  ctx->gpr[3] = 0;
  frame.Leave();
}

