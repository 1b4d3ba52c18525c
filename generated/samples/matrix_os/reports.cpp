// Hand-written translation, in the generated form, of the SDK routines that
// report machine state: the context module's start-up message, the machine
// check handler for DMA errors, the register dump and the unhandled-exception
// path with the case bodies of its jump table.
#include <bit>
#include <cstdint>

#include "generated/os/ppc_mfhid2_binding.h"
#include "generated/runtime_library/runtime_library.h"
#include "generated/samples/matrix_os/matrix_os.h"
#include "generated/samples/os_threads_time/os_threads_time.h"
#include "generated/samples/runtime_db_dsp/runtime_db_dsp.h"
#include "generated/translated.h"

namespace {

using namespace MatrixOs;

constexpr uint32_t kOSReport = 0x8001601Cu;
constexpr uint32_t kPPCHalt = 0x800F8C20u;

// One variadic OSReport call: the format and up to six words in r3..r9, CR
// bit 6 cleared (no floating-point arguments), the literal return address.
// The caller has stored its changed registers; OSReport may change any
// volatile one.
inline void Report(CpuContext* ctx, uint32_t returnAddress, uint32_t format, uint32_t a = 0, uint32_t b = 0,
                   uint32_t c = 0, uint32_t d = 0, uint32_t e = 0, uint32_t f = 0) {
  ctx->gpr[3] = format;
  ctx->gpr[4] = a;
  ctx->gpr[5] = b;
  ctx->gpr[6] = c;
  ctx->gpr[7] = d;
  ctx->gpr[8] = e;
  ctx->gpr[9] = f;
  PpcCrClearInline<6>(ctx);
  ctx->lr = returnAddress;
  InvokeDirectCpu<kOSReport>(ctx);
}

// The epilogue of __OSUnhandledException's 32-byte frame: r27..r31 and LR
// back, r1 up. The case bodies of its jump table run it as their own.
inline void UnhandledEpilogue(CpuContext* ctx) {
  const uint32_t r1 = ctx->gpr[1];
  const Xlat::AccessGroup frame = Xlat::AccessGroup::ForLoads(r1 + 12, 20);
  ctx->gpr[27] = frame.Load32(0);
  for (uint32_t n = 28; n < 32; n += 2) {
    const uint64_t pair = frame.LoadWordPair(4 * (n - 27));
    ctx->gpr[n] = static_cast<uint32_t>(pair >> 32);
    ctx->gpr[n + 1] = static_cast<uint32_t>(pair);
  }
  const uint32_t r0 = Xlat::Load32(r1 + 36);
  ctx->gpr[0] = r0;
  ctx->lr = r0;
  ctx->gpr[1] = r1 + 32;
}

// A case body: one report from the registers __OSUnhandledException holds
// (r28 exception, r29 record, r30 DSISR, r31 DAR), PPCHalt, the epilogue.
inline void UnhandledCase(CpuContext* ctx, uint32_t caseAddress, uint32_t format, uint32_t a, uint32_t b) {
  Report(ctx, caseAddress + 0x14, format, a, b);
  InvokeDirectCpu<kPPCHalt>(ctx);
  UnhandledEpilogue(ctx);
}

inline uint32_t Srr0Of(const CpuContext* ctx) { return Xlat::Load32(ctx->gpr[29] + kCtxSrr0); }

// f1 = the double at `address`, converted by __cvt_fp2unsigned.
inline uint32_t DoubleAsUnsigned(CpuContext* ctx, uint32_t address) {
  ctx->fpr[1] = Xlat::Load64(address);
  func_800E57DC(ctx);
  return ctx->gpr[3];
}

}  // namespace

// __OSContextInit: OSSwitchFPUContext handles exception 7 (floating point
// unavailable); no register-save record owns the FPU yet.
// guest-function: name=__OSContextInit
extern "C" void func_801057EC(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - 8, r1);  // stwu r1,-8(r1)
  r1 -= 8;
  Xlat::Store32(r1 + 12, lr);
  const uint32_t table = Xlat::Load32(kExceptionTablePointer);
  Xlat::StoreTested32(table + 4 * 7, 0x80105768u);
  Xlat::Store32(kFpuContext, 0);
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = Message::kContextInit;
  PpcCrClearInline<6>(ctx);
  func_800F8D24(ctx);  // DBPrintf
  r1 = ctx->gpr[1];
  const uint32_t saved = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1 + 8;
  ctx->lr = saved;
}

// DMAErrorHandler: r3 = error, r4 = register-save record; variadic.
// guest-function: name=DMAErrorHandler
extern "C" void func_80104E34(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - 120, r1);  // stwu r1,-120(r1)
  r1 -= 120;
  Xlat::Store32(r1 + 124, lr);
  Xlat::Store32(r1 + 116, ctx->gpr[31]);
  // The variadic save area: f1..f8 only when CR bit 6 says they were passed.
  if (Xlat::CrBit(ctx->cr, 6)) {
    for (uint32_t n = 0; n < 8; ++n) {
      const uint32_t ea = r1 + 40 + 8 * n;
      const uint64_t bits = ctx->fpr[1 + n];
      if (Xlat::InRegisterWindow(ea) || Xlat::InRegisterWindow(ea + 7)) [[unlikely]] {
        MemoryInline::WriteResolvedFallbackFloat64(ea, std::bit_cast<double>(bits));
      } else {
        Xlat::Store64(ea, bits);
      }
    }
  }
  for (uint32_t n = 0; n < 8; ++n) Xlat::Store32(r1 + 8 + 4 * n, ctx->gpr[3 + n]);
  const uint32_t r31 = ctx->gpr[4];
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;

  DispatchKnownTranslatedCpuTargetStatic<0x800F8C34>(ctx);  // PPCMfhid2
  const uint32_t hid2 = ctx->gpr[3];
  Xlat::Store32(r1 + 112, hid2);
  Report(ctx, 0x80104EA8u, Message::kMachineCheck);
  const uint32_t srr1 = Xlat::Load32(r31 + kCtxSrr1);
  Report(ctx, 0x80104EBCu, Message::kHid2Srr1, Xlat::Load32(r1 + 112), srr1);
  uint32_t h = Xlat::Load32(r1 + 112);
  if ((h & 0x00F00000u) == 0 || (Xlat::Load32(r31 + kCtxSrr1) & 0x00200000u) == 0) {
    Report(ctx, 0x80104EE8u, Message::kNotDmaRelated);
    ctx->gpr[3] = r31;
    ctx->lr = 0x80104EF0u;
    func_801054C0(ctx);  // OSDumpContext
    InvokeDirectCpu<kPPCHalt>(ctx);
  }
  Report(ctx, 0x80104F04u, Message::kDmaError);
  Report(ctx, 0x80104F10u, Message::kDmaErrorsCleared);
  const uint32_t bits[4] = {0x00800000u, 0x00400000u, 0x00200000u, 0x00100000u};
  for (uint32_t k = 0; k < 4; ++k) {
    h = Xlat::Load32(r1 + 112);
    if ((h & bits[k]) != 0) Report(ctx, 0x80104F2Cu + 0x18 * k, Message::kDmaBit[k]);
  }
  ctx->gpr[3] = Xlat::Load32(r1 + 112);
  InvokeDirectCpu<0x800F8C3C>(ctx);  // writes HID2 back (map name PPCMtpmc3)

  r1 = ctx->gpr[1];
  ctx->gpr[31] = Xlat::Load32(r1 + 116);
  const uint32_t saved = Xlat::Load32(r1 + 124);
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1 + 120;
  ctx->lr = saved;
}

// OSDumpContext: r3 = register-save record.
// guest-function: name=OSDumpContext
extern "C" void func_801054C0(CpuContext* ctx) {
  constexpr uint32_t kFrameSize = 768;
  constexpr uint32_t kStackRecord = 16;  // a record of its own inside the frame
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - kFrameSize, r1);  // stwu
  r1 -= kFrameSize;
  Xlat::Store32(r1 + kFrameSize + 4, lr);
  const Xlat::AccessGroup saves = Xlat::AccessGroup::ForStores(r1 + kFrameSize - 20, 20);  // stmw r27
  saves.Store32(0, ctx->gpr[27]);
  saves.StoreWordPair(4, ctx->gpr[28], ctx->gpr[29]);
  saves.StoreWordPair(12, ctx->gpr[30], ctx->gpr[31]);
  const uint32_t r31 = ctx->gpr[3];
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;

  Report(ctx, 0x801054E0u, Message::kContextHeader, r31);
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t low = Xlat::Load32(r31 + 4 * i);
    const uint32_t high = Xlat::Load32(r31 + 4 * (i + 16));
    Report(ctx, 0x80105510u, Message::kGprPair, i, low, low, i + 16, high, high);
  }
  Report(ctx, 0x8010553Cu, Message::kLrCr, Xlat::Load32(r31 + kCtxLr), Xlat::Load32(r31 + kCtxCr));
  Report(ctx, 0x80105554u, Message::kSrr, Xlat::Load32(r31 + kCtxSrr0), Xlat::Load32(r31 + kCtxSrr1));
  Report(ctx, 0x80105564u, Message::kGqrHeader);
  for (uint32_t i = 0; i < 4; ++i) {
    Report(ctx, 0x80105588u, Message::kGqrPair, i, Xlat::Load32(r31 + kCtxGqr + 4 * i), i + 4,
           Xlat::Load32(r31 + kCtxGqr + 4 * (i + 4)));
  }

  const uint32_t state = Xlat::Load16(r31 + kCtxState);
  ctx->cr = Xlat::WithRecord(ctx->cr, state & 0x1u, ctx->xer);
  if ((state & 0x1u) != 0) {
    InvokeDirectCpu<0x80105BD4>(ctx);  // OSDisableInterrupts
    const uint32_t enabled = ctx->gpr[3];
    ctx->gpr[29] = enabled;
    ctx->lr = 0x801055B8u;
    func_80105330(ctx);  // OSGetCurrentContext
    const uint32_t current = ctx->gpr[3];
    ctx->gpr[28] = current;
    ctx->gpr[3] = r1 + kStackRecord;
    InvokeDirectCpu<0x8010549C>(ctx);  // OSClearContext
    ctx->gpr[3] = r1 + kStackRecord;
    InvokeDirectCpu<0x801052D4>(ctx);  // OSSetCurrentContext

    Report(ctx, 0x801055DCu, Message::kFprHeader);
    for (uint32_t i = 0; i < 32; i += 2) {
      const uint32_t even = DoubleAsUnsigned(ctx, r31 + kCtxFpr + 8 * i);
      const uint32_t odd = DoubleAsUnsigned(ctx, r31 + kCtxFpr + 8 * (i + 1));
      Report(ctx, 0x80105620u, Message::kFprPair, i, even, i + 1, odd);
    }
    Report(ctx, 0x80105638u, Message::kPsfHeader);
    for (uint32_t i = 0; i < 32; i += 2) {
      const uint32_t even = DoubleAsUnsigned(ctx, r31 + kCtxPairs + 8 * i);
      const uint32_t odd = DoubleAsUnsigned(ctx, r31 + kCtxPairs + 8 * (i + 1));
      Report(ctx, 0x8010567Cu, Message::kPsfPair, i, even, i + 1, odd);
    }
    ctx->gpr[3] = r1 + kStackRecord;
    InvokeDirectCpu<0x8010549C>(ctx);  // OSClearContext
    ctx->gpr[3] = current;
    InvokeDirectCpu<0x801052D4>(ctx);  // OSSetCurrentContext
    ctx->gpr[3] = enabled;
    InvokeDirectCpu<0x80105BFC>(ctx);  // OSRestoreInterrupts
  }

  Report(ctx, 0x801056B4u, Message::kFrameHeader);
  uint32_t frame = Xlat::Load32(r31 + 4);
  uint32_t count = 0;
  while (frame != 0 && frame != 0xFFFFFFFFu && count < 16) {
    ++count;
    Report(ctx, 0x801056E4u, Message::kFrame, frame, Xlat::Load32(frame), Xlat::Load32(frame + 4));
    frame = Xlat::Load32(frame);
  }

  r1 = ctx->gpr[1];
  const Xlat::AccessGroup restores = Xlat::AccessGroup::ForLoads(r1 + kFrameSize - 20, 20);  // lmw r27
  ctx->gpr[27] = restores.Load32(0);
  ctx->gpr[28] = restores.Load32(4);
  ctx->gpr[29] = restores.Load32(8);
  ctx->gpr[30] = restores.Load32(12);
  ctx->gpr[31] = restores.Load32(16);
  const uint32_t saved = Xlat::Load32(r1 + kFrameSize + 4);
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1 + kFrameSize;
  ctx->lr = saved;
}

// __OSUnhandledException: r3 = exception number (low byte), r4 = record,
// r5 = DSISR, r6 = DAR.
// guest-function: name=__OSUnhandledException
extern "C" void func_8010597C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - 32, r1);  // stwu r1,-32(r1)
  r1 -= 32;
  Xlat::Store32(r1 + 36, lr);
  const Xlat::AccessGroup saves = Xlat::AccessGroup::ForStores(r1 + 12, 20);  // stmw r27,12(r1)
  saves.Store32(0, ctx->gpr[27]);
  saves.StoreWordPair(4, ctx->gpr[28], ctx->gpr[29]);
  saves.StoreWordPair(12, ctx->gpr[30], ctx->gpr[31]);
  const uint32_t r28 = ctx->gpr[3] & 0xFFu;
  const uint32_t r29 = ctx->gpr[4];
  const uint32_t r30 = ctx->gpr[5];
  const uint32_t r31 = ctx->gpr[6];
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[28] = r28;
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;

  if ((Xlat::Load32(r29 + kCtxSrr1) & 0x2u) != 0) {
    const uint32_t handler = Xlat::Load32(kErrorHandlerTable + 4 * r28);
    if (handler != 0) {
      ctx->lr = 0x801059C0u;
      func_80107C04(ctx);  // OSDisableScheduler
      ctx->gpr[3] = r28;
      ctx->gpr[4] = r29;
      ctx->gpr[5] = r30;
      ctx->gpr[6] = r31;
      ctx->gpr[12] = handler;
      Xlat::CallThroughCtr(ctx, handler, 0x801059E4u);
      ctx->lr = 0x801059E8u;
      func_80107C44(ctx);  // OSEnableScheduler
      ctx->lr = 0x801059ECu;
      func_801080E8(ctx);  // __OSReschedule
      ctx->gpr[3] = ctx->gpr[29];
      InvokeDirectCpu<0x801053BC>(ctx);  // OSLoadContext
    }
    if (ctx->gpr[28] == 8) {
      ctx->gpr[3] = ctx->gpr[29];
      InvokeDirectCpu<0x801053BC>(ctx);  // OSLoadContext
    }
  }

  Report(ctx, 0x80105A2Cu, Message::kUnhandled, ctx->gpr[28]);
  ctx->gpr[3] = ctx->gpr[29];
  ctx->lr = 0x80105A34u;
  func_801054C0(ctx);  // OSDumpContext
  Report(ctx, 0x80105A4Cu, Message::kDsisrDar, ctx->gpr[30], ctx->gpr[31]);
  InvokeDirectCpu<0x801088F8>(ctx);  // OSGetTime -> r3:r4
  {
    const uint32_t high = ctx->gpr[3];
    const uint32_t low = ctx->gpr[4];
    // A 64-bit variadic argument goes in an even register pair: r5:r6.
    Report(ctx, 0x80105A68u, Message::kTimeBase, 0, high, low);
  }

  const uint32_t exception = ctx->gpr[28];
  uint32_t target = 0x80105B48u;  // past the table: straight to the halt
  if (exception <= 15) target = Xlat::JumpTableEntry(kUnhandledJumpTable, exception);
  switch (target) {
    case 0x80105AA0u:
      Report(ctx, 0x80105AB4u, Message::kCase[0], Srr0Of(ctx), ctx->gpr[31]);
      break;
    case 0x80105AB8u:
      func_80105AB8(ctx);
      return;
    case 0x80105ACCu:
      func_80105ACC(ctx);
      return;
    case 0x80105AE4u:
      func_80105AE4(ctx);
      return;
    case 0x80105AFCu:
      func_80105AFC(ctx);
      return;
    case 0x80105B48u:
      break;
    default:
      Xlat::JumpThroughCtr(ctx, target);
      return;
  }
  InvokeDirectCpu<kPPCHalt>(ctx);
  UnhandledEpilogue(ctx);
}

// Case bodies of __OSUnhandledException's jump table: they start inside its
// frame with its registers.
// guest-function: unnamed
extern "C" void func_80105AB8(CpuContext* ctx) { UnhandledCase(ctx, 0x80105AB8u, Message::kCase[1], Srr0Of(ctx), 0); }

// guest-function: unnamed
extern "C" void func_80105ACC(CpuContext* ctx) {
  UnhandledCase(ctx, 0x80105ACCu, Message::kCase[2], Srr0Of(ctx), ctx->gpr[31]);
}

// guest-function: unnamed
extern "C" void func_80105AE4(CpuContext* ctx) { UnhandledCase(ctx, 0x80105AE4u, Message::kCase[3], Srr0Of(ctx), 0); }

// guest-function: unnamed
extern "C" void func_80105AFC(CpuContext* ctx) {
  UnhandledCase(ctx, 0x80105AFCu, Message::kCase[4], ctx->gpr[30], ctx->gpr[31]);
}
