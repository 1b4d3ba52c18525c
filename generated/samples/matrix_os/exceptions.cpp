// Hand-written translation, in the generated form, of the SDK's exception
// vector, handler tables, error handlers and debugger hooks. Low memory is
// reached through its physical alias at address 0 where the guest does so.
#include <cstdint>

#include "generated/samples/matrix_os/matrix_os.h"
#include "generated/samples/matrix_os/os_frames.h"
#include "generated/translated.h"

namespace {

using namespace MatrixOs;

constexpr uint32_t kOSDefaultExceptionHandler = 0x80103E9Cu;
// Physical low-memory words.
constexpr uint32_t kPhysExceptionRecord = 0xC0u;
constexpr uint32_t kPhysCurrentContext = 0xD4u;
constexpr uint32_t kPhysHandlerTable = 0x3000u;

// The common tail of OSExceptionVector from the SRR1 update on: r5 holds the
// interrupted SRR1.
inline void ExceptionVectorTail(CpuContext* ctx, uint32_t r5, uint32_t cr, uint32_t xer) {
  ctx->srr1 = PpcMfmsrInline(ctx) | 0x30u;
  const uint32_t r3 = 0;  // exception number of this vector
  const uint32_t r4 = Xlat::Load32(kPhysCurrentContext);
  const uint32_t recoverable = r5 & 0x2u;  // rlwinm. r5,r5,0,30,30
  cr = Xlat::WithRecord(cr, recoverable, xer);
  uint32_t handler;
  if (recoverable == 0) {
    handler = kOSDefaultExceptionHandler;
  } else {
    handler = Xlat::Load32(kPhysHandlerTable + 4 * r3);
  }
  ctx->srr0 = handler;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = handler;
  ctx->cr = cr;
  // rfi: a return.
}

// OSDefaultExceptionHandler and the entry four bytes before it.
inline void DefaultExceptionHandlerBody(CpuContext* ctx) {
  MatrixOsFrames::SaveInterruptedRegisters(ctx);
  ctx->gpr[5] = PPC_ReadSpr(18);  // DSISR
  ctx->gpr[6] = PPC_ReadSpr(19);  // DAR
  func_8010597C(ctx);  // __OSUnhandledException
}

}  // namespace

// InquiryCallback: r4 = the drive's command block.
// guest-function: name=InquiryCallback
extern "C" void func_80103734(CpuContext* ctx) {
  const uint32_t block = ctx->gpr[4];
  const uint32_t xer = ctx->xer;
  const uint32_t state = Xlat::Load32(block + 12);
  const uint32_t cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(state, 0, xer));
  uint32_t value;
  if (state == 0) {
    value = Xlat::Load16(0x8026D042u) | 0x8000u;
  } else {
    value = 1;
  }
  Xlat::Store16(0x800030E6u, value);
  ctx->gpr[0] = value;
  ctx->cr = cr;
}

// __OSDBIntegrator: hands control to the debugger; its blr goes to the new LR.
// guest-function: name=__OSDBIntegrator
extern "C" void func_80103DA8(CpuContext* ctx) {
  const uint32_t r5 = 0x40u;
  Xlat::Store32(r5 + 0xC, ctx->lr);  // physical 0x4C
  const uint32_t destination = Xlat::Load32(r5 + 0x8) | 0x80000000u;  // physical 0x48
  ctx->lr = destination;
  ctx->msr = 0x30u;
  ctx->gpr[3] = 0x30u;
  ctx->gpr[5] = r5;
}

// __OSDBJump: calls the debugger's entry at 0x60, then runs on into
// __OSSetExceptionHandler.
// guest-function: name=__OSDBJump
extern "C" void func_80103DCC(CpuContext* ctx) {
  ctx->lr = 0x80103DD0u;
  InvokeDirectCpu<0x60>(ctx);
  func_80103DD0(ctx);
}

// __OSSetExceptionHandler: r3 = exception number (low byte), r4 = handler;
// returns the previous handler.
// guest-function: name=__OSSetExceptionHandler
extern "C" void func_80103DD0(CpuContext* ctx) {
  const uint32_t index = ctx->gpr[3] & 0xFFu;
  const uint32_t slot = Xlat::Load32(kExceptionTablePointer) + 4 * index;
  const uint32_t previous = Xlat::Load32(slot);
  Xlat::StoreTested32(slot, ctx->gpr[4]);
  ctx->gpr[0] = 4 * index;
  ctx->gpr[3] = previous;
  ctx->gpr[5] = slot - 4 * index;
}

// __OSGetExceptionHandler: r3 = exception number (low byte).
// guest-function: name=__OSGetExceptionHandler
extern "C" void func_80103DEC(CpuContext* ctx) {
  const uint32_t index = ctx->gpr[3] & 0xFFu;
  ctx->gpr[0] = 4 * index;
  ctx->gpr[3] = Xlat::Load32(Xlat::Load32(kExceptionTablePointer) + 4 * index);
  ctx->gpr[4] = Xlat::Load32(kExceptionTablePointer);
}

// OSExceptionVector: saves the volatile state of the interrupted code into the
// record at physical 0xC0 and points SRR0 at the handler.
// guest-function: name=OSExceptionVector
extern "C" void func_80103E00(CpuContext* ctx) {
  PPC_WriteSpr(272, ctx->gpr[4]);  // mtsprg0 r4
  const uint32_t record = Xlat::Load32(kPhysExceptionRecord);
  Xlat::StoreTested32(record + 12, ctx->gpr[3]);
  Xlat::StoreTested32(record + 16, PPC_ReadSpr(272));
  Xlat::StoreTested32(record + 20, ctx->gpr[5]);
  Xlat::StoreTested16(record + kCtxState, Xlat::Load16(record + kCtxState) | 0x2u);
  Xlat::StoreTested32(record + kCtxCr, ctx->cr);
  Xlat::StoreTested32(record + kCtxLr, ctx->lr);
  Xlat::StoreTested32(record + kCtxCtr, ctx->ctr);
  Xlat::StoreTested32(record + kCtxXer, ctx->xer);
  Xlat::StoreTested32(record + kCtxSrr0, ctx->srr0);
  const uint32_t srr1 = ctx->srr1;
  Xlat::StoreTested32(record + kCtxSrr1, srr1);
  ExceptionVectorTail(ctx, srr1, ctx->cr, ctx->xer);
}

// The second half of OSExceptionVector, entered with r5 = the saved SRR1.
// guest-function: unnamed
extern "C" void func_80103E58(CpuContext* ctx) { ExceptionVectorTail(ctx, ctx->gpr[5], ctx->cr, ctx->xer); }

// guest-function: unnamed
extern "C" void func_80103E98(CpuContext* ctx) { DefaultExceptionHandlerBody(ctx); }

// guest-function: name=OSDefaultExceptionHandler
extern "C" void func_80103E9C(CpuContext* ctx) { DefaultExceptionHandlerBody(ctx); }

// OSSetErrorHandler: r3 = error number (u16), r4 = handler; returns the old one.
// guest-function: name=OSSetErrorHandler
extern "C" void func_80105960(CpuContext* ctx) {
  const uint32_t offset = (ctx->gpr[3] & 0xFFFFu) * 4;
  const uint32_t previous = Xlat::Load32(kErrorHandlerTable + offset);
  Xlat::Store32(kErrorHandlerTable + offset, ctx->gpr[4]);
  ctx->gpr[0] = offset;
  ctx->gpr[3] = previous;
}

// The low byte of the word at 0xCC006024 in r3, the word in r0.
// guest-function: unnamed
extern "C" void func_80103F2C(CpuContext* ctx) {
  const uint32_t word = Xlat::Load32(0xCC006024u);
  ctx->gpr[0] = word;
  ctx->gpr[3] = word & 0xFFu;
}

// guest-function: unnamed
extern "C" void func_80103F40(CpuContext* ctx) { ctx->gpr[3] += 0x80000000u; }

// guest-function: unnamed
extern "C" void func_80103F48(CpuContext* ctx) { ctx->gpr[3] += 0x80000000u; }

