/*
 * Pins down the text written when the guest crashes: the register dump of DumpCpuState and the
 * hints of DumpCrashHeuristics. Both write to a stream, so the tests capture strings and compare
 * them in full or by prefix and fragment. The register dump also depends on process state outside
 * the register file, namely the active execution address, the function registry and the symbol
 * table, which the tests set up where it matters.
 */
#include "runtime/cpu/cpu_state_dump.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/guest_symbols.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/cpu/registry_testing.h"

namespace {
// A null ctx is passed straight through, since the dump must cope with having no register file.
std::string Dump(const CpuContext* ctx) {
  std::ostringstream out;
  SystemBridge::DumpCpuState(out, ctx);
  return out.str();
}

TEST(CpuStateDump, WithoutContextOneLine) {
  EXPECT_EQ(Dump(nullptr), "[runtime] CPU context unavailable; registers could not be dumped.\n");
}

// The expected lines hold bare addresses, so the function registry and the symbol table are
// emptied first. The table belongs to the process and is put back before the comparison.
TEST(CpuStateDump, RegisterLines) {
  ResetTranslatedFunctionRegistryForTesting();
  const GuestSymbolTable saved = GetGuestSymbolTable();
  SetGuestSymbolTable({});
  CpuContext ctx{};
  // The low byte is the register number, so a value printed under the wrong label is visible: r26
  // must show 0x8100001A.
  for (uint32_t r = 0; r < 32; ++r) ctx.gpr[r] = 0x81000000u + r;
  ctx.gpr[1] = 0;  // no stack pointer: no stack lines
  ctx.pc = 0x80016a00;
  // Short values test the format: 0xabc must come out as 0x00000ABC, padded to eight digits and in
  // upper case.
  ctx.lr = 0xabc;
  ctx.ctr = 1;
  ctx.cr = 0x20000000;
  ctx.xer = 0x20000000;
  ctx.srr0 = 0x8000F00D;
  ctx.srr1 = 0x32;
  ctx.gpr[12] = 0x4D454D31;  // "MEM1"
  const std::string dump = Dump(&ctx);
  SetGuestSymbolTable(saved);
  // The first line repeats a selection of registers and adds quoted text to r12, whose four bytes
  // are all printable. The GPR lines show the same value without the text.
  EXPECT_EQ(dump,
            "[runtime] Guest refs: pc=0x80016A00 lr=0x00000ABC ctr=0x00000001 r12=0x4D454D31('MEM1') r3=0x81000003 "
            "r4=0x81000004 r5=0x81000005 r15=0x8100000F r16=0x81000010 r18=0x81000012 r26=0x8100001A "
            "r27=0x8100001B\n"
            "[runtime] PC=0x80016A00 LR=0x00000ABC CTR=0x00000001 CR=0x20000000 XER=0x20000000\n"
            "[runtime] SRR0=0x8000F00D SRR1=0x00000032\n"
            "[runtime] SP(r1)=0x00000000 R2=0x81000002 R13=0x8100000D\n"
            "[runtime] GPR00-07: r00=0x81000000 r01=0x00000000 r02=0x81000002 r03=0x81000003 r04=0x81000004 "
            "r05=0x81000005 r06=0x81000006 r07=0x81000007\n"
            "[runtime] GPR08-15: r08=0x81000008 r09=0x81000009 r10=0x8100000A r11=0x8100000B r12=0x4D454D31 "
            "r13=0x8100000D r14=0x8100000E r15=0x8100000F\n"
            "[runtime] GPR16-23: r16=0x81000010 r17=0x81000011 r18=0x81000012 r19=0x81000013 r20=0x81000014 "
            "r21=0x81000015 r22=0x81000016 r23=0x81000017\n"
            "[runtime] GPR24-31: r24=0x81000018 r25=0x81000019 r26=0x8100001A r27=0x8100001B r28=0x8100001C "
            "r29=0x8100001D r30=0x8100001E r31=0x8100001F\n");
}

TEST(CpuStateDump, ActiveTranslatedTarget) {
  CpuContext ctx{};
  ctx.pc = 0x80016A00;
  {
    // While this scope lives, the dump opens with an extra line naming the active target. It
    // equals ctx.pc here, so the note about a stale pc must be absent.
    RecompMod::ExecutionAddressScope active(0x80016A00);
    const std::string same = Dump(&ctx);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(same.rfind("[runtime] Active translated target: guest=0x80016A00\n[runtime] Guest refs:", 0), 0u);
    EXPECT_EQ(same.find("[runtime] Note:"), std::string::npos);
  }
  // Now the active address differs from ctx.pc, and the note must stand between the reference line
  // and the PC line.
  RecompMod::ExecutionAddressScope active(0x80003100);
  EXPECT_NE(Dump(&ctx).find("\n[runtime] Note: active translated target differs from ctx->pc; ctx->pc may be stale "
                            "without PC tracing.\n[runtime] PC="),
            std::string::npos);
}

TEST(CpuStateDump, CrashHeuristics) {
  CpuContext ctx{};
  const uint32_t zero = 0;
  const uint32_t stomp = 0x41424344;
  std::ostringstream none;
  // With either pointer null nothing is written at all, not even an empty line.
  SystemBridge::DumpCrashHeuristics(none, nullptr, &zero);
  SystemBridge::DumpCrashHeuristics(none, &ctx, nullptr);
  EXPECT_EQ(none.str(), "");

  std::ostringstream nonzero;
  // r3 is still 0 here, yet the exact match allows no hint about a null 'this': that hint belongs
  // to jumps to address 0.
  SystemBridge::DumpCrashHeuristics(nonzero, &ctx, &stomp);
  EXPECT_EQ(nonzero.str(),
            "[runtime] The guest jumped to 0x41424344, which is not a translated function entry. If the value looks "
            "like readable text or a data pointer, a function pointer or vtable was overwritten (guest memory "
            "stomp).\n");

  std::ostringstream nullThis;
  // Target 0 together with r3 equal to 0 gives both parts, the general line first and then the
  // hint about a failed heap allocation.
  SystemBridge::DumpCrashHeuristics(nullThis, &ctx, &zero);
  EXPECT_EQ(nullThis.str().rfind("[runtime] The guest jumped to address 0 - almost always", 0), 0u);
  EXPECT_NE(nullThis.str().find("\n[runtime] r3 (the C++ 'this' pointer) is NULL at the call. A very common cause "
                                "is an unchecked guest heap allocation failure: every \"heap (...)->alloc(size(...))"
                                "\" OSReport line above"),
            std::string::npos);

  // A nonzero r3 removes the second part, so the general line must be the whole output.
  ctx.gpr[3] = 0x80400000;
  std::ostringstream withThis;
  SystemBridge::DumpCrashHeuristics(withThis, &ctx, &zero);
  EXPECT_EQ(withThis.str(),
            "[runtime] The guest jumped to address 0 - almost always a virtual call through a bad object, or a "
            "callback pointer that was never set.\n");
}
}  // namespace
