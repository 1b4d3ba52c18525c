/*
 * Turns a guest CPU state into readable crash text. DumpCpuState wraps the real work in a
 * catch-all; inside, the named values come first, then the stack hints and back-chain, and the raw
 * registers last. Each named value passes through PrintGuestValue, which prints the number, then a
 * function name, then a text preview whose bytes are fetched through GuestPeek so that an
 * unreadable address is reported, not faulted on. DumpCrashHeuristics is separate and works from
 * the jump target and r3 alone.
 */
#include "runtime/cpu/cpu_state_dump.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <ostream>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/guest_peek.h"
#include "runtime/cpu/guest_symbols.h"
#include "runtime/cpu/memory_diagnostics.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/cpu/registry.h"

std::string Hex32(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08X", value);
  return std::string(text, 8);
}

namespace SystemBridge {
namespace {
// A symbol-table entry or a registered function names values up to this far past its start.
constexpr uint32_t kSymbolReach = 0x10000;
// Longest guest string a preview shows before cutting it.
constexpr uint32_t kPreviewLimit = 48;
// Shorter strings get no preview, since one or two printable bytes before a zero are common in
// binary data.
constexpr uint32_t kPreviewMinimum = 3;

// Line breaks, tabs and bytes from 0x7F up do not count, so a preview cannot break a dump line in
// two.
bool Printable(uint32_t byte) { return byte >= 0x20 && byte <= 0x7E; }

std::string UpperHex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof(text), "%X", value);
  return text;
}

// Tries a registered function starting exactly at value, then the nearest registered one, then a
// symbol alone; writes nothing when all three fail.
void WriteSymbol(std::ostream& out, uint32_t value) {
  uint32_t symbolOffset = 0;
  const char* symbol = FindGuestSymbol(value, &symbolOffset);
  // An offset of 0xFFFF is still named, 0x10000 is not. From here on a null symbol means "none
  // close enough".
  if (symbol != nullptr && symbolOffset >= kSymbolReach) symbol = nullptr;
  // Call this only while symbol is non-null; building a std::string from a null pointer is
  // undefined.
  const auto symbolText = [&] {
    std::string text = symbol;
    if (symbolOffset != 0) text += "+0x" + UpperHex(symbolOffset);
    return text;
  };

  if (const TranslatedFunctionInfo* exact = FindByAddressPtr(value)) {
    // At a registered entry the symbol's name is used only if the symbol starts at the same
    // address; one that starts lower would name something else.
    out << '<' << (symbol != nullptr && symbolOffset == 0 ? symbol : exact->name) << '>';
    return;
  }
  const std::optional<TranslatedFunctionInfo> nearest = TranslatedFunctionRegistry::FindNearestByAddress(value);
  // The subtraction is unsigned, so an entry slightly above value would wrap to a huge distance
  // and be rejected.
  if (nearest && value - nearest->guestAddress < kSymbolReach) {
    // The nearer of the two names wins: a symbol inside the function is more precise.
    if (symbol != nullptr && value - symbolOffset >= nearest->guestAddress) {
      // value - symbolOffset is the symbol's start, and a tie goes to the symbol. For value
      // 0x80001050 and a function at 0x80001000, a symbol at 0x80001040 gives symbol+0x10, while
      // one at 0x80000F00 loses to function+0x50.
      out << '<' << symbolText() << '>';
    } else {
      out << '<' << nearest->name << "+0x" << UpperHex(value - nearest->guestAddress) << '>';
    }
    return;
  }
  if (symbol != nullptr) out << '<' << symbol << "+0x" << UpperHex(symbolOffset) << '>';
}

void WritePreview(std::ostream& out, uint32_t value) {
  // Most significant byte first, the order the big-endian guest stores them in: 0x41424344
  // previews as ('ABCD').
  const uint32_t bytes[4] = {value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF};
  if (Printable(bytes[0]) && Printable(bytes[1]) && Printable(bytes[2]) && Printable(bytes[3])) {
    out << "('" << static_cast<char>(bytes[0]) << static_cast<char>(bytes[1]) << static_cast<char>(bytes[2])
        << static_cast<char>(bytes[3]) << "')";
    return;
  }
  // Text is collected here and written only once the string has ended or reached the limit, so an
  // unreadable or unprintable byte on the way leaves no half-written preview.
  std::string text;
  for (uint32_t i = 0; i < kPreviewLimit; ++i) {
    uint8_t byte = 0;
    if (!GuestPeek::Read8(value + i, byte)) return;
    if (byte == 0) {
      if (text.size() >= kPreviewMinimum) out << "(\"" << text << "\")";
      return;
    }
    if (!Printable(byte)) return;
    text += static_cast<char>(byte);
  }
  // A string of exactly the limit still ends here; only a longer one is cut.
  uint8_t next = 1;
  // If the byte after the 48th cannot be read, the string counts as cut and gets the dots.
  const bool endsHere = GuestPeek::Read8(value + kPreviewLimit, next) && next == 0;
  out << "(\"" << text << (endsHere ? "" : "...") << "\")";
}

void WriteRegisterLines(std::ostream& out, const CpuContext& ctx) {
  out << "[runtime] PC=0x" << Hex32(ctx.pc) << " LR=0x" << Hex32(ctx.lr) << " CTR=0x" << Hex32(ctx.ctr) << " CR=0x"
      << Hex32(ctx.cr) << " XER=0x" << Hex32(ctx.xer) << '\n';
  out << "[runtime] SRR0=0x" << Hex32(ctx.srr0) << " SRR1=0x" << Hex32(ctx.srr1) << '\n';
  out << "[runtime] SP(r1)=0x" << Hex32(ctx.gpr[1]) << " R2=0x" << Hex32(ctx.gpr[2]) << " R13=0x" << Hex32(ctx.gpr[13])
      << '\n';
  for (int first = 0; first < 32; first += 8) {
    char head[32];
    std::snprintf(head, sizeof(head), "[runtime] GPR%02d-%02d:", first, first + 7);
    out << head;
    for (int r = first; r < first + 8; ++r) {
      // The longest text, such as " r31=0xFFFFFFFF", is 15 characters plus the terminator, so it
      // fits.
      char reg[24];
      std::snprintf(reg, sizeof(reg), " r%02d=0x%08X", r, ctx.gpr[r]);
      out << reg;
    }
    out << '\n';
  }
}

// Can throw while building strings, or from a stream with exceptions enabled, so it is called only
// through DumpCpuState.
void DumpCpuStateUnchecked(std::ostream& out, const CpuContext* ctx) {
  if (ctx == nullptr) {
    out << "[runtime] CPU context unavailable; registers could not be dumped.\n";
    return;
  }
  const uint32_t active = RecompMod::CurrentTranslatedExecutionAddress();
  // Zero means no translated target is recorded; both this line and the note about a stale pc are
  // then left out.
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
  DumpGuestStackHints(out, *ctx);
  DumpGuestBackchain(out, *ctx);
  WriteRegisterLines(out, *ctx);
}
}  // namespace

void PrintGuestValue(std::ostream& out, std::string_view label, uint32_t value) {
  out << ' ';
  if (!label.empty()) out << label << '=';
  out << "0x" << Hex32(value);
  WriteSymbol(out, value);
  WritePreview(out, value);
}

void DumpCpuState(std::ostream& out, const CpuContext* ctx) {
  // Whatever reached the stream before an exception stays there; the rest of the dump is skipped.
  try {
    DumpCpuStateUnchecked(out, ctx);
  } catch (...) {
    // A diagnostic must never turn into a second failure.
  }
}

void DumpCpuState(const CpuContext* ctx) { DumpCpuState(std::cerr, ctx); }

void DumpCrashHeuristics(std::ostream& out, const CpuContext* ctx, const uint32_t* guestTarget) {
  // A null guestTarget means there is no jump to explain, whereas a pointer to 0 is a real jump to
  // address 0 and is handled below.
  if (ctx == nullptr || guestTarget == nullptr) return;
  try {
    if (*guestTarget != 0) {
      out << "[runtime] The guest jumped to 0x" << UpperHex(*guestTarget)
          << ", which is not a translated function entry. If the value looks like readable text or a data pointer, "
             "a function pointer or vtable was overwritten (guest memory stomp).\n";
      return;
    }
    out << "[runtime] The guest jumped to address 0 - almost always a virtual call through a bad object, or a "
           "callback pointer that was never set.\n";
    // r3 carries the first argument in the PowerPC calling convention, which for a C++ member
    // function is the object. It is checked only for jumps to address 0.
    if (ctx->gpr[3] == 0) {
      out << "[runtime] r3 (the C++ 'this' pointer) is NULL at the call. A very common cause is an unchecked guest "
             "heap allocation failure: every \"heap (...)->alloc(size(...))\" OSReport line above is a FAILED "
             "allocation (the number after 'free' is the bytes actually left in that heap). If those lines are "
             "present, the heap was exhausted before this crash.\n";
    }
  } catch (...) {
  }
}

void WriteGuestMemorySnapshot(std::ostream& report, const std::filesystem::path& mem1Path) {
  MemoryDiagnostics::WriteGuestMemorySnapshot(report, mem1Path);
}
}  // namespace SystemBridge
