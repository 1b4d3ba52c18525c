// Hand-written translations, in the generated form, of the EXI driver's
// device probing and attaching: __EXIProbe, EXIProbe, EXIProbeEx, EXIAttach.
#include "generated/runtime_library/runtime_library.h"
#include "generated/samples/exi_gx/exi_gx_functions.h"
#include "generated/translated.h"

using namespace exi_gx;

namespace {

uint32_t ControlBlock(uint32_t channel) { return kExiControlBlocks + 64u * channel; }
uint32_t AttachTime(uint32_t channel) { return 0x800030C0u + 4u * channel; }

constexpr uint32_t kExternalPending = 0x800;  // status: external interrupt
constexpr uint32_t kDevicePresent = 0x1000;   // status: a device is plugged in
constexpr uint32_t kUnitsUntilPresent = 3;    // time units, 100 ms each

// __div2i (r3:r4 / r5:r6 -> r3:r4) reads no LR; its summary is r0, r3..r12,
// CR and XER, so locals of other registers stay valid across it.
uint64_t Divide(CpuContext* ctx, uint64_t dividend, uint64_t divisor) {
  ctx->gpr[3] = static_cast<uint32_t>(dividend >> 32);
  ctx->gpr[4] = static_cast<uint32_t>(dividend);
  ctx->gpr[5] = static_cast<uint32_t>(divisor >> 32);
  ctx->gpr[6] = static_cast<uint32_t>(divisor);
  func_800E5A54(ctx);
  return (uint64_t{ctx->gpr[3]} << 32) | ctx->gpr[4];
}

}  // namespace

// __EXIProbe(r3 = channel) -> r3 = 1 when a device is present. Channel 2
// always answers present. A pending external interrupt is acknowledged and
// forgets the device's ID time stamp (+32) and attach time. An unattached
// channel with a device counts as present once it has been plugged in for 3
// units of 100 ms, measured from OSGetTime and the bus clock at 0x800000F8.
// guest-function: name=__EXIProbe
extern "C" void func_800FA0FC(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];
  if (r3 == 2) {
    ctx->gpr[3] = 1;
    return;
  }
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 32, r1);
  r1 -= 32;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 36, r0);
  Xlat::Store32(r1 + 28, ctx->gpr[31]);
  Xlat::Store32(r1 + 24, ctx->gpr[30]);
  Xlat::Store32(r1 + 20, ctx->gpr[29]);
  const uint32_t r31 = r3;
  const uint32_t r30 = ControlBlock(r31);
  const uint32_t status = kExiStatusRegisters + 20u * r31;
  const uint32_t r29 = Xlat::Load32(status);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  uint32_t present;
  if ((Xlat::Load32(r30 + 12) & kExiAttached) == 0) {
    if ((r29 & kExternalPending) != 0) {
      Xlat::StoreTested32(status, (r29 & 0x7F5u) | kExternalPending);
      Xlat::StoreTested32(r30 + 32, 0);
      Xlat::StoreTested32(AttachTime(r31), 0);
    }
    if ((r29 & kDevicePresent) != 0) {
      InvokeDirectCpu<0x801088F8u>(ctx);  // OSGetTime
      const uint64_t now = (uint64_t{ctx->gpr[3]} << 32) | ctx->gpr[4];
      const uint64_t ticksPerUnit = Divide(ctx, Xlat::Load32(0x800000F8u) >> 2, 10);
      const uint32_t units = static_cast<uint32_t>(Divide(ctx, now, ticksPerUnit)) + 1u;
      uint32_t since = Xlat::Load32(AttachTime(r31));
      if (since == 0) {
        since = units;
        Xlat::StoreTested32(AttachTime(r31), since);
      }
      present = units - since >= kUnitsUntilPresent ? 1 : 0;
    } else {
      Xlat::StoreTested32(r30 + 32, 0);
      Xlat::StoreTested32(AttachTime(r31), 0);
      present = 0;
    }
  } else {
    present = ((r29 & kDevicePresent) == 0 || (r29 & kExternalPending) != 0) ? 0 : 1;
  }
  r0 = Xlat::Load32(r1 + 36);
  ctx->gpr[29] = Xlat::Load32(r1 + 20);
  ctx->gpr[30] = Xlat::Load32(r1 + 24);
  ctx->gpr[31] = Xlat::Load32(r1 + 28);
  r1 += 32;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = present;
  ctx->lr = r0;
}

// EXIProbe(r3 = channel) -> r3 = 1 when a device is present: probes, and when
// no ID time stamp is recorded yet, reads the ID (EXIGetID(channel, 0, frame
// word)), a device whose ID cannot be read counting as absent.
// guest-function: name=EXIProbe
extern "C" void func_800FA270(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 24, r1);
  r1 -= 24;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 28, r0);
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  Xlat::Store32(r1 + 16, ctx->gpr[30]);
  const uint32_t r31 = ctx->gpr[3];
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = 0x800FA2A0u;
  func_800FA0FC(ctx);  // __EXIProbe
  uint32_t r30 = ctx->gpr[3];
  if (r30 != 0 && Xlat::Load32(ControlBlock(r31) + 32) == 0) {
    ctx->gpr[3] = r31;
    ctx->gpr[4] = 0;
    ctx->gpr[5] = r1 + 8;
    ctx->gpr[30] = r30;
    ctx->gpr[31] = r31;
    ctx->lr = 0x800FA2C4u;
    func_800FAE7C(ctx);  // EXIGetID
    r30 = ctx->gpr[3] != 0 ? 1 : 0;
  }
  r0 = Xlat::Load32(r1 + 28);
  ctx->gpr[30] = Xlat::Load32(r1 + 16);
  ctx->gpr[31] = Xlat::Load32(r1 + 20);
  r1 += 24;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r30;
  ctx->lr = r0;
}

// EXIProbeEx(r3 = channel) -> r3 = 1 (device identified), 0 (a device is
// attached but not yet identified) or -1 (no device).
// guest-function: name=EXIProbeEx
extern "C" void func_800FA2F0(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 20, r0);
  Xlat::Store32(r1 + 12, ctx->gpr[31]);
  const uint32_t r31 = ctx->gpr[3];
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;
  ctx->lr = 0x800FA30Cu;
  func_800FA270(ctx);  // EXIProbe
  uint32_t r3 = ctx->gpr[3];
  if (r3 != 0) {
    r3 = 1;
  } else {
    ctx->gpr[3] = r31;
    ctx->lr = 0x800FA32Cu;
    func_800FA0FC(ctx);  // __EXIProbe
    r3 = ctx->gpr[3] != 0 ? 0 : 0xFFFFFFFFu;
  }
  r0 = Xlat::Load32(r1 + 20);
  ctx->gpr[31] = Xlat::Load32(r1 + 12);
  r1 += 16;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->lr = r0;
}

// EXIAttach(r3 = channel, r4 = external-interrupt callback) -> r3 = 1 when
// the channel is now attached. Probes and identifies first; then, with
// interrupts disabled, a channel not attached yet whose device still answers
// gets its external interrupt acknowledged, the callback stored, the
// channel's external interrupt unmasked (0x100000 >> 3 * channel) and the
// attached flag set.
// guest-function: name=EXIAttach
extern "C" void func_800FA3A4(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 32, r1);
  r1 -= 32;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 36, r0);
  Xlat::Store32(r1 + 28, ctx->gpr[31]);
  Xlat::Store32(r1 + 24, ctx->gpr[30]);
  Xlat::Store32(r1 + 20, ctx->gpr[29]);
  Xlat::Store32(r1 + 16, ctx->gpr[28]);
  const uint32_t r31 = ctx->gpr[3];
  const uint32_t r30 = ctx->gpr[4];
  const uint32_t r29 = ControlBlock(r31);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  ctx->lr = 0x800FA3D4u;
  func_800FA270(ctx);  // EXIProbe: identifies the device when it can
  InvokeDirectCpu<kOSDisableInterrupts>(ctx);
  const uint32_t r28 = ctx->gpr[3];
  ctx->gpr[28] = r28;
  uint32_t answer = 0;
  if ((Xlat::Load32(r29 + 12) & kExiAttached) == 0) {
    ctx->gpr[3] = r31;
    ctx->lr = 0x800FA400u;
    func_800FA0FC(ctx);  // __EXIProbe
    if (ctx->gpr[3] != 0) {
      const uint32_t status = kExiStatusRegisters + 20u * r31;
      Xlat::StoreTested32(status, (Xlat::Load32(status) & 0x7F5u) | kExternalPending);
      Xlat::StoreTested32(r29 + 8, r30);
      ctx->gpr[3] = 0x100000u >> (3u * r31);
      InvokeDirectCpu<kOSUnmaskInterrupts>(ctx);
      Xlat::StoreTested32(r29 + 12, Xlat::Load32(r29 + 12) | kExiAttached);
      answer = 1;
    }
  }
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
  ctx->gpr[3] = answer;
  ctx->lr = r0;
}
