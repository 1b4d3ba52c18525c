// Hand-written translation, in the generated form, of the OS library's system
// call vector and its installation at 0x80000C00.
#include <cstdint>

#include "generated/samples/os_threads_time/os_threads_time.h"
#include "generated/samples/startup/startup_functions.h"
#include "generated/translated.h"

// guest-function: name=SystemCallVector
extern "C" void func_80107A3C(CpuContext* ctx) {
  // mfspr r9,HID0; ori r10,r9,8; mtspr HID0,r10; isync; sync; nop;
  // mtspr HID0,r9; rfi. The two HID0 writes cancel, so HID0 is not touched.
  const uint32_t r9 = ctx->hid0;
  const uint32_t r10 = r9 | 0x8u;
  ctx->gpr[9] = r9;
  ctx->gpr[10] = r10;
}

// guest-function: name=__OSInitSystemCall
extern "C" void func_80107A5C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // mflr r0; stw r0,4(r1); stwu r1,-16(r1); stw r31,12(r1)
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + 4, lr);
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  Xlat::Store32(r1 + 12, ctx->gpr[31]);
  const uint32_t r31 = 0x80000C00u;
  // The vector's code bytes, copied as data: 0x80107A58 - 0x80107A3C bytes.
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;
  ctx->gpr[3] = r31;
  ctx->gpr[4] = 0x80107A3Cu;
  ctx->gpr[5] = 0x80107A58u - 0x80107A3Cu;
  func_80005274(ctx);  // memcpy
  ctx->gpr[3] = r31;
  ctx->gpr[4] = 0x100;
  InvokeDirectCpu<0x80104CE8>(ctx);  // DCFlushRangeNoSync
  PpcSyncInline();
  ctx->gpr[3] = r31;
  ctx->gpr[4] = 0x100;
  InvokeDirectCpu<0x80104D18>(ctx);  // ICInvalidateRange
  r1 = ctx->gpr[1];
  const uint32_t r0 = Xlat::Load32(r1 + 20);
  ctx->gpr[31] = Xlat::Load32(r1 + 12);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 16;
  ctx->lr = r0;
}
