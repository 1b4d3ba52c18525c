// Hand-written translation, in the generated form, of the SDK's alarm set-up
// and cancellation and of the timer interrupt's register-saving entry.
#include <cstdint>

#include "generated/samples/matrix_os/matrix_os.h"
#include "generated/samples/matrix_os/os_frames.h"
#include "generated/samples/os_threads_time/os_threads_time.h"
#include "generated/translated.h"

XLAT_DECLARE_FUNCTION(func_80103FA8);  // InsertAlarm

namespace {

using namespace MatrixOs;

constexpr uint32_t kDecrementerExceptionHandler = 0x80104628u;

}  // namespace

// OSInitAlarm: installs the timer handler as exception 8 unless it is there.
// guest-function: name=OSInitAlarm
extern "C" void func_80103F50(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;

  Xlat::Store32(r1 - 8, r1);  // stwu r1,-8(r1)
  r1 -= 8;
  uint32_t r0 = lr;
  Xlat::Store32(r1 + 12, r0);

  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = 8;
  func_80103DEC(ctx);  // __OSGetExceptionHandler(8)
  const uint32_t current = ctx->gpr[3];
  cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(current, kDecrementerExceptionHandler, xer));
  if (current != kDecrementerExceptionHandler) {
    Xlat::Store32(kAlarmQueueTail, 0);
    Xlat::Store32(kAlarmQueueHead, 0);
    ctx->gpr[0] = 0;
    ctx->gpr[3] = 8;
    ctx->gpr[4] = kDecrementerExceptionHandler;
    func_80103DD0(ctx);  // __OSSetExceptionHandler(8, DecrementerExceptionHandler)
  }
  r0 = Xlat::Load32(r1 + 12);
  r1 += 8;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
  ctx->cr = cr;
}

// OSCreateAlarm: an alarm with no handler is not queued.
// guest-function: name=OSCreateAlarm
extern "C" void func_80103F9C(CpuContext* ctx) {
  Xlat::StoreTested32(ctx->gpr[3] + kAlarmHandler, 0);
  ctx->gpr[0] = 0;
}

// OSCancelAlarm: r3 = alarm.
// guest-function: name=OSCancelAlarm
extern "C" void func_801042DC(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;
  const uint32_t alarm = ctx->gpr[3];

  Xlat::Store32(r1 - 24, r1);  // stwu r1,-24(r1)
  r1 -= 24;
  Xlat::Store32(r1 + 28, lr);
  Xlat::Store64(r1 + 16, (uint64_t{ctx->gpr[30]} << 32) | ctx->gpr[31]);  // stmw r30,16(r1)
  const uint32_t r31 = alarm;

  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;
  InvokeDirectCpu<0x80105BD4>(ctx);  // OSDisableInterrupts
  const uint32_t r30 = ctx->gpr[3];
  ctx->gpr[30] = r30;

  const uint32_t handler = Xlat::Load32(r31 + kAlarmHandler);
  cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(handler, 0, xer));
  if (handler != 0) {
    const uint32_t next = Xlat::Load32(r31 + kAlarmNext);
    const uint32_t prev = Xlat::Load32(r31 + kAlarmPrev);
    if (next == 0) {
      Xlat::Store32(kAlarmQueueTail, prev);
    } else {
      Xlat::StoreTested32(next + kAlarmPrev, prev);
    }
    if (prev != 0) {
      Xlat::StoreTested32(prev + kAlarmNext, next);
    } else {
      Xlat::Store32(kAlarmQueueHead, next);
      if (next != 0) {
        ctx->cr = cr;
        MatrixOsFrames::ProgramTimer(ctx, Xlat::Load64(next + kAlarmFire), 0x80104378u);
        cr = ctx->cr;
      }
    }
    Xlat::StoreTested32(r31 + kAlarmHandler, 0);
  }
  ctx->gpr[3] = r30;
  ctx->cr = cr;
  InvokeDirectCpu<0x80105BFC>(ctx);  // OSRestoreInterrupts(enabled)

  const uint32_t savedLr = Xlat::Load32(r1 + 28);
  const uint64_t saved = Xlat::Load64(r1 + 16);  // lmw r30,16(r1)
  ctx->gpr[30] = static_cast<uint32_t>(saved >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(saved);
  ctx->gpr[0] = savedLr;
  ctx->gpr[1] = r1 + 24;
  ctx->lr = savedLr;
}

// DecrementerExceptionCallback: r3 = exception number, r4 = the interrupted
// code's register-save record. Fires the head alarm when it is due.
// guest-function: name=DecrementerExceptionCallback
extern "C" void func_801043F8(CpuContext* ctx) {
  constexpr uint32_t kFrameSize = 752;
  constexpr uint32_t kFrameRecord = 24;  // the record the handler runs on
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - kFrameSize, r1);  // stwu
  r1 -= kFrameSize;
  Xlat::Store32(r1 + kFrameSize + 4, lr);
  Xlat::Store64(r1 + kFrameSize - 8, (uint64_t{ctx->gpr[30]} << 32) | ctx->gpr[31]);  // stmw r30
  const uint32_t r31 = ctx->gpr[4];
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;

  // Back to the interrupted code through OSLoadContext; the guest code after
  // it is carried on as ordinary code.
  auto resume = [&] {
    ctx->gpr[3] = r31;
    InvokeDirectCpu<0x801053BC>(ctx);  // OSLoadContext
  };

  uint32_t alarm = Xlat::Load32(kAlarmQueueHead);
  if (alarm == 0) {
    resume();
  } else {
    ctx->lr = 0x80104438u;
    InvokeDirectCpu<0x80108918>(ctx);  // __OSGetSystemTime
    const uint64_t now = (uint64_t{ctx->gpr[3]} << 32) | ctx->gpr[4];
    alarm = Xlat::Load32(kAlarmQueueHead);
    const uint64_t fire = Xlat::Load64(alarm + kAlarmFire);
    ctx->gpr[30] = alarm;
    if (static_cast<int64_t>(now) < static_cast<int64_t>(fire)) {
      MatrixOsFrames::ProgramTimer(ctx, fire, 0x80104474u);
      resume();
    } else {
      // Unlink the head.
      const uint32_t next = Xlat::Load32(alarm + kAlarmNext);
      Xlat::Store32(kAlarmQueueHead, next);
      if (next == 0) {
        Xlat::Store32(kAlarmQueueTail, 0);
      } else {
        Xlat::StoreTested32(next + kAlarmPrev, 0);
      }
      const uint32_t handler = Xlat::Load32(alarm + kAlarmHandler);
      Xlat::StoreTested32(alarm + kAlarmHandler, 0);
      Xlat::Store32(r1 + 8, handler);
      const uint64_t period = Xlat::Load64(alarm + 24);
      if (static_cast<int64_t>(period) > 0) {
        ctx->gpr[3] = alarm;
        ctx->gpr[5] = 0;
        ctx->gpr[6] = 0;
        ctx->gpr[7] = handler;
        ctx->lr = 0x80104520u;
        func_80103FA8(ctx);  // InsertAlarm
      }
      const uint32_t head = Xlat::Load32(kAlarmQueueHead);
      if (head != 0) MatrixOsFrames::ProgramTimer(ctx, Xlat::Load64(head + kAlarmFire), 0x80104548u);

      ctx->lr = 0x80104554u;
      func_80107C04(ctx);  // OSDisableScheduler
      ctx->gpr[3] = r1 + kFrameRecord;
      InvokeDirectCpu<0x8010549C>(ctx);  // OSClearContext
      ctx->gpr[3] = r1 + kFrameRecord;
      InvokeDirectCpu<0x801052D4>(ctx);  // OSSetCurrentContext
      const uint32_t fired = Xlat::Load32(r1 + 8);
      ctx->gpr[3] = ctx->gpr[30];
      ctx->gpr[4] = r31;
      ctx->gpr[12] = fired;
      Xlat::CallThroughCtr(ctx, fired, 0x80104590u);
      ctx->gpr[3] = r1 + kFrameRecord;
      InvokeDirectCpu<0x8010549C>(ctx);  // OSClearContext
      ctx->gpr[3] = r31;
      InvokeDirectCpu<0x801052D4>(ctx);  // OSSetCurrentContext
      ctx->lr = 0x801045B0u;
      func_80107C44(ctx);  // OSEnableScheduler
      ctx->lr = 0x801045B4u;
      func_801080E8(ctx);  // __OSReschedule
      resume();
    }
  }
  r1 = ctx->gpr[1];
  const uint64_t saved = Xlat::Load64(r1 + kFrameSize - 8);  // lmw r30
  ctx->gpr[30] = static_cast<uint32_t>(saved >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(saved);
  const uint32_t r0 = Xlat::Load32(r1 + kFrameSize + 4);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + kFrameSize;
  ctx->lr = r0;
}

// DecrementerExceptionHandler: saves the interrupted registers into the record
// at r4 and continues in DecrementerExceptionCallback.
// guest-function: name=DecrementerExceptionHandler
extern "C" void func_80104628(CpuContext* ctx) {
  MatrixOsFrames::SaveInterruptedRegisters(ctx);
  func_801043F8(ctx);  // DecrementerExceptionCallback
}

