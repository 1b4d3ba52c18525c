#include "runtime/os/interrupts.h"

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_os_layout.h"

namespace OsHleInternal {
std::atomic<bool> g_interrupts_enabled{true};

namespace {
// The state word of the current context through the direct guest-memory
// paths only: the mirror sits on the hottest guest calls and must never
// fault, log or reach an emulated register. A current context that is not
// plainly mapped, or whose page is guarded against writes, keeps its word.
void UpdateInterruptMirror(bool enabled) {
  using MemoryInline::g_fullReadablePageBias;
  using MemoryInline::kPageShift;
  const uint64_t pointerPage = g_fullReadablePageBias[GuestOs::kCurrentContext >> kPageShift];
  if (pointerPage == 0) return;
  const uint32_t context = MemoryInline::detail::LoadBigEndian<uint32_t>(
      static_cast<uintptr_t>(pointerPage + GuestOs::kCurrentContext - 1));
  if (context == 0) return;
  const uint32_t address = context + GuestOs::Context::kState;
  const uint64_t statePage = g_fullReadablePageBias[address >> kPageShift];
  if (statePage == 0) return;
  const uint16_t state = MemoryInline::detail::LoadBigEndian<uint16_t>(static_cast<uintptr_t>(statePage + address - 1));
  const uint16_t wanted = enabled ? static_cast<uint16_t>(state | GuestOs::Context::kStateInterruptsEnabled)
                                  : static_cast<uint16_t>(state & ~GuestOs::Context::kStateInterruptsEnabled);
  if (wanted != state) (void)MemoryInline::detail::TryFastStore<uint16_t>(address, wanted);
}
}  // namespace

uint32_t DisableInterrupts() {
  const bool previous = g_interrupts_enabled.exchange(false);
  UpdateInterruptMirror(false);
  return previous ? 1 : 0;
}

uint32_t EnableInterrupts() {
  const bool previous = g_interrupts_enabled.exchange(true);
  UpdateInterruptMirror(true);
  return previous ? 1 : 0;
}

uint32_t RestoreInterrupts(uint32_t level) {
  const bool enable = level != 0;
  const bool previous = g_interrupts_enabled.exchange(enable);
  UpdateInterruptMirror(enable);
  if (enable && !previous) DeliverPendingInterruptsOnEnable();
  return previous ? 1 : 0;
}
}  // namespace OsHleInternal

bool OS_HLE_InterruptsEnabled() { return OsHleInternal::g_interrupts_enabled.load(); }

namespace {
CpuContext* OrPersistent(CpuContext* ctx) { return ctx != nullptr ? ctx : GetPersistentCpuContext(); }
}  // namespace

void OS__DisableInterrupts(CpuContext* ctx) { OrPersistent(ctx)->gpr[3] = OsHleInternal::DisableInterrupts(); }
void OS__EnableInterrupts(CpuContext* ctx) { OrPersistent(ctx)->gpr[3] = OsHleInternal::EnableInterrupts(); }
void OS__RestoreInterrupts(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  ctx->gpr[3] = OsHleInternal::RestoreInterrupts(ctx->gpr[3]);
}

extern "C" void func_80105BD4(CpuContext* ctx) { OS__DisableInterrupts(ctx); }
extern "C" void func_80105BE8(CpuContext* ctx) { OS__EnableInterrupts(ctx); }
extern "C" void func_80105BFC(CpuContext* ctx) { OS__RestoreInterrupts(ctx); }
