// The guest PowerPC register file and the per-thread CPU state kept beside it.
#pragma once

#include <cstdint>

// Plain record: a zero-filled CpuContext is a valid, empty register file.
// Field order is part of the contract with translated code; do not reorder.
struct CpuContext {
  uint32_t gpr[32];
  uint32_t cr;
  uint32_t lr;
  uint32_t ctr;
  uint32_t xer;
  uint32_t fpscr;  // 0x4 is NI, which the host floating-point mode follows
  uint32_t pc;     // not kept current by translated code
  // Each slot is either an IEEE double or a paired-single pair
  // (ps0 in bits 63..32, ps1 in bits 31..0); the last writer decides.
  uint64_t fpr[32];
  uint32_t gqr[8];
  uint32_t hid0;
  uint32_t hid1;
  uint32_t hid2;
  uint32_t srr0;
  uint32_t srr1;
  uint32_t msr;
};
