// Hand-written translation, in the generated form, of the OS library's SRAM
// access: the control block at 0x8026D100 (64-byte image, write offset at
// +0x40, saved interrupt level +0x44, locked +0x48, sync +0x4C), its EXI
// transfers, locking and committing, and the sound-mode and wireless-ID
// accessors built on them.
#include <cstdint>

#include "generated/samples/exi_gx/exi_gx_functions.h"
#include "generated/samples/os_threads_time/os_threads_time.h"
#include "generated/samples/runtime_db_dsp/runtime_db_dsp.h"
#include "generated/translated.h"

using Xlat::CompareSigned;
using Xlat::CompareUnsigned;
using Xlat::WithCrField;

namespace {

constexpr uint32_t kSramBlock = 0x8026D100u;
constexpr uint32_t kSramOffset = 0x8026D140u;
constexpr uint32_t kSramLevel = 0x8026D144u;
constexpr uint32_t kSramLocked = 0x8026D148u;
constexpr uint32_t kSramSync = 0x8026D14Cu;

// The LR literals of one inlined copy of the EXI write sequence.
struct WriteSramSite {
  uint32_t afterLock, afterUnlockOnFail, afterSync, afterImmEx, afterDeselect, afterUnlock;
};

// Body of WriteSram: buffer r3, offset r4, size r5, frame at r1 with the
// command word at r1 + 8 and the buffer and size kept in r30, r29. Leaves the
// result in r3 and writes back what it changed.
uint32_t WriteSramBody(CpuContext* ctx, uint32_t r1, uint32_t buffer, uint32_t offset, uint32_t size,
                       const WriteSramSite& site) {
  // EXILock(0, 1, WriteSramCallback)
  ctx->gpr[1] = r1;
  ctx->gpr[29] = size;
  ctx->gpr[30] = buffer;
  ctx->gpr[31] = offset;
  ctx->gpr[3] = 0;
  ctx->gpr[4] = 1;
  ctx->gpr[5] = 0x80107124u;  // WriteSramCallback as the unlock callback
  ctx->lr = site.afterLock;
  func_800FAC6C(ctx);  // EXILock
  uint32_t r3 = ctx->gpr[3];
  ctx->cr = WithCrField(ctx->cr, 0, CompareSigned(r3, 0, ctx->xer));
  if (r3 == 0) return 0;
  // EXISelect(0, 1, 3)
  ctx->gpr[3] = 0;
  ctx->gpr[4] = 1;
  ctx->gpr[5] = 3;
  InvokeDirectCpu<0x800FA56C>(ctx);  // EXISelect
  r3 = ctx->gpr[3];
  ctx->cr = WithCrField(ctx->cr, 0, CompareSigned(r3, 0, ctx->xer));
  if (r3 == 0) {
    ctx->gpr[3] = 0;
    ctx->lr = site.afterUnlockOnFail;
    InvokeDirectCpu<0x800FAD60>(ctx);  // EXIUnlock
    ctx->gpr[3] = 0;
    return 0;
  }
  // The command: write, SRAM base 0x100 plus the offset in 64-bit units.
  offset = ctx->gpr[31];
  const uint32_t command = 0xA0000000u | (0x100u + (offset << 6));
  Xlat::Store32(r1 + 8, command);
  ctx->gpr[0] = command;
  ctx->gpr[3] = 0;
  ctx->gpr[4] = r1 + 8;
  ctx->gpr[5] = 4;
  ctx->gpr[6] = 1;  // write
  ctx->gpr[7] = 0;
  InvokeDirectCpu<0x800F9A18>(ctx);  // EXIImm
  uint32_t failed = ctx->gpr[3] == 0 ? 1u : 0u;
  ctx->gpr[3] = 0;
  ctx->lr = site.afterSync;
  InvokeDirectCpu<0x800F9E00>(ctx);  // EXISync
  failed |= ctx->gpr[3] == 0 ? 1u : 0u;
  ctx->gpr[3] = 0;
  ctx->gpr[4] = ctx->gpr[30];
  ctx->gpr[5] = ctx->gpr[29];
  ctx->gpr[6] = 1;
  ctx->lr = site.afterImmEx;
  func_800F9C74(ctx);  // EXIImmEx
  failed |= ctx->gpr[3] == 0 ? 1u : 0u;
  ctx->gpr[3] = 0;
  ctx->lr = site.afterDeselect;
  InvokeDirectCpu<0x800FA698>(ctx);  // EXIDeselect
  failed |= ctx->gpr[3] == 0 ? 1u : 0u;
  ctx->gpr[3] = 0;
  ctx->lr = site.afterUnlock;
  InvokeDirectCpu<0x800FAD60>(ctx);  // EXIUnlock
  // cntlzw r0,failed; srwi r3,r0,5: 1 exactly when nothing failed
  const uint32_t r0 = Xlat::Cntlzw(failed);
  ctx->gpr[0] = r0;
  ctx->gpr[3] = r0 >> 5;
  return ctx->gpr[3];
}

}  // namespace

// guest-function: name=WriteSramCallback
extern "C" void func_80107124(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  uint32_t xer = ctx->xer;
  // mflr r0; stw r0,4(r1); stwu r1,-8(r1)
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1 - 8, r1);
  r1 -= 8;
  const uint32_t r4 = Xlat::Load32(kSramOffset);
  const uint32_t r3 = kSramBlock + r4;
  const uint32_t r5 = Xlat::SubtractFromCarrying(r4, 64, xer);  // subfic r5,r4,64
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->xer = xer;
  ctx->lr = 0x80107154u;
  func_80107184(ctx);  // WriteSram
  const uint32_t result = ctx->gpr[3];
  Xlat::Store32(kSramSync, result);
  ctx->cr = WithCrField(ctx->cr, 0, CompareSigned(result, 0, ctx->xer));
  if (result != 0) {
    r0 = 64;
    Xlat::Store32(kSramOffset, r0);
    ctx->gpr[0] = r0;
  }
  r1 = ctx->gpr[1];
  r0 = Xlat::Load32(r1 + 12);
  r1 += 8;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

// guest-function: name=WriteSram
extern "C" void func_80107184(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-32(r1); stmw r29,20(r1)
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 32, r1);
  r1 -= 32;
  const Xlat::AccessGroup saves = Xlat::AccessGroup::ForStores(r1 + 20, 12);
  saves.Store32(0, ctx->gpr[29]);
  saves.StoreWordPair(4, ctx->gpr[30], ctx->gpr[31]);
  ctx->gpr[0] = lr;
  WriteSramBody(ctx, r1, ctx->gpr[3], ctx->gpr[4], ctx->gpr[5],
                {0x801071B0u, 0x801071D8u, 0x8010721Cu, 0x8010723Cu, 0x80107250u, 0x8010725Cu});
  // lmw r29,20(r1); lwz r0,36(r1); addi r1,r1,32; mtlr r0
  r1 = ctx->gpr[1];
  const Xlat::AccessGroup restores = Xlat::AccessGroup::ForLoads(r1 + 20, 12);
  ctx->gpr[29] = restores.Load32(0);
  const uint64_t pair = restores.LoadWordPair(4);
  ctx->gpr[30] = static_cast<uint32_t>(pair >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(pair);
  const uint32_t r0 = Xlat::Load32(r1 + 36);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 32;
  ctx->lr = r0;
}

// guest-function: name=__OSInitSram
extern "C" void func_8010729C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-24(r1); stw r31,20(r1)
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  r0 = 0;
  Xlat::Store32(kSramLocked, r0);
  Xlat::Store32(kSramLevel, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = kSramBlock;
  ctx->gpr[3] = kSramBlock;
  ctx->gpr[4] = 0x50;
  InvokeDirectCpu<0x80104C50>(ctx);  // DCInvalidateRange over the block
  // ReadSram(image), inlined.
  ctx->gpr[3] = kSramBlock;
  ctx->gpr[4] = 64;
  InvokeDirectCpu<0x80104C50>(ctx);  // DCInvalidateRange over the image
  uint32_t result = 0;
  ctx->gpr[3] = 0;
  ctx->gpr[4] = 1;
  ctx->gpr[5] = 0;
  ctx->lr = 0x801072E8u;
  func_800FAC6C(ctx);  // EXILock
  if (ctx->gpr[3] != 0) {
    ctx->gpr[3] = 0;
    ctx->gpr[4] = 1;
    ctx->gpr[5] = 3;
    InvokeDirectCpu<0x800FA56C>(ctx);  // EXISelect
    if (ctx->gpr[3] == 0) {
      ctx->gpr[3] = 0;
      ctx->lr = 0x80107318u;
      InvokeDirectCpu<0x800FAD60>(ctx);  // EXIUnlock
    } else {
      const uint32_t command = 0x20000100u;  // read from SRAM base
      Xlat::Store32(r1 + 8, command);
      ctx->gpr[0] = command;
      ctx->gpr[3] = 0;
      ctx->gpr[4] = r1 + 8;
      ctx->gpr[5] = 4;
      ctx->gpr[6] = 1;  // write the command
      ctx->gpr[7] = 0;
      InvokeDirectCpu<0x800F9A18>(ctx);  // EXIImm
      uint32_t failed = ctx->gpr[3] == 0 ? 1u : 0u;
      ctx->gpr[3] = 0;
      ctx->lr = 0x80107344u;
      InvokeDirectCpu<0x800F9E00>(ctx);  // EXISync
      failed |= ctx->gpr[3] == 0 ? 1u : 0u;
      ctx->gpr[3] = 0;
      ctx->gpr[4] = ctx->gpr[31];
      ctx->gpr[5] = 64;
      ctx->gpr[6] = 0;  // read
      ctx->gpr[7] = 0;
      InvokeDirectCpu<0x800F9D14>(ctx);  // EXIDma
      failed |= ctx->gpr[3] == 0 ? 1u : 0u;
      ctx->gpr[3] = 0;
      ctx->lr = 0x80107368u;
      InvokeDirectCpu<0x800F9E00>(ctx);  // EXISync
      failed |= ctx->gpr[3] == 0 ? 1u : 0u;
      ctx->gpr[3] = 0;
      ctx->lr = 0x8010737Cu;
      InvokeDirectCpu<0x800FA698>(ctx);  // EXIDeselect
      failed |= ctx->gpr[3] == 0 ? 1u : 0u;
      ctx->gpr[3] = 0;
      ctx->lr = 0x8010738Cu;
      InvokeDirectCpu<0x800FAD60>(ctx);  // EXIUnlock
      result = Xlat::Cntlzw(failed) >> 5;
    }
  }
  Xlat::Store32(kSramSync, result);
  r0 = 64;
  Xlat::Store32(kSramOffset, r0);
  r1 = ctx->gpr[1];
  const uint32_t saved = Xlat::Load32(r1 + 28);
  ctx->gpr[31] = Xlat::Load32(r1 + 20);
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1 + 24;
  ctx->gpr[3] = result;
  ctx->lr = saved;
}

namespace {

// __OSLockSram and __OSLockSramEx: the same code returning a different part.
void LockSram(CpuContext* ctx, uint32_t part) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-16(r1); stw r31,12(r1)
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  Xlat::Store32(r1 + 12, ctx->gpr[31]);
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  InvokeDirectCpu<0x80105BD4>(ctx);  // OSDisableInterrupts
  const uint32_t level = ctx->gpr[3];
  uint32_t r31;
  const uint32_t locked = Xlat::Load32(kSramLocked);
  ctx->cr = WithCrField(ctx->cr, 0, CompareUnsigned(locked, 0, ctx->xer));
  if (locked != 0) {
    InvokeDirectCpu<0x80105BFC>(ctx);  // OSRestoreInterrupts(level)
    r31 = 0;
  } else {
    Xlat::Store32(kSramLevel, level);
    Xlat::Store32(kSramLocked, 1);
    ctx->gpr[0] = 1;
    r31 = part;
  }
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 20);
  ctx->gpr[3] = r31;
  ctx->gpr[31] = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 16;
  ctx->lr = r0;
}

}  // namespace

// guest-function: name=__OSLockSram
extern "C" void func_801073D0(CpuContext* ctx) { LockSram(ctx, kSramBlock); }

// guest-function: name=__OSLockSramEx
extern "C" void func_8010742C(CpuContext* ctx) { LockSram(ctx, kSramBlock + 0x14u); }

// guest-function: name=UnlockSram
extern "C" void func_80107488(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  uint32_t r3 = ctx->gpr[3];  // commit
  uint32_t r4 = ctx->gpr[4];  // offset of the changed part
  // mflr r0; stw r0,4(r1); stwu r1,-40(r1); stmw r29,28(r1)
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 40, r1);
  r1 -= 40;
  const Xlat::AccessGroup saves = Xlat::AccessGroup::ForStores(r1 + 28, 12);
  saves.Store32(0, ctx->gpr[29]);
  saves.StoreWordPair(4, ctx->gpr[30], ctx->gpr[31]);
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->cr = WithCrField(ctx->cr, 0, CompareUnsigned(r3, 0, ctx->xer));
  if (r3 != 0) {
    if (r4 == 0) {
      uint32_t flags = Xlat::Load8(kSramBlock + 0x13);
      if ((flags & 3u) > 2u) {
        flags &= ~3u;
        Xlat::Store8(kSramBlock + 0x13, flags);
      }
      // Check sum of the four half-words from byte 12 to byte 19 and of
      // their complements; the guest's four-turn loop unrolled.
      uint32_t sum = 0;
      uint32_t inverse = 0;
      Xlat::Store16(kSramBlock + 0, 0);
      Xlat::Store16(kSramBlock + 2, 0);
      for (uint32_t at = 12; at < 20; at += 2) {
        const uint32_t word = Xlat::Load16(kSramBlock + at);
        sum += word;
        inverse += ~word & 0xFFFFu;
      }
      Xlat::Store16(kSramBlock + 0, sum);
      Xlat::Store16(kSramBlock + 2, inverse);
      ctx->ctr = 0;
      ctx->gpr[5] = sum & 0xFFFFu;
      ctx->gpr[6] = inverse & 0xFFFFu;
    }
    const uint32_t current = Xlat::Load32(kSramOffset);
    ctx->cr = WithCrField(ctx->cr, 0, CompareUnsigned(r4, current, ctx->xer));
    if (r4 < current) Xlat::Store32(kSramOffset, r4);
    const uint32_t offset = Xlat::Load32(kSramOffset);
    const uint32_t result =
        WriteSramBody(ctx, r1, kSramBlock + offset, offset, 64u - offset,
                      {0x80107588u, 0x801075B0u, 0x801075F4u, 0x80107614u, 0x80107628u, 0x80107634u});
    Xlat::Store32(kSramSync, result);
    if (result != 0) Xlat::Store32(kSramOffset, 64);
  }
  Xlat::Store32(kSramLocked, 0);
  ctx->gpr[3] = Xlat::Load32(kSramLevel);
  InvokeDirectCpu<0x80105BFC>(ctx);  // OSRestoreInterrupts
  r1 = ctx->gpr[1];
  const Xlat::AccessGroup restores = Xlat::AccessGroup::ForLoads(r1 + 28, 12);
  ctx->gpr[29] = restores.Load32(0);
  const uint64_t pair = restores.LoadWordPair(4);
  ctx->gpr[30] = static_cast<uint32_t>(pair >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(pair);
  const uint32_t r0 = Xlat::Load32(r1 + 44);
  ctx->gpr[3] = Xlat::Load32(kSramSync);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 40;
  ctx->lr = r0;
}

namespace {

// __OSUnlockSram and __OSUnlockSramEx: UnlockSram(commit, part offset).
void UnlockSramPart(CpuContext* ctx, uint32_t offset, uint32_t returnAddress) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 8, r1);
  r1 -= 8;
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[4] = offset;
  ctx->lr = returnAddress;
  func_80107488(ctx);
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 8;
  ctx->lr = r0;
}

}  // namespace

// guest-function: name=__OSUnlockSram
extern "C" void func_80107790(CpuContext* ctx) { UnlockSramPart(ctx, 0, 0x801077A4u); }

// guest-function: name=__OSUnlockSramEx
extern "C" void func_801077B4(CpuContext* ctx) { UnlockSramPart(ctx, 20, 0x801077C8u); }

// guest-function: name=__OSSyncSram
extern "C" void func_801077D8(CpuContext* ctx) { ctx->gpr[3] = Xlat::Load32(kSramSync); }

// guest-function: name=OSGetSoundMode
extern "C" void func_801077E8(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-16(r1); stw r31,12(r1)
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  Xlat::Store32(r1 + 12, ctx->gpr[31]);
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->lr = 0x801077FCu;
  func_801073D0(ctx);  // __OSLockSram: 0 when already locked
  // lbz r0,0x13(r3): with r3 = 0 that is guest address 0x13.
  const uint32_t flags = Xlat::Load8(ctx->gpr[3] + 0x13);
  const uint32_t r31 = (flags & 0x4u) != 0 ? 1u : 0u;
  ctx->gpr[31] = r31;
  ctx->gpr[3] = 0;
  ctx->lr = 0x8010783Cu;
  func_80107790(ctx);  // __OSUnlockSram(FALSE)
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 20);
  ctx->gpr[3] = r31;
  ctx->gpr[31] = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 16;
  ctx->lr = r0;
}

// guest-function: name=OSSetSoundMode
extern "C" void func_80107868(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-24(r1); stw r31,20(r1); rlwinm r31,r3,2,29,29
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  const uint32_t r31 = (ctx->gpr[3] << 2) & 0x4u;
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;
  ctx->lr = 0x80107888u;
  func_801073D0(ctx);                 // __OSLockSram
  const uint32_t sram = ctx->gpr[3];  // 0 or 0x8026D100: never a register address
  const uint32_t flags = Xlat::Load8(sram + 0x13);
  const bool changed = (flags & 0x4u) != r31;
  ctx->cr = WithCrField(ctx->cr, 0, CompareUnsigned(flags & 0x4u, r31, ctx->xer));
  if (changed) Xlat::Store8(sram + 0x13, (flags & ~0x4u) | r31);
  ctx->gpr[0] = flags;
  // Both guest calls of __OSUnlockSram share this one; LR says which ran.
  ctx->gpr[3] = changed ? 1u : 0u;
  ctx->lr = changed ? 0x801078F0u : 0x801078B8u;
  func_80107790(ctx);
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 28);
  ctx->gpr[31] = Xlat::Load32(r1 + 20);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 24;
  ctx->lr = r0;
}

// guest-function: name=OSGetWirelessID
extern "C" void func_8010790C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  Xlat::Store32(r1 + 12, ctx->gpr[31]);
  const uint32_t channel = ctx->gpr[3];
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = channel;
  ctx->lr = 0x80107928u;
  func_8010742C(ctx);  // __OSLockSramEx
  const uint32_t r31 = Xlat::Load16(ctx->gpr[3] + 0x1C + (ctx->gpr[31] << 1));
  ctx->gpr[31] = r31;
  ctx->gpr[3] = 0;
  ctx->lr = 0x80107940u;
  func_801077B4(ctx);  // __OSUnlockSramEx(FALSE)
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 20);
  ctx->gpr[3] = r31;
  ctx->gpr[31] = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 16;
  ctx->lr = r0;
}

// guest-function: name=OSSetWirelessID
extern "C" void func_80107990(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-24(r1); stw r31,20(r1); stw r30,16(r1)
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  Xlat::Store32(r1 + 16, ctx->gpr[30]);
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[30] = ctx->gpr[3];            // channel
  ctx->gpr[31] = ctx->gpr[4] & 0xFFFFu;  // the ID
  ctx->lr = 0x801079B4u;
  func_8010742C(ctx);  // __OSLockSramEx
  const uint32_t slot = ctx->gpr[3] + 0x1C + (ctx->gpr[30] << 1);
  const uint32_t id = ctx->gpr[31];
  const uint32_t stored = Xlat::Load16(slot);
  ctx->cr = WithCrField(ctx->cr, 0, CompareUnsigned(stored, id, ctx->xer));
  ctx->gpr[0] = stored;
  if (stored != id) {
    Xlat::StoreTested16(slot, id);
    ctx->gpr[3] = 1;
    ctx->lr = 0x801079F8u;
  } else {
    ctx->gpr[3] = 0;
    ctx->lr = 0x80107A08u;
  }
  func_801077B4(ctx);  // __OSUnlockSramEx(commit)
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 28);
  ctx->gpr[31] = Xlat::Load32(r1 + 20);
  ctx->gpr[30] = Xlat::Load32(r1 + 16);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 24;
  ctx->lr = r0;
}
