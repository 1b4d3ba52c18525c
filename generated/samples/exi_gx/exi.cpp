// Hand-written translations, in the generated form, of the EXI driver's
// interrupt, callback, lock and state functions and of the debug UART's
// set-up.
#include "generated/samples/exi_gx/exi_gx_functions.h"
#include "generated/translated.h"

using namespace exi_gx;

namespace {

uint32_t ControlBlock(uint32_t channel) { return kExiControlBlocks + 64u * channel; }

// The interrupt handlers' call of a registered callback: a temporary context
// on the guest stack is cleared and made current for the call, then cleared
// again and the interrupted context made current once more. The replaced
// context routines read r3 only; the callback (unknown target) sees every
// register stored and LR at the literal return address.
void CallOnTemporaryContext(CpuContext* ctx, uint32_t temporary, uint32_t callback, uint32_t channel,
                            uint32_t interrupted, uint32_t returnAddress) {
  ctx->gpr[3] = temporary;
  InvokeDirectCpu<kOSClearContext>(ctx);
  ctx->gpr[3] = temporary;
  InvokeDirectCpu<kOSSetCurrentContext>(ctx);
  ctx->gpr[3] = channel;
  ctx->gpr[4] = interrupted;
  Xlat::CallThroughLr(ctx, callback, returnAddress);
  ctx->gpr[3] = temporary;
  InvokeDirectCpu<kOSClearContext>(ctx);
  ctx->gpr[3] = interrupted;
  InvokeDirectCpu<kOSSetCurrentContext>(ctx);
}

}  // namespace

// EXIClearInterrupts(r3 = channel, r4 = EXI, r5 = transfer complete,
// r6 = external) -> r3 = the old status. Keeps the status register's mask
// bits (0x7F5) and sets the acknowledge bits asked for. The load reads the
// register window plainly; the store address is a run-time value and tested.
// guest-function: name=EXIClearInterrupts
extern "C" void func_800FA038(CpuContext* ctx) {
  const uint32_t r7 = kExiStatusRegisters + 20u * ctx->gpr[3];
  const uint32_t old = Xlat::Load32(r7);
  uint32_t r0 = old & 0x7F5u;
  if (ctx->gpr[4] != 0) r0 |= 0x2u;
  if (ctx->gpr[5] != 0) r0 |= 0x8u;
  if (ctx->gpr[6] != 0) r0 |= 0x800u;
  Xlat::StoreTested32(r7, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[3] = old;
  ctx->gpr[7] = r7;
}

// EXISetExiCallback(r3 = channel, r4 = callback) -> r3 = the old callback.
// The swap and the interrupt-mask update run with interrupts disabled.
// Frame: back chain, LR at +36, r28..r31 at +16..+28, all plain stores.
// guest-function: name=EXISetExiCallback
extern "C" void func_800FA080(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 32, r1);
  r1 -= 32;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 36, r0);
  Xlat::Store32(r1 + 28, ctx->gpr[31]);
  Xlat::Store32(r1 + 24, ctx->gpr[30]);
  Xlat::Store32(r1 + 20, ctx->gpr[29]);
  Xlat::Store32(r1 + 16, ctx->gpr[28]);
  const uint32_t r29 = ctx->gpr[3];       // channel
  const uint32_t r30 = ctx->gpr[4];       // callback
  const uint32_t r31 = ControlBlock(r29);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  InvokeDirectCpu<kOSDisableInterrupts>(ctx);
  const uint32_t r28 = ctx->gpr[3];  // the interrupt state
  const uint32_t old = Xlat::Load32(r31);
  Xlat::StoreTested32(r31, r30);
  ctx->gpr[3] = r29;
  ctx->gpr[4] = r31;
  InvokeDirectCpu<kSetExiInterruptMask>(ctx);
  ctx->gpr[3] = r28;
  InvokeDirectCpu<kOSRestoreInterrupts>(ctx);
  r0 = Xlat::Load32(r1 + 36);
  ctx->gpr[28] = Xlat::Load32(r1 + 16);
  ctx->gpr[29] = Xlat::Load32(r1 + 20);
  ctx->gpr[30] = Xlat::Load32(r1 + 24);
  ctx->gpr[31] = Xlat::Load32(r1 + 28);
  r1 += 32;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = old;
  ctx->lr = r0;
}

// EXIDetach(r3 = channel) -> r3: 0 while the channel is locked by device 0;
// otherwise clears the attached flag, masks the channel's EXI and external
// interrupts (0x500000 >> 3 * channel) and answers 1.
// guest-function: name=EXIDetach
extern "C" void func_800FA4B0(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 28, r0);
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  Xlat::Store32(r1 + 16, ctx->gpr[30]);
  Xlat::Store32(r1 + 12, ctx->gpr[29]);
  const uint32_t r31 = ctx->gpr[3];
  const uint32_t r30 = ControlBlock(r31);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  InvokeDirectCpu<kOSDisableInterrupts>(ctx);
  const uint32_t r29 = ctx->gpr[3];
  uint32_t state = Xlat::Load32(r30 + 12);
  uint32_t answer = 1;
  if ((state & kExiAttached) != 0) {
    if ((state & kExiLocked) != 0 && Xlat::Load32(r30 + 24) == 0) {
      answer = 0;
    } else {
      state &= ~kExiAttached;
      Xlat::StoreTested32(r30 + 12, state);
      ctx->gpr[3] = 0x500000u >> (3u * r31);
      InvokeDirectCpu<kOSMaskInterrupts>(ctx);
    }
  }
  ctx->gpr[3] = r29;
  InvokeDirectCpu<kOSRestoreInterrupts>(ctx);
  r0 = Xlat::Load32(r1 + 28);
  ctx->gpr[29] = Xlat::Load32(r1 + 12);
  ctx->gpr[30] = Xlat::Load32(r1 + 16);
  ctx->gpr[31] = Xlat::Load32(r1 + 20);
  r1 += 24;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = answer;
  ctx->lr = r0;
}

// EXIIntrruptHandler(r3 = interrupt, r4 = interrupted context): channel =
// (interrupt - 9) / 3. Acknowledges the EXI interrupt and calls the channel's
// EXI callback, if any, on a temporary context in its 760-byte frame.
// guest-function: name=EXIIntrruptHandler
extern "C" void func_800FA7A8(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 760, r1);
  r1 -= 760;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 764, r0);
  Xlat::Store32(r1 + 756, ctx->gpr[31]);
  Xlat::Store32(r1 + 752, ctx->gpr[30]);
  const uint32_t r31 = Xlat::Divw(static_cast<uint32_t>(static_cast<int16_t>(ctx->gpr[3])) - 9u, 3);
  const uint32_t r30 = ctx->gpr[4];
  const uint32_t status = kExiStatusRegisters + 20u * r31;
  Xlat::StoreTested32(status, (Xlat::Load32(status) & 0x7F5u) | 0x2u);
  const uint32_t callback = Xlat::Load32(ControlBlock(r31));
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  if (callback != 0) {
    ctx->gpr[30] = r30;
    ctx->gpr[31] = r31;
    CallOnTemporaryContext(ctx, r1 + 16, callback, r31, r30, 0x800FA844u);
    r1 = ctx->gpr[1];
  }
  r0 = Xlat::Load32(r1 + 764);
  ctx->gpr[30] = Xlat::Load32(r1 + 752);
  ctx->gpr[31] = Xlat::Load32(r1 + 756);
  r1 += 760;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

// Transfer-complete interrupt (r3 = interrupt, r4 = context): channel =
// (interrupt - 10) / 3. Masks and acknowledges it; when a callback is pending
// clears its slot, copies a pending immediate read (busy flag 0x2, length at
// +16 up to 4 bytes, buffer at +20) from the data register into the buffer,
// clears the busy flags (0x3) and calls the callback on a temporary context.
// guest-function: unnamed
extern "C" void func_800FA870(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 760, r1);
  r1 -= 760;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 764, r0);
  Xlat::Store32(r1 + 756, ctx->gpr[31]);
  Xlat::Store32(r1 + 752, ctx->gpr[30]);
  Xlat::Store32(r1 + 748, ctx->gpr[29]);
  const uint32_t r31 = Xlat::Divw(static_cast<uint32_t>(static_cast<int16_t>(ctx->gpr[3])) - 10u, 3);
  const uint32_t r30 = ctx->gpr[4];
  const uint32_t r29 = ControlBlock(r31);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  ctx->gpr[3] = 0x200000u >> (3u * r31);
  InvokeDirectCpu<kOSMaskInterrupts>(ctx);
  const uint32_t status = kExiStatusRegisters + 20u * r31;
  Xlat::StoreTested32(status, (Xlat::Load32(status) & 0x7F5u) | 0x8u);
  const uint32_t callback = Xlat::Load32(r29 + 4);
  if (callback != 0) {
    Xlat::StoreTested32(r29 + 4, 0);
    uint32_t state = Xlat::Load32(r29 + 12);
    if ((state & 0x2u) != 0) {
      const uint32_t length = Xlat::Load32(r29 + 16);
      const uint32_t buffer = Xlat::Load32(r29 + 20);
      if (length != 0) {
        const uint32_t data = Xlat::Load32(kExiDataRegisters + 20u * r31);
        if (length == 1) {
          Xlat::StoreTested8(buffer, data >> 24);
        } else {
          const Xlat::AccessGroup bytes = Xlat::AccessGroup::ForStores(buffer, length < 4 ? length : 4);
          for (uint32_t i = 0; i < length && i < 4; ++i) bytes.Store8(i, data >> (24 - 8 * i));
        }
      }
    }
    state = Xlat::Load32(r29 + 12) & ~0x3u;
    Xlat::StoreTested32(r29 + 12, state);
    CallOnTemporaryContext(ctx, r1 + 16, callback, r31, r30, 0x800FAA54u);
    r1 = ctx->gpr[1];
  }
  r0 = Xlat::Load32(r1 + 764);
  ctx->gpr[29] = Xlat::Load32(r1 + 748);
  ctx->gpr[30] = Xlat::Load32(r1 + 752);
  ctx->gpr[31] = Xlat::Load32(r1 + 756);
  r1 += 760;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

// External interrupt (r3 = interrupt, r4 = context): channel =
// (interrupt - 11) / 3. Masks the channel's interrupts (0x700000 >> 3 *
// channel), clears the attached flag and, when an external-interrupt callback
// is set, clears its slot and calls it on a temporary context. The guest
// moves the target through LR (mtlr/blrl).
// guest-function: unnamed
extern "C" void func_800FAA88(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 760, r1);
  r1 -= 760;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 764, r0);
  Xlat::Store32(r1 + 756, ctx->gpr[31]);
  Xlat::Store32(r1 + 752, ctx->gpr[30]);
  Xlat::Store32(r1 + 748, ctx->gpr[29]);
  const uint32_t r31 = Xlat::Divw(static_cast<uint32_t>(static_cast<int16_t>(ctx->gpr[3])) - 11u, 3);
  const uint32_t r30 = ctx->gpr[4];
  const uint32_t r29 = ControlBlock(r31);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  ctx->gpr[3] = 0x700000u >> (3u * r31);
  InvokeDirectCpu<kOSMaskInterrupts>(ctx);
  const uint32_t state = Xlat::Load32(r29 + 12) & ~kExiAttached;
  Xlat::StoreTested32(r29 + 12, state);
  const uint32_t callback = Xlat::Load32(r29 + 8);
  if (callback != 0) {
    Xlat::StoreTested32(r29 + 8, 0);
    CallOnTemporaryContext(ctx, r1 + 16, callback, r31, r30, 0x800FAB28u);
    r1 = ctx->gpr[1];
  }
  r0 = Xlat::Load32(r1 + 764);
  ctx->gpr[29] = Xlat::Load32(r1 + 748);
  ctx->gpr[30] = Xlat::Load32(r1 + 752);
  ctx->gpr[31] = Xlat::Load32(r1 + 756);
  r1 += 760;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

// EXILock(r3 = channel, r4 = device, r5 = unlock callback) -> r3. With
// interrupts disabled: a locked channel queues (device, callback) unless the
// device is queued already, and answers 0; a free one is locked for the
// device (flag 0x10, device at +24) and answers 1.
// guest-function: name=EXILock
extern "C" void func_800FAC6C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 32, r1);
  r1 -= 32;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 36, r0);
  const Xlat::AccessGroup saves = Xlat::AccessGroup::ForStores(r1 + 12, 20);
  saves.StoreWordPair(0, ctx->gpr[27], ctx->gpr[28]);
  saves.StoreWordPair(8, ctx->gpr[29], ctx->gpr[30]);
  saves.Store32(16, ctx->gpr[31]);
  const uint32_t r27 = ctx->gpr[3];
  const uint32_t r28 = ctx->gpr[4];
  const uint32_t r29 = ctx->gpr[5];
  const uint32_t r31 = ControlBlock(r27);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  InvokeDirectCpu<kOSDisableInterrupts>(ctx);
  const uint32_t r30 = ctx->gpr[3];
  uint32_t answer;
  uint32_t state = Xlat::Load32(r31 + 12);
  if ((state & kExiLocked) != 0) {
    const uint32_t count = Xlat::Load32(r31 + 36);
    bool queued = false;
    for (uint32_t i = 0; i < count; ++i) {
      if (Xlat::Load32(r31 + 40 + 8 * i) == r28) {
        queued = true;
        break;
      }
    }
    if (!queued) {
      Xlat::StoreTested32(r31 + 44 + 8 * count, r29);
      Xlat::StoreTested32(r31 + 40 + 8 * count, r28);
      Xlat::StoreTested32(r31 + 36, count + 1);
    }
    answer = 0;
  } else {
    state |= kExiLocked;
    Xlat::StoreTested32(r31 + 12, state);
    Xlat::StoreTested32(r31 + 24, r28);
    answer = 1;
  }
  ctx->gpr[3] = r30;
  InvokeDirectCpu<kOSRestoreInterrupts>(ctx);
  const Xlat::AccessGroup restores = Xlat::AccessGroup::ForLoads(r1 + 12, 20);
  const uint64_t r27r28 = restores.LoadWordPair(0);
  const uint64_t r29r30 = restores.LoadWordPair(8);
  ctx->gpr[31] = restores.Load32(16);
  ctx->gpr[27] = static_cast<uint32_t>(r27r28 >> 32);
  ctx->gpr[28] = static_cast<uint32_t>(r27r28);
  ctx->gpr[29] = static_cast<uint32_t>(r29r30 >> 32);
  ctx->gpr[30] = static_cast<uint32_t>(r29r30);
  r0 = Xlat::Load32(r1 + 36);
  r1 += 32;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = answer;
  ctx->lr = r0;
}

// EXIGetState(r3 = channel) -> r3 = the channel's state word.
// guest-function: name=EXIGetState
extern "C" void func_800FAE3C(CpuContext* ctx) {
  const uint32_t r0 = ctx->gpr[3] << 6;
  ctx->gpr[0] = r0;
  ctx->gpr[3] = Xlat::Load32(kExiControlBlocks + r0 + 12);
}

// UnlockedHandler(r3 = channel): the unlock callback that reads the device
// ID into a word of its frame: EXIGetID(channel, 0, r1 + 8), which reads LR.
// guest-function: name=UnlockedHandler
extern "C" void func_800FAE54(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 20, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[4] = 0;
  ctx->gpr[5] = r1 + 8;
  ctx->lr = 0x800FAE6Cu;
  func_800FAE7C(ctx);
  r1 = ctx->gpr[1];
  r0 = Xlat::Load32(r1 + 20);
  r1 += 16;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

// InitializeUART -> r3: 0 when the UART word at r13 - 28676 already holds the
// magic 0xA5FF005A; otherwise, on a console type with bit 0x10000000, records
// the magic, channel 0 and device 1 and answers 0, else clears the magic and
// answers 2.
// guest-function: name=InitializeUART
extern "C" void func_800FB1F8(CpuContext* ctx) {
  const uint32_t r13 = ctx->gpr[13];
  uint32_t r1 = ctx->gpr[1];
  uint32_t r0 = Xlat::Load32(r13 - 28676);
  if (r0 == 0xA5FF005Au) {
    ctx->gpr[0] = r0;
    ctx->gpr[3] = 0;
    return;
  }
  Xlat::Store32(r1 - 8, r1);
  r1 -= 8;
  r0 = ctx->lr;
  Xlat::Store32(r1 + 12, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  InvokeDirectCpu<kOSGetConsoleType>(ctx);
  uint32_t r3 = ctx->gpr[3];
  if ((r3 & 0x10000000u) != 0) {
    Xlat::StoreTested32(r13 - 28680, 0xA5FF005Au);
    Xlat::StoreTested32(r13 - 28688, 0);
    Xlat::StoreTested32(r13 - 28684, 1);
    r3 = 0;
  } else {
    Xlat::StoreTested32(r13 - 28680, 0);
    r3 = 2;
  }
  r0 = Xlat::Load32(r1 + 12);
  r1 += 8;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->lr = r0;
}

// EXIGetID(r3 = channel, r4 = device, r5 = where the ID goes) -> r3 = 1 when
// the ID was read. For device 0 of channels 0 and 1 it probes first and
// answers from the control block's cache (+28, stamped at +32 with the
// channel's attach time) while that stamp matches; otherwise it locks the
// channel (with UnlockedHandler as the callback for device 0 of channels 0
// and 1, a code address passed as data), selects the device, sends the ID
// command (a zero half-word), reads 4 bytes, deselects and unlocks, and then
// refreshes the cache.
//
// Frame of 0x40 bytes: set-up as one group over old r1 - 0x40 .. + 0x48
// (back chain, r25..r31 at +0x24, LR at +0x44), tear-down as one group over
// +0x20 .. +0x48; the command word in the body is a plain r1 store. The
// replaced EXI routines read no LR; __EXIProbe and EXILock do.
// guest-function: name=EXIGetID
extern "C" void func_800FAE7C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  {
    const Xlat::AccessGroup frame = Xlat::AccessGroup::ForStores(r1 - 0x40, 0x48);
    frame.Store32(0, r1);
    frame.Store32(0x24, ctx->gpr[25]);
    frame.StoreWordPair(0x28, ctx->gpr[26], ctx->gpr[27]);
    frame.StoreWordPair(0x30, ctx->gpr[28], ctx->gpr[29]);
    frame.StoreWordPair(0x38, ctx->gpr[30], ctx->gpr[31]);
    frame.Store32(0x44, lr);
  }
  r1 -= 0x40;
  const uint32_t r31 = ctx->gpr[3];  // channel
  const uint32_t r30 = ctx->gpr[4];  // device
  const uint32_t r29 = ctx->gpr[5];  // ID destination
  const uint32_t r28 = ControlBlock(r31);
  const bool cached = r31 < 2 && r30 == 0;
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[28] = r28;
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  uint32_t answer = 0;
  bool done = false;
  if (cached) {
    ctx->gpr[3] = r31;
    ctx->lr = 0x800FAEC0u;
    func_800FA0FC(ctx);  // __EXIProbe
    if (ctx->gpr[3] == 0) {
      done = true;
    } else {
      const uint32_t stamp = Xlat::Load32(r28 + 32);
      if (stamp != 0 && stamp == Xlat::Load32(0x800030C0u + 4u * r31)) {
        Xlat::StoreTested32(r29, Xlat::Load32(r28 + 28));
        answer = 1;
        done = true;
      }
    }
  }
  if (!done) {
    ctx->gpr[3] = r31;
    ctx->gpr[4] = r30;
    ctx->gpr[5] = cached ? 0x800FAE54u : 0;  // UnlockedHandler
    ctx->lr = 0x800FAF2Cu;
    func_800FAC6C(ctx);  // EXILock
    if (ctx->gpr[3] != 0) {
      uint32_t r27 = 0;  // every step answered
      ctx->gpr[3] = r31;
      ctx->gpr[4] = r30;
      ctx->gpr[5] = 0;
      InvokeDirectCpu<kEXISelect>(ctx);
      if (ctx->gpr[3] != 0) {
        r27 = 1;
        Xlat::Store16(r1 + 0x10, 0);  // the ID command
        ctx->gpr[3] = r31;
        ctx->gpr[4] = r1 + 0x10;
        ctx->gpr[5] = 2;
        ctx->gpr[6] = 1;  // write
        ctx->gpr[7] = 0;
        InvokeDirectCpu<kEXIImm>(ctx);
        r27 &= ctx->gpr[3] != 0 ? 1u : 0u;
        ctx->gpr[3] = r31;
        InvokeDirectCpu<kEXISync>(ctx);
        r27 &= ctx->gpr[3] != 0 ? 1u : 0u;
        ctx->gpr[3] = r31;
        ctx->gpr[4] = r29;
        ctx->gpr[5] = 4;
        ctx->gpr[6] = 0;  // read
        ctx->gpr[7] = 0;
        InvokeDirectCpu<kEXIImm>(ctx);
        r27 &= ctx->gpr[3] != 0 ? 1u : 0u;
        ctx->gpr[3] = r31;
        InvokeDirectCpu<kEXISync>(ctx);
        r27 &= ctx->gpr[3] != 0 ? 1u : 0u;
        ctx->gpr[3] = r31;
        InvokeDirectCpu<kEXIDeselect>(ctx);
      }
      ctx->gpr[27] = r27;
      ctx->gpr[3] = r31;
      InvokeDirectCpu<kEXIUnlock>(ctx);
      answer = r27;
      if (cached && answer != 0) {
        Xlat::StoreTested32(r28 + 28, Xlat::Load32(r29));
        Xlat::StoreTested32(r28 + 32, Xlat::Load32(0x800030C0u + 4u * r31));
      }
    }
  }
  const Xlat::AccessGroup restores = Xlat::AccessGroup::ForLoads(r1 + 0x20, 0x28);
  ctx->gpr[25] = restores.Load32(0x04);
  const uint64_t r26r27 = restores.LoadWordPair(0x08);
  const uint64_t r28r29 = restores.LoadWordPair(0x10);
  const uint64_t r30r31 = restores.LoadWordPair(0x18);
  const uint32_t r0 = restores.Load32(0x24);
  ctx->gpr[26] = static_cast<uint32_t>(r26r27 >> 32);
  ctx->gpr[27] = static_cast<uint32_t>(r26r27);
  ctx->gpr[28] = static_cast<uint32_t>(r28r29 >> 32);
  ctx->gpr[29] = static_cast<uint32_t>(r28r29);
  ctx->gpr[30] = static_cast<uint32_t>(r30r31 >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(r30r31);
  r1 += 0x40;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = answer;
  ctx->lr = r0;
}
