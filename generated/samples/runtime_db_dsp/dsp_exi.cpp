// Hand-written translation, in the generated form, of the DSP library's task
// list maintenance and of EXIImmEx. Stores through task pointers carry the
// hardware-register test.
#include <cstdint>

#include "generated/samples/runtime_db_dsp/runtime_db_dsp.h"
#include "generated/translated.h"

namespace {

using namespace RuntimeDbDsp;

inline uint32_t SmallData(const CpuContext* ctx, int32_t offset) { return ctx->gpr[13] + static_cast<uint32_t>(offset); }

}  // namespace

// __DSP_exec_task: r3 = the task leaving the DSP (may be null), r4 = the task
// taking it over. Each mail waits until the DSP has read the previous one.
// guest-function: name=__DSP_exec_task
extern "C" void func_800F94C4(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - 24, r1);  // stwu r1,-24(r1)
  r1 -= 24;
  Xlat::Store32(r1 + 28, lr);
  Xlat::Store64(r1 + 16, (uint64_t{ctx->gpr[30]} << 32) | ctx->gpr[31]);  // stmw r30,16(r1)
  const uint32_t r30 = ctx->gpr[3];
  const uint32_t r31 = ctx->gpr[4];
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;

  uint32_t r0 = lr;
  uint32_t r3 = 0;
  // DSPSendMailToDSP(mail), then spin on the mailbox's busy bit.
  auto send = [&](uint32_t mail) {
    ctx->gpr[3] = mail;
    InvokeDirectCpu<0x800F8DAC>(ctx);  // DSPSendMailToDSP (reads no LR)
    do {
      if (IsBaseTranslatedCpuTargetActive<0x800F8D74>()) {
        r3 = static_cast<uint32_t>(func_800F8D74_statefree_v0());
      } else {
        r0 = Xlat::Load16(0xCC005000u);
        r3 = r0 & 0x8000u;
        ctx->gpr[0] = r0;
      }
    } while (r3 != 0);
    ctx->gpr[3] = r3;
  };

  if (r30 != 0) {
    send(Xlat::Load32(r30 + 24));  // DRAM image: main-memory address
    send(Xlat::Load32(r30 + 28));  // length
    send(Xlat::Load32(r30 + 32));  // DSP address
  } else {
    send(0);
    send(0);
    send(0);
  }
  send(Xlat::Load32(r31 + 12));  // IRAM image: main-memory address
  send(Xlat::Load32(r31 + 16));  // length
  send(Xlat::Load32(r31 + 20));  // DSP address
  if (Xlat::Load32(r31 + kTaskState) == 0) {
    send(Xlat::Load16(r31 + 36));  // init vector
    send(0);
    send(0);
    send(0);
  } else {
    send(Xlat::Load16(r31 + 38));  // resume vector
    send(Xlat::Load32(r31 + 24));
    send(Xlat::Load32(r31 + 28));
    send(Xlat::Load32(r31 + 32));
  }

  r1 = ctx->gpr[1];
  const uint64_t saved = Xlat::Load64(r1 + 16);  // lmw r30,16(r1)
  ctx->gpr[30] = static_cast<uint32_t>(saved >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(saved);
  r0 = Xlat::Load32(r1 + 28);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 24;
  ctx->lr = r0;
}

// __DSP_insert_task: r3 = task; keeps the list in ascending priority order,
// a task going behind those of equal priority.
// guest-function: name=__DSP_insert_task
extern "C" void func_800F97F0(CpuContext* ctx) {
  const uint32_t task = ctx->gpr[3];
  const uint32_t xer = ctx->xer;
  const uint32_t firstWord = SmallData(ctx, kDspFirstTask);
  const uint32_t lastWord = SmallData(ctx, kDspLastTask);
  uint32_t cr = ctx->cr;

  const uint32_t first = Xlat::Load32(firstWord);
  cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(first, 0, xer));
  if (first == 0) {
    Xlat::StoreTested32(SmallData(ctx, kDspCurrentTask), task);
    Xlat::StoreTested32(lastWord, task);
    Xlat::StoreTested32(firstWord, task);
    Xlat::StoreTested32(task + kTaskPrev, 0);
    Xlat::StoreTested32(task + kTaskNext, 0);
    ctx->cr = cr;
    return;
  }
  const uint32_t priority = Xlat::Load32(task + kTaskPriority);
  for (uint32_t at = first; at != 0; at = Xlat::Load32(at + kTaskNext)) {
    const uint32_t atPriority = Xlat::Load32(at + kTaskPriority);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(priority, atPriority, xer));
    if (priority < atPriority) {
      const uint32_t prev = Xlat::Load32(at + kTaskPrev);
      Xlat::StoreTested32(task + kTaskPrev, prev);
      Xlat::StoreTested32(at + kTaskPrev, task);
      Xlat::StoreTested32(task + kTaskNext, at);
      if (prev == 0) {
        Xlat::StoreTested32(firstWord, task);
      } else {
        Xlat::StoreTested32(prev + kTaskNext, task);
      }
      ctx->cr = cr;
      return;
    }
  }
  const uint32_t last = Xlat::Load32(lastWord);
  Xlat::StoreTested32(last + kTaskNext, task);
  Xlat::StoreTested32(task + kTaskNext, 0);
  Xlat::StoreTested32(task + kTaskPrev, last);
  Xlat::StoreTested32(lastWord, task);
  ctx->cr = cr;
}

// __DSP_remove_task: r3 = task; marks it done and unlinks it. The current task
// becomes the one after it (the first one when it was the last).
// guest-function: name=__DSP_remove_task
extern "C" void func_800F9890(CpuContext* ctx) {
  const uint32_t task = ctx->gpr[3];
  const uint32_t xer = ctx->xer;
  const uint32_t firstWord = SmallData(ctx, kDspFirstTask);
  const uint32_t lastWord = SmallData(ctx, kDspLastTask);
  const uint32_t currentWord = SmallData(ctx, kDspCurrentTask);

  Xlat::StoreTested32(task + kTaskFlags, 0);
  Xlat::StoreTested32(task + kTaskState, 3);
  const uint32_t next = Xlat::Load32(task + kTaskNext);
  const uint32_t prev = Xlat::Load32(task + kTaskPrev);
  uint32_t cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(Xlat::Load32(firstWord), task, xer));
  if (Xlat::Load32(firstWord) == task) {
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(next, 0, xer));
    if (next != 0) {
      Xlat::StoreTested32(firstWord, next);
      Xlat::StoreTested32(next + kTaskPrev, 0);
      Xlat::StoreTested32(currentWord, next);
    } else {
      Xlat::StoreTested32(currentWord, 0);
      Xlat::StoreTested32(lastWord, 0);
      Xlat::StoreTested32(firstWord, 0);
    }
  } else if (Xlat::Load32(lastWord) == task) {
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(task, task, xer));
    Xlat::StoreTested32(lastWord, prev);
    Xlat::StoreTested32(prev + kTaskNext, 0);
    Xlat::StoreTested32(currentWord, Xlat::Load32(firstWord));
  } else {
    Xlat::StoreTested32(currentWord, next);
    Xlat::StoreTested32(prev + kTaskNext, next);
    Xlat::StoreTested32(next + kTaskPrev, prev);
  }
  ctx->gpr[0] = 3;
  ctx->cr = cr;
}

// EXIImmEx: r3 = channel, r4 = buffer, r5 = length, r6 = mode. Transfers in
// pieces of up to four bytes; returns 1, or 0 when EXIImm or EXISync failed.
// guest-function: name=EXIImmEx
extern "C" void func_800F9C74(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  const uint32_t xer = ctx->xer;

  Xlat::Store32(r1 - 40, r1);  // stwu r1,-40(r1)
  r1 -= 40;
  Xlat::Store32(r1 + 44, lr);
  // stmw r27,20(r1) as single stores through r1.
  for (uint32_t n = 27; n < 32; ++n) Xlat::Store32(r1 + 20 + 4 * (n - 27), ctx->gpr[n]);
  const uint32_t r27 = ctx->gpr[3];  // channel
  uint32_t r28 = ctx->gpr[4];        // buffer
  uint32_t r29 = ctx->gpr[5];        // length
  const uint32_t r30 = ctx->gpr[6];  // mode
  uint32_t r31 = 0;
  uint32_t result = 1;
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[27] = r27;
  ctx->gpr[30] = r30;

  uint32_t cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(r29, 0, xer));
  while (r29 != 0) {
    r31 = r29 < 4 ? r29 : 4u;
    ctx->gpr[3] = r27;
    ctx->gpr[4] = r28;
    ctx->gpr[5] = r31;
    ctx->gpr[6] = r30;
    ctx->gpr[7] = 0;
    ctx->gpr[28] = r28;
    ctx->gpr[29] = r29;
    ctx->gpr[31] = r31;
    ctx->cr = cr;
    InvokeDirectCpu<0x800F9A18>(ctx);  // EXIImm (reads no LR)
    cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(ctx->gpr[3], 0, xer));
    if (ctx->gpr[3] == 0) {
      result = 0;
      break;
    }
    ctx->gpr[3] = r27;
    ctx->cr = cr;
    ctx->lr = 0x800F9CDCu;
    InvokeDirectCpu<0x800F9E00>(ctx);  // EXISync
    cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(ctx->gpr[3], 0, xer));
    if (ctx->gpr[3] == 0) {
      result = 0;
      break;
    }
    r29 -= r31;
    r28 += r31;
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r29, 0, xer));
  }
  r1 = ctx->gpr[1];
  ctx->gpr[3] = result;
  const uint32_t saved = Xlat::Load32(r1 + 44);
  for (uint32_t n = 27; n < 32; ++n) ctx->gpr[n] = Xlat::Load32(r1 + 20 + 4 * (n - 27));
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1 + 40;
  ctx->lr = saved;
  ctx->cr = cr;
}

