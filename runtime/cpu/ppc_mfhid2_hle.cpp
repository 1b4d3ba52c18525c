/*
 * Returns HID2 from the thread's current register file, which need not be ctx.
 */
#include "runtime/cpu/ppc_mfhid2_hle.h"

void PPCMfhid2_HLE(CpuContext* ctx) {
  uint32_t value = kDefaultHid2;
  if (CpuContext* current = g_currentCpuContext; current != nullptr) {
    if (current->hid2 == 0) current->hid2 = kDefaultHid2;
    value = current->hid2;
  }
  ctx->gpr[3] = value;
}
