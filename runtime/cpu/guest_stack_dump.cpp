// The two views of the guest stack in a CPU dump: the raw words at r1 with
// the code addresses among them, and the PowerPC back-chain (each frame's
// first word points at the caller's frame, whose second word is the saved LR).
#include <cstdio>
#include <optional>
#include <ostream>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_state_dump.h"
#include "runtime/cpu/guest_peek.h"
#include "runtime/cpu/registry.h"

namespace SystemBridge {
namespace {
constexpr uint32_t kStackWordsShown = 16;
constexpr uint32_t kStackWordsScanned = 512;
constexpr uint32_t kCodeRefsShown = 32;
constexpr uint32_t kCodeReach = 0x10000;
// A larger step between frames means the chain went wrong.
constexpr uint32_t kLargestFrame = 0x20000;
constexpr uint32_t kFramesShown = 12;
// The words just below the caller's frame pointer: its locals and saved registers.
constexpr int32_t kTailFirst = -0x40;
constexpr int32_t kTailLast = 0x04;

bool LooksLikeCode(uint32_t value) {
  if (FindByAddressPtr(value) != nullptr) return true;
  const std::optional<TranslatedFunctionInfo> nearest = TranslatedFunctionRegistry::FindNearestByAddress(value);
  return nearest && value - nearest->guestAddress < kCodeReach;
}

void WriteFrameTail(std::ostream& out, uint32_t prev) {
  out << " tail:";
  for (int32_t offset = kTailFirst; offset <= kTailLast; offset += 4) {
    uint32_t word = 0;
    if (!GuestPeek::Read32(prev + static_cast<uint32_t>(offset), word)) continue;
    char text[24];
    std::snprintf(text, sizeof(text), " %c%02X=0x", offset < 0 ? '-' : '+', offset < 0 ? -offset : offset);
    out << text << Hex32(word);
  }
}
}  // namespace

void DumpGuestStackHints(std::ostream& out, const CpuContext& ctx) {
  const uint32_t sp = ctx.gpr[1];
  if (sp == 0) return;
  out << "[runtime] Stack words:";
  for (uint32_t i = 0; i < kStackWordsShown; ++i) {
    uint32_t word = 0;
    if (!GuestPeek::Read32(sp + 4 * i, word)) break;
    char offset[8];
    std::snprintf(offset, sizeof(offset), " +%02x=0x", 4 * i);
    out << offset << Hex32(word);
  }
  out << '\n';

  uint32_t refs = 0;
  for (uint32_t i = 0; i < kStackWordsScanned && refs < kCodeRefsShown; ++i) {
    uint32_t word = 0;
    if (!GuestPeek::Read32(sp + 4 * i, word) || !LooksLikeCode(word)) continue;
    if (refs++ == 0) out << "[runtime] Stack code refs:";
    char offset[16];
    std::snprintf(offset, sizeof(offset), " +%X:", 4 * i);
    out << offset;
    PrintGuestValue(out, "", word);
  }
  if (refs != 0) out << '\n';
}

void DumpGuestBackchain(std::ostream& out, const CpuContext& ctx) {
  uint32_t frame = ctx.gpr[1];
  if (frame == 0) return;
  out << "[runtime] Stack backchain:\n";
  for (uint32_t n = 0; n < kFramesShown; ++n) {
    uint32_t prev = 0;
    out << "[runtime]   #" << n << " sp=0x" << Hex32(frame);
    if (!GuestPeek::Read32(frame, prev) || prev == 0) {
      out << " prev=(unmapped)\n";
      return;
    }
    const uint32_t size = prev - frame;
    char sizeText[16];
    std::snprintf(sizeText, sizeof(sizeText), "%X", size);
    out << " prev=0x" << Hex32(prev) << " size=0x" << sizeText;
    if (size <= kLargestFrame) {
      uint32_t savedLr = 0;
      if (GuestPeek::Read32(prev + 4, savedLr)) PrintGuestValue(out, "savedLR", savedLr);
      WriteFrameTail(out, prev);
    }
    out << '\n';
    if (prev <= frame || size > kLargestFrame) return;
    frame = prev;
  }
}

void DumpGuestStack(std::ostream& out, const CpuContext* ctx) {
  if (ctx == nullptr) return;
  try {
    DumpGuestStackHints(out, *ctx);
    DumpGuestBackchain(out, *ctx);
  } catch (...) {
    // A diagnostic must never turn into a second failure.
  }
}
}  // namespace SystemBridge
