/*
 * Carries out the start-up steps of a title's ISFS library and IPC client directly on guest
 * memory. The title first registers a layout of r13 offsets and routine addresses; without one,
 * the guest-side steps are skipped. The ISFS open works out an aligned area, records it in the
 * library's words and calls two guest routines with it, while the IPC start calls the title's own
 * initialisation and then moves the buffer's low bound. Both work on a copy of the layout, so its
 * lock is not held while guest code runs.
 */
#include "runtime/wii/ipc_client_startup.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/wii/nand_file_system.h"

namespace {

std::mutex g_layoutMutex;
std::optional<IsfsLibraryLayout> g_layout;

std::optional<IsfsLibraryLayout> Layout() {
  std::lock_guard lock(g_layoutMutex);
  return g_layout;
}

// r13 + offset, as the title's small-data access forms it.
uint32_t Word(const CpuContext* ctx, int32_t offset) { return ctx->gpr[13] + static_cast<uint32_t>(offset); }

// Whether every library word of the layout is guest memory.
bool WordsReachable(const CpuContext* ctx, const IsfsLibraryLayout& layout) {
  // All eight words are checked before the first is written, so a bad r13 or offset cannot leave
  // the library half set up.
  for (const int32_t offset : {layout.ipcBufferLo, layout.ipcBufferHi, layout.takeFromIpcBuffer, layout.areaLo,
                               layout.areaHi, layout.areaBase, layout.libraryOpen, layout.areaHandle}) {
    if (!Memory::Contains(Word(ctx, offset), 4)) return false;
  }
  return true;
}

// The guest function at a fixed address as a direct call reaches it: the
// registry's winner with its register guards; nothing registered is fatal.
void CallFixed(uint32_t address, CpuContext* ctx) {
  const TranslatedFunctionInfo* winner = FindByAddressPtr(address);
  if (winner == nullptr || winner->cpuEntry == nullptr) ReportMissingCpuTarget(address, ctx);
  // Entered at the winner's own guest address, with its register mask cut down to the nonvolatile
  // floating-point registers.
  EnterGuestTarget(ctx, winner->guestAddress, winner->fprMask & kNonvolatileFprMask,
                   winner->kind == static_cast<uint8_t>(TranslatedFunctionKind::kNative), winner->cpuEntry);
}

// Puts r3, r4 and LR back however the routines leave.
class RoutineRegisters {
 public:
  explicit RoutineRegisters(CpuContext* ctx) : ctx_(ctx), r3_(ctx->gpr[3]), r4_(ctx->gpr[4]), lr_(ctx->lr) {}
  // A destructor does this so that the early return between the two routines restores the
  // registers as well.
  ~RoutineRegisters() {
    ctx_->gpr[3] = r3_;
    ctx_->gpr[4] = r4_;
    ctx_->lr = lr_;
  }
  // A copy would write the saved registers back a second time, at another moment.
  RoutineRegisters(const RoutineRegisters&) = delete;
  RoutineRegisters& operator=(const RoutineRegisters&) = delete;

 private:
  CpuContext* ctx_;
  uint32_t r3_;
  uint32_t r4_;
  uint32_t lr_;
};

}  // namespace

void SetIsfsLibraryLayout(const IsfsLibraryLayout& layout) {
  std::lock_guard lock(g_layoutMutex);
  g_layout = layout;
}

void ClearIsfsLibraryLayout() {
  std::lock_guard lock(g_layoutMutex);
  g_layout.reset();
}

void ISFS_OpenLib_Initialize(CpuContext* ctx) {
  // Errors are left to the opens that follow.
  CreateDirectoryPath(BuildHostNandPath(CurrentNandDataDir()));
  const std::optional<IsfsLibraryLayout> layout = Layout();
  // The folder above is created even when the guest steps are left out here.
  if (ctx == nullptr || ctx->gpr[13] == 0 || !layout) return;
  if (!WordsReachable(ctx, *layout)) {
    LogNandError("ISFS_OpenLib", "FAILED: library words at r13=0x%08X are not guest memory", ctx->gpr[13]);
    return;
  }
  // Read once and kept, since the word is cleared after routine 1 and the later steps still depend
  // on its first value.
  const uint32_t take = Memory::Read32(Word(ctx, layout->takeFromIpcBuffer));
  if (take != 0) {
    Memory::Write32(Word(ctx, layout->areaLo), Memory::Read32(Word(ctx, layout->ipcBufferLo)));
    Memory::Write32(Word(ctx, layout->areaHi), Memory::Read32(Word(ctx, layout->ipcBufferHi)));
  }
  // Rounds up to the next multiple of 32: 0x80001001 becomes 0x80001020, and an aligned value
  // stays as it is.
  const uint32_t base = (Memory::Read32(Word(ctx, layout->areaLo)) + (kIsfsAreaAlignment - 1)) &
                        ~(kIsfsAreaAlignment - 1);
  Memory::Write32(Word(ctx, layout->areaBase), base);
  Memory::Write32(Word(ctx, layout->libraryOpen), 1);
  // The base and the open flag are already written at this point and stay so, here and at the
  // return below.
  if (base == 0) return;

  RoutineRegisters saved(ctx);
  if (take != 0) {
    // 64 bits: an area near the top of the address space must not wrap
    // into a small end that passes the check.
    const uint64_t end = uint64_t{base} + kIsfsAreaSize;
    // An exact fit passes: base 0x80001020 gives end 0x80002560, and a high bound of 0x80002560 is
    // enough.
    if (uint64_t{Memory::Read32(Word(ctx, layout->areaHi))} < end) return;
    ctx->gpr[3] = static_cast<uint32_t>(end);
    ctx->lr = layout->returnAddress;
    CallFixed(layout->routine1, ctx);
    // With the word at zero, a later run keeps the area bounds instead of taking them from the IPC
    // buffer again.
    Memory::Write32(Word(ctx, layout->takeFromIpcBuffer), 0);
  }
  // Set afresh, because r3 held the area's end for routine 1, which may also have changed both
  // registers.
  ctx->gpr[3] = base;
  ctx->gpr[4] = kIsfsAreaSize;
  ctx->lr = layout->returnAddress;
  CallFixed(layout->routine2, ctx);
  // Must be read before the function ends, when the saved r3 replaces the routine's result.
  Memory::Write32(Word(ctx, layout->areaHandle), ctx->gpr[3]);
}

void ISFS_OpenLib_HLE(CpuContext* ctx) {
  ISFS_OpenLib_Initialize(ctx);
  // Comes after the call, which restores r3 on its way out. The title gets 0 even when the guest
  // steps stopped early.
  if (ctx != nullptr) ctx->gpr[3] = 0;
}

void IPCCltInit(CpuContext* ctx) {
  std::fprintf(stderr, "[os] IPCCltInit_80193478 called: calling IPCInit for buffer setup\n");
  const std::optional<IsfsLibraryLayout> layout = Layout();
  if (!layout) {
    std::fprintf(stderr, "[os] IPCCltInit: no IPC layout is registered, nothing done\n");
    return;
  }
  if (ctx == nullptr) ctx = GetPersistentCpuContext();
  // Runs before the low bound is read, so that the advance applies to the value the initialisation
  // leaves there.
  InvokeIndirectCpu(layout->ipcInit, ctx);
  const uint32_t lo = Word(ctx, layout->ipcBufferLo);
  if (!Memory::Contains(lo, 4)) {
    std::fprintf(stderr, "[os] IPCCltInit: IPC buffer lo word 0x%08X is not guest memory\n", lo);
    return;
  }
  const uint32_t before = Memory::Read32(lo);
  // For example, 0x80001000 becomes 0x80002000. The high bound is not consulted.
  const uint32_t after = before + kIpcClientBufferAdvance;
  Memory::Write32(lo, after);
  std::fprintf(stderr, "[os] IPCCltInit: IPC buffer lo advanced from 0x%x to 0x%x\n", before, after);
}

void IPCReadReg(uint32_t index) {
  std::fprintf(stderr, "[os] IPCReadReg_80193010 called: idx=%u\n", index);
  std::fprintf(stderr, "[os] IPC hardware access detected - stub the caller instead!\n");
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

void IPCWriteReg(uint32_t index, uint32_t value) {
  std::fprintf(stderr, "[os] IPCWriteReg_80193020 called: idx=%u val=0x%x\n", index, value);
  std::fprintf(stderr, "[os] IPC hardware access detected - stub the caller instead!\n");
  std::fflush(stderr);
  std::abort();
}

int32_t Stub_8002001C(uint32_t first, int32_t second) {
  std::fprintf(stderr, "[hle] Stub_8002001C(0x%08x, %d)\n", first, second);
  return 0;
}
