/*
 * Writes what is known about a failed guest access to standard error, and images guest RAM for
 * crash reports. A lookup miss passes through WriteMissDump, which returns so that its caller can
 * throw; ReportFatalGuestFault ends in abort. Both take the guest state from g_currentCpuContext,
 * which may be null, and the running function from RecompMod. Code here checks Memory::Contains or
 * the readable bias before it touches guest memory, because a miss inside a dump would start
 * another dump.
 */
#include "runtime/cpu/memory_diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/stack_trace.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_state_dump.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/raw_text.h"
#include "runtime/cpu/recomp_mod.h"

namespace MemoryDiagnostics {
namespace {

constexpr uint32_t kIm3dFunction = 0x80189758;
constexpr uint32_t kIm3dStash = 0x80271768;
// Set once per process, so repeated misses print the stash a single time.
std::atomic<bool> im3dDumped{false};

bool InMem1(uint32_t v) { return v >= 0x80000000u && v <= 0x817FFFFFu; }

// A debugging aid for one routine of the supported game: what its stash word
// points at when that routine misses.
void DumpIm3dStashOnce() {
  // The mapping check comes before Read32, which would otherwise throw out of the dump.
  if (RecompMod::CurrentTranslatedExecutionAddress() != kIm3dFunction || !Memory::Contains(kIm3dStash, 4)) return;
  // Tested last, so misses in other functions do not use up the one dump. exchange returns the old
  // value, so of several threads only one goes on.
  if (im3dDumped.exchange(true)) return;
  const uint32_t v = Memory::Read32(kIm3dStash);
  std::fprintf(stderr, "[im3d] stash 0x%x:", v);
  if (InMem1(v)) {
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t address = v + 4 * i;
      uint32_t word = 0;
      // Checked word by word because the 64 bytes can run past MEM1: from 0x817FFFF0 the fifth
      // word lies at 0x81800000. An unmapped word prints as 0.
      if (Memory::Contains(address, 4)) word = Memory::Read32(address);
      std::fprintf(stderr, "[memory]  %x", word);
    }
  }
  std::fprintf(stderr, "[memory] \n");
}

void HexdumpAroundRegisters(const CpuContext& ctx) {
  static constexpr int kRegisters[] = {4, 5, 6, 7, 8, 26, 27, 28, 29, 30, 31};
  for (int r : kRegisters) {
    const uint32_t v = ctx.gpr[r];
    if (v < 0x80000000u || v > 0x93FFFFFFu) continue;
    std::fprintf(stderr, "[memory] hexdump around r%d=0x%x:\n", r, v);
    // Rounds down to 16 bytes and steps back four rows, so the register's target is in the fifth
    // of 16 rows: 0x80001238 starts the dump at 0x800011F0. A value of 0x80000000 starts at
    // 0x7FFFFFC0, below MEM1.
    const uint32_t start = (v & 0x9FFFFFF0u) - 0x40;
    for (uint32_t row = 0; row < 16; ++row) {
      const uint32_t address = start + row * 16;
      const uint64_t bias = MemoryInline::g_fullReadablePageBias[address >> MemoryInline::kPageShift];
      std::string hex;
      std::string text;
      for (uint32_t i = 0; i < 16; ++i) {
        if (bias == 0) {
          hex += " ??";
          text += '?';
          continue;
        }
        const uint8_t byte = *reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(bias + address + i - 1));
        char cell[8];
        std::snprintf(cell, sizeof cell, " %02x", byte);
        hex += cell;
        text += (byte >= 32 && byte <= 126) ? static_cast<char>(byte) : '.';
      }
      std::fprintf(stderr, "[memory]   0x%x:%s  |%s|\n", address, hex.c_str(), text.c_str());
    }
  }
}

void HostStack() {
  std::fprintf(stderr, "[memory] host stack at first invalid guest access:\n");
  const std::vector<uintptr_t> frames = platform::CaptureHostStack(32, 1);
  for (size_t i = 0; i < frames.size(); ++i) {
    const platform::HostCodeLocation where = platform::DescribeHostAddress(frames[i]);
    std::string line = "[memory]   #" + std::to_string(i);
    // The longest text put here is " absolute=0x" with 16 digits, 28 characters and the
    // terminator.
    char number[32];
    std::snprintf(number, sizeof number, " absolute=0x%llx", static_cast<unsigned long long>(frames[i]));
    line += number;
    // The offset from the module base stays the same wherever the module is loaded, so it can be
    // compared between runs. The second test keeps the unsigned subtraction from wrapping.
    if (where.moduleBase != 0 && frames[i] >= where.moduleBase) {
      std::snprintf(number, sizeof number, " image+0x%llx",
                    static_cast<unsigned long long>(frames[i] - where.moduleBase));
      line += number;
    }
    if (!where.symbol.empty()) {
      std::snprintf(number, sizeof number, "+0x%llx", static_cast<unsigned long long>(where.symbolOffset));
      line += " " + where.symbol + number;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace

// Accepts a null ctx, for which it writes one line and returns.
void WriteCpuStateRaw(const CpuContext* ctx) {
  RawText line;
  if (ctx == nullptr) {
    line.Add("[runtime] CPU context unavailable; registers could not be dumped.");
    line.Flush();
    return;
  }
  line.Add("[runtime] PC=0x").Hex(ctx->pc, true, 8).Add(" LR=0x").Hex(ctx->lr, true, 8);
  line.Add(" CTR=0x").Hex(ctx->ctr, true, 8).Add(" CR=0x").Hex(ctx->cr, true, 8);
  line.Add(" XER=0x").Hex(ctx->xer, true, 8);
  line.Flush();
  line.Add("[runtime] SRR0=0x").Hex(ctx->srr0, true, 8).Add(" SRR1=0x").Hex(ctx->srr1, true, 8);
  line.Add(" active=0x").Hex(RecompMod::CurrentTranslatedExecutionAddress(), true, 8);
  line.Flush();
  for (int first = 0; first < 32; first += 8) {
    // Tens and units are added separately to get two digits: first = 8 gives "GPR08-15:".
    line.Add("[runtime] GPR").Dec(static_cast<uint64_t>(first / 10)).Dec(static_cast<uint64_t>(first % 10));
    line.Add("-").Dec(static_cast<uint64_t>((first + 7) / 10)).Dec(static_cast<uint64_t>((first + 7) % 10)).Add(":");
    for (int r = first; r < first + 8; ++r) {
      line.Add(" r").Dec(static_cast<uint64_t>(r / 10)).Dec(static_cast<uint64_t>(r % 10)).Add("=0x");
      line.Hex(ctx->gpr[r], true, 8);
    }
    line.Flush();
  }
}

// Memory::GetPointer calls this just before it throws, so it has to return normally.
void WriteMissDump(uint32_t address, uint64_t length) {
  const CpuContext* ctx = g_currentCpuContext;
  if (ctx != nullptr) {
    std::fprintf(stderr,
                 "[memory] AccessViolation ctx=%p pc=0x%x active=0x%x lr=0x%x r1=0x%x r8=0x%x r9=0x%x r12=0x%x "
                 "r30=0x%x r31=0x%x addr=0x%x len=%llx reason=no mapped region\n",
                 static_cast<const void*>(ctx), ctx->pc, RecompMod::CurrentTranslatedExecutionAddress(), ctx->lr,
                 ctx->gpr[1], ctx->gpr[8], ctx->gpr[9], ctx->gpr[12], ctx->gpr[30], ctx->gpr[31], address,
                 static_cast<unsigned long long>(length));
  } else {
    std::fprintf(stderr, "[memory] AccessViolation ctx=(null) addr=0x%x len=%llx reason=no mapped region\n", address,
                 static_cast<unsigned long long>(length));
  }
  DumpIm3dStashOnce();
  std::fprintf(stderr, "[memory] ===== DUMPING CPU STATE =====\n");
  // The next block goes through std::cerr, not stdio; flushing at each switch keeps the two in
  // order.
  std::fflush(stderr);
  SystemBridge::DumpCpuState(std::cerr, ctx);
  std::cerr.flush();
  if (ctx != nullptr) HexdumpAroundRegisters(*ctx);
  HostStack();
  std::fflush(stderr);
}

// Ranges with a pending deferred read are imaged as they stand, because GetPointer does not run
// materializers.
void WriteGuestMemorySnapshot(std::ostream& report, const std::filesystem::path& mem1Path) {
  struct Image {
    const char* name;
    uint32_t base;
    uint64_t size;
    std::filesystem::path path;
  };
  std::filesystem::path mem2Path = mem1Path;
  // Appends to the file name without a separator: "a.bin" becomes "a.bin.mem2".
  mem2Path += ".mem2";
  // MEM2 is imaged whole when mapped whole, else its first 64 MiB when those are.
  uint64_t mem2Size = 0;
  if (Memory::Contains(0x90000000u, 0x8000000u)) {
    mem2Size = 0x8000000u;
  } else if (Memory::Contains(0x90000000u, 0x4000000u)) {
    mem2Size = 0x4000000u;
  }
  // A size of 0 marks an image to skip. The other sizes have passed Contains, so GetPointer below
  // finds them mapped.
  const Image images[] = {{"MEM1", 0x80000000u, Memory::Contains(0x80000000u, 0x1800000u) ? 0x1800000u : 0u, mem1Path},
                          {"MEM2", 0x90000000u, mem2Size, mem2Path}};
  for (const Image& image : images) {
    if (image.size == 0) continue;
    // One try per image, so a failure on MEM1 still leaves MEM2 its turn.
    try {
      // Copied as the guest holds it (big-endian data), through the host alias.
      const uint8_t* bytes = Memory::GetPointer(image.base, image.size);
      std::ofstream file(image.path, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(image.size));
      file.close();
      report << "[runtime] " << image.name << " snapshot written to " << image.path.string()
             << (file ? "" : " (write failed)") << '\n';
    } catch (...) {
      // A full disc or a closed report stream must not stop the crash path.
    }
  }
}

// Does not return. Each line is flushed by itself, so what was printed survives if a later step,
// such as the register dump, fails.
void ReportFatalGuestFault(const char* reason, uint32_t guestAddress, bool isWrite, const char* detail) {
  std::fprintf(stderr, "[memory] FATAL %s\n", reason);
  std::fflush(stderr);
  std::fprintf(stderr, "  guest address: 0x%08X\n", guestAddress);
  std::fflush(stderr);
  std::fprintf(stderr, "  access:        %s\n", isWrite ? "write" : "read");
  std::fflush(stderr);
  std::fprintf(stderr, "  access size:   unknown (not recoverable from the fault record)\n");
  std::fflush(stderr);
  std::fprintf(stderr, "  active func:   0x%X\n", RecompMod::CurrentTranslatedExecutionAddress());
  std::fflush(stderr);
  std::fprintf(stderr, "  detail:        %s\n", detail);
  std::fflush(stderr);
  if (const CpuContext* ctx = g_currentCpuContext) {
    std::fprintf(stderr, "  guest pc:      0x%x lr=0x%x\n", ctx->pc, ctx->lr);
    std::fflush(stderr);
    SystemBridge::DumpCpuState(std::cerr, ctx);
    std::cerr.flush();
  }
  char address[16];
  std::snprintf(address, sizeof address, "%X", guestAddress);
  // Comes after the text output, so the report is already out while the popup is shown.
  ShowRuntimeFatalPopup(reason, std::string("The game stopped because translated code performed a forbidden guest "
                                            "memory access at 0x") +
                                    address + ".\n\n" + detail);
  std::abort();
}

}  // namespace MemoryDiagnostics
