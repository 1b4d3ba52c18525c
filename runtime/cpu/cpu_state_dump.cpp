#include "runtime/cpu/cpu_state_dump.h"

#include <cstdio>
#include <iostream>
#include <ostream>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/recomp_mod.h"

namespace SystemBridge {
namespace {
// Register values are shown as eight upper-case digits, zero-filled.
struct Hex32Text {
  char text[9];
};
Hex32Text Hex32(uint32_t value) {
  Hex32Text out{};
  std::snprintf(out.text, sizeof(out.text), "%08X", value);
  return out;
}

bool Printable(uint32_t byte) { return byte >= 0x20 && byte <= 0x7E; }

void WriteRegisterLines(std::ostream& out, const CpuContext& ctx) {
  out << "[runtime] PC=0x" << Hex32(ctx.pc).text << " LR=0x" << Hex32(ctx.lr).text << " CTR=0x" << Hex32(ctx.ctr).text
      << " CR=0x" << Hex32(ctx.cr).text << " XER=0x" << Hex32(ctx.xer).text << '\n';
  out << "[runtime] SRR0=0x" << Hex32(ctx.srr0).text << " SRR1=0x" << Hex32(ctx.srr1).text << '\n';
  out << "[runtime] SP(r1)=0x" << Hex32(ctx.gpr[1]).text << " R2=0x" << Hex32(ctx.gpr[2]).text << " R13=0x"
      << Hex32(ctx.gpr[13]).text << '\n';
  for (int first = 0; first < 32; first += 8) {
    char head[32];
    std::snprintf(head, sizeof(head), "[runtime] GPR%02d-%02d:", first, first + 7);
    out << head;
    for (int r = first; r < first + 8; ++r) {
      char reg[24];
      std::snprintf(reg, sizeof(reg), " r%02d=0x%08X", r, ctx.gpr[r]);
      out << reg;
    }
    out << '\n';
  }
}

void DumpCpuStateUnchecked(std::ostream& out, const CpuContext* ctx) {
  if (ctx == nullptr) {
    out << "[runtime] CPU context unavailable; registers could not be dumped.\n";
    return;
  }
  const uint32_t active = RecompMod::CurrentTranslatedExecutionAddress();
  if (active != 0) {
    out << "[runtime] Active translated target:";
    PrintGuestValue(out, "guest", active);
    out << '\n';
  }
  out << "[runtime] Guest refs:";
  struct Ref {
    const char* name;
    uint32_t value;
  };
  const Ref refs[] = {{"pc", ctx->pc},       {"lr", ctx->lr},       {"ctr", ctx->ctr},     {"r12", ctx->gpr[12]},
                      {"r3", ctx->gpr[3]},   {"r4", ctx->gpr[4]},   {"r5", ctx->gpr[5]},   {"r15", ctx->gpr[15]},
                      {"r16", ctx->gpr[16]}, {"r18", ctx->gpr[18]}, {"r26", ctx->gpr[26]}, {"r27", ctx->gpr[27]}};
  for (const Ref& ref : refs) PrintGuestValue(out, ref.name, ref.value);
  out << '\n';
  if (active != 0 && active != ctx->pc) {
    out << "[runtime] Note: active translated target differs from ctx->pc; ctx->pc may be stale without PC tracing.\n";
  }
  WriteRegisterLines(out, *ctx);
}
}  // namespace

void PrintGuestValue(std::ostream& out, std::string_view label, uint32_t value) {
  out << ' ';
  if (!label.empty()) out << label << '=';
  out << "0x" << Hex32(value).text;
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  if (Printable(value >> 24) && Printable((value >> 16) & 0xFF) && Printable((value >> 8) & 0xFF) &&
      Printable(value & 0xFF)) {
    out << "('" << std::string_view(bytes, 4) << "')";
  }
}

void DumpCpuState(std::ostream& out, const CpuContext* ctx) {
  try {
    DumpCpuStateUnchecked(out, ctx);
  } catch (...) {
    // A diagnostic must never turn into a second failure.
  }
}

void DumpCpuState(const CpuContext* ctx) { DumpCpuState(std::cerr, ctx); }

void DumpCrashHeuristics(std::ostream& out, const CpuContext* ctx, const uint32_t* guestTarget) {
  if (ctx == nullptr || guestTarget == nullptr) return;
  try {
    if (*guestTarget != 0) {
      char target[16];
      std::snprintf(target, sizeof(target), "%X", *guestTarget);
      out << "[runtime] The guest jumped to 0x" << target
          << ", which is not a translated function entry. If the value looks like readable text or a data pointer, "
             "a function pointer or vtable was overwritten (guest memory stomp).\n";
      return;
    }
    out << "[runtime] The guest jumped to address 0 - almost always a virtual call through a bad object, or a "
           "callback pointer that was never set.\n";
    if (ctx->gpr[3] == 0) {
      out << "[runtime] r3 (the C++ 'this' pointer) is NULL at the call. A very common cause is an unchecked guest "
             "heap allocation failure: every \"heap (...)->alloc(size(...))\" OSReport line above is a FAILED "
             "allocation (the number after 'free' is the bytes actually left in that heap). If those lines are "
             "present, the heap was exhausted before this crash.\n";
    }
  } catch (...) {
  }
}
}  // namespace SystemBridge
