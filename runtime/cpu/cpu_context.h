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

struct RawDispatchRecord;
struct TranslatedFunctionInfo;

// One slot of the per-thread dispatch memos; slot for guest address a is
// ((a >> 2) * 433) % 512. A null pointer in a filled slot remembers a miss.
struct IndirectRawDispatchMemoEntry {
  uint8_t valid;
  uint32_t guestAddress;
  const RawDispatchRecord* record;
};
struct IndirectResolvedDispatchMemoEntry {
  uint8_t valid;
  uint32_t guestAddress;
  const TranslatedFunctionInfo* info;
};

constexpr uint32_t kDispatchMemoSlots = 512;
constexpr uint32_t DispatchMemoSlot(uint32_t guestAddress) {
  return static_cast<uint32_t>((static_cast<uint64_t>(guestAddress >> 2) * 433u) % kDispatchMemoSlots);
}

// Per-thread state; all zero when a thread starts.
extern thread_local CpuContext* g_currentCpuContext;
extern thread_local IndirectRawDispatchMemoEntry g_indirectRawDispatchMemo[kDispatchMemoSlots];
extern thread_local IndirectResolvedDispatchMemoEntry g_indirectResolvedDispatchMemo[kDispatchMemoSlots];
// constinit: both are statically initialised, which lets every user read them
// without the thread-local init check (the single-precision paths read the
// threshold on each operation).
extern thread_local constinit uint8_t g_kvrzHostNiActive;
extern thread_local constinit double g_kvrzNiFlushThreshold;

// FPSCR[NI] maps onto MXCSR flush-to-zero (bit 15) and denormals-are-zero
// (bit 6); single-precision results below the threshold flush to signed zero.
constexpr uint32_t kFpscrNi = 0x4u;
constexpr uint32_t kMxcsrNiBits = 0x8040u;
constexpr double kKvrzNiFlushThreshold = 0x1p-126;

CpuContext* GetPersistentCpuContext();
void InitializePersistentCpuContext();
// Never null, never a register file with r1 == 0: those end in the fatal path.
CpuContext* CurrentCpuContext();
// Sets MXCSR's NI bits, g_kvrzHostNiActive and g_kvrzNiFlushThreshold from
// fpscr's NI bit; the MXCSR is written only when it changes.
void KvrzApplyHostNiMode(uint32_t fpscr);
uint32_t ReadHostMxcsr();

// Installs a register file (and its floating-point mode) as the thread's current one.
class CpuContextScope {
 public:
  explicit CpuContextScope(CpuContext* ctx);
  ~CpuContextScope();
  CpuContextScope(const CpuContextScope&) = delete;
  CpuContextScope& operator=(const CpuContextScope&) = delete;

 private:
  CpuContext* previous;
  uint32_t savedMxcsr;
};

// Runs guest callbacks on a private copy of the current register file.
class GuestInterruptCallbackContext {
 public:
  GuestInterruptCallbackContext();
  ~GuestInterruptCallbackContext();
  GuestInterruptCallbackContext(const GuestInterruptCallbackContext&) = delete;
  GuestInterruptCallbackContext& operator=(const GuestInterruptCallbackContext&) = delete;

  CpuContext scratch;

 private:
  CpuContext* previous;
  uint32_t savedMxcsr;
};
