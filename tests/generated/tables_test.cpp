// The checked-in tables: current with the translated functions, accepted by
// Finalize, and consistent with each other and with the symbol map.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "generated/guest_symbol_map.h"
#include "generated/os/ppc_mfhid2_binding.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/guest_symbols.h"
#include "runtime/cpu/ppc_mfhid2_hle.h"
#include "runtime/cpu/registry.h"
#include "tests/generated/generated_test_support.h"

extern "C" void func_80103FA8(CpuContext* ctx);
extern "C" void func_8010533C(CpuContext* ctx);
extern "C" void func_8010897C(CpuContext* ctx);

namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = FERROWICK_SOURCE_DIR;

// Test processes run in parallel: each scratch name is its own.
std::string UniqueSuffix() {
  static std::random_device device;
  return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
         std::to_string(device()) + std::to_string(device());
}

// The generator's exit code, or -1 when it could not be run. The shell writes
// the code to a file, which keeps wait-status decoding out of the test.
int RunGenerator(const std::string& arguments) {
  const fs::path codeFile = fs::temp_directory_path() / ("gen_tables_exit_" + UniqueSuffix());
  const std::string command = "python3 '" + kSourceDir + "/tools/gen_tables.py' " + arguments + "; echo $? > '" +
                              codeFile.string() + "'";
  if (std::system(command.c_str()) == -1) return -1;
  int code = -1;
  std::ifstream(codeFile) >> code;
  fs::remove(codeFile);
  return code;
}

TEST(GeneratedTablesTest, CheckedInTablesAreCurrent) {
  EXPECT_EQ(RunGenerator("--check"), 0)
      << "the tables in generated/ are stale: run python3 tools/gen_tables.py and check them in";
}

// Every registration, losers included, from the highest address down.
std::vector<TranslatedFunctionInfo> AllRegistrations() {
  std::vector<TranslatedFunctionInfo> all;
  uint64_t below = 0x100000000ull;
  while (below > 0) {
    auto found = TranslatedFunctionRegistry::FindNearestByAddress(static_cast<uint32_t>(below - 1));
    if (!found) break;
    all.push_back(*found);
    below = found->guestAddress;
  }
  return all;
}

class FinalizedTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { GENTEST_REQUIRE_PROGRAM_REGISTRY(); }
};

TEST_F(FinalizedTablesTest, FinalizeAcceptsTheTablesWithoutTakeoversOrDuplicates) {
  EXPECT_TRUE(TranslatedFunctionRegistry::IsFrozen());
  // The runtime's tables ran first, so no native registration took an address
  // over from a translated one, and no unit registered an address twice.
  EXPECT_EQ(gentest::FinalizeOutput(), "");
}

TEST_F(FinalizedTablesTest, EveryTranslatedWinnerIsFoundByItsPageLookupAndTheSymbolMap) {
  int translated = 0;
  for (const TranslatedFunctionInfo& info : AllRegistrations()) {
    SCOPED_TRACE(info.name);
    const uint32_t address = info.guestAddress;
    const TranslatedFunctionInfo* winner = TranslatedFunctionRegistry::FindByAddressPtrSlow(address);
    ASSERT_NE(winner, nullptr);
    const RawDispatchRecord* raw = TranslatedFunctionRegistry::FindRawByAddressPtrSlow(address);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->guestAddress, address);
    EXPECT_EQ(raw->entry, winner->cpuEntry);
    if (winner->kind == static_cast<uint8_t>(TranslatedFunctionKind::kBaseTranslated)) {
      ++translated;
      EXPECT_EQ(raw->fprMask, winner->fprMask);
      EXPECT_EQ(raw->saveGprs, 0);
      // The symbol map names every translated function, at its own address or,
      // for a branch target inside a function, at the function holding it.
      uint32_t offset = 0;
      EXPECT_NE(FindGuestSymbol(address, &offset), nullptr);
      EXPECT_LT(offset, 0x10000u);
    } else {
      // Native winners come from the registry's own list, with r14..r31 guarded.
      EXPECT_EQ(raw->saveGprs, 1);
    }
    // Neighbouring addresses inside the same page are not entries.
    EXPECT_EQ(TranslatedFunctionRegistry::FindRawByAddressPtrSlow(address + 2), nullptr);
  }
  EXPECT_GE(translated, 4);
}

TEST_F(FinalizedTablesTest, TheRuntimeOverridesAndEntriesLandAsTheProgramExpects) {
  // The OS services' native registration wins 0x80107AC0; the translated
  // record stays, marked raw-dispatch eligible, but the table has no entry.
  const TranslatedFunctionInfo* init = TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80107AC0);
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->kind, static_cast<uint8_t>(TranslatedFunctionKind::kNative));
  EXPECT_EQ(init->cpuEntry, &gentest::OSInitAlarm_RecompModLateInit);
  const RawDispatchRecord* initRaw = TranslatedFunctionRegistry::FindRawByAddressPtrSlow(0x80107AC0);
  ASSERT_NE(initRaw, nullptr);
  EXPECT_EQ(initRaw->entry, &gentest::OSInitAlarm_RecompModLateInit);
  EXPECT_EQ(initRaw->saveGprs, 1);

  // PPCMfhid2's replacement takes the CpuContext and is reached from the table.
  const RawDispatchRecord* hid2 = TranslatedFunctionRegistry::FindRawByAddressPtrSlow(0x800F8C34);
  ASSERT_NE(hid2, nullptr);
  EXPECT_EQ(hid2->entry, &PPCMfhid2_HLE);
  EXPECT_EQ(hid2->fprMask, kNonvolatileFprMask);
  EXPECT_EQ(hid2->saveGprs, 0);

  // The runtime calls these by their host symbols; the registry agrees.
  const struct {
    uint32_t address;
    CpuEntryFn function;
    const char* guestName;
  } kCalledByName[] = {
      {0x80103FA8, &func_80103FA8, "InsertAlarm"},
      {0x8010533C, &func_8010533C, "OSSaveContext"},
      {0x8010897C, &func_8010897C, "__OSTimeToSystemTime"},
      {0x80107AC0, &func_80107AC0, "__OSThreadInit"},
  };
  for (const auto& row : kCalledByName) {
    SCOPED_TRACE(row.guestName);
    auto host = TranslatedFunctionRegistry::FindByHostAddress(reinterpret_cast<uintptr_t>(row.function));
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->guestAddress, row.address);
    EXPECT_EQ(host->kind, static_cast<uint8_t>(TranslatedFunctionKind::kBaseTranslated));
    EXPECT_EQ(host->rawDispatchEligible, row.address == 0x80107AC0 ? 1 : 0);
    uint32_t offset = 1;
    ASSERT_NE(FindGuestSymbol(row.address, &offset), nullptr);
    EXPECT_STREQ(FindGuestSymbol(row.address, &offset), row.guestName);
    EXPECT_EQ(offset, 0u);
  }
}

TEST_F(FinalizedTablesTest, AddressesOutsideTheTableAreNotFound) {
  const uint32_t kMisses[] = {
      0x00000060,  // below every page the table covers, and unregistered
      0x90103FA8,  // a segment without pages
      0x80103FA4,  // inside a page with entries, but no function starts there
      0x8FFFF000,  // past the last covered page of the segment
  };
  for (uint32_t address : kMisses) {
    EXPECT_EQ(TranslatedFunctionRegistry::FindRawByAddressPtrSlow(address), nullptr) << std::hex << address;
  }
}

TEST_F(FinalizedTablesTest, AnIndirectCallOfPPCMfhid2ReachesItsReplacementThroughTheTable) {
  CpuContext ctx{};
  ctx.gpr[1] = 0x80F00000;
  ctx.hid2 = 0;
  CpuContextScope scope(&ctx);
  InvokeIndirectCpu(0x800F8C34, &ctx);
  EXPECT_EQ(ctx.gpr[3], kDefaultHid2);
  EXPECT_EQ(ctx.hid2, kDefaultHid2);
  ctx.hid2 = 0xA0000000;
  InvokeIndirectCpu(0x800F8C34, &ctx);
  EXPECT_EQ(ctx.gpr[3], 0xA0000000u);
}

TEST(PPCMfhid2WrapperTest, DirectCallersReachTheReplacementWithTheUpperFprsKept) {
  CpuContext ctx{};
  ctx.gpr[1] = 0x80F00000;
  ctx.hid2 = 0x90000000;
  ctx.fpr[14] = 0x4010000000000000ull;
  CpuContextScope scope(&ctx);
  DispatchKnownTranslatedCpuTargetStatic<0x800F8C34>(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0x90000000u);
  EXPECT_EQ(ctx.fpr[14], 0x4010000000000000ull);
}

TEST(GuestSymbolMapTest, AnnouncedToTheCoreAscendingAndUnique) {
  const GuestSymbolTable& table = GetGuestSymbolTable();
  EXPECT_EQ(table.count, kGuestMapSymbolCount);
  EXPECT_EQ(table.addresses, kGuestMapSymbolAddresses);
  EXPECT_EQ(table.names, kGuestMapSymbolNames);
  std::set<std::string> names;
  for (uint32_t i = 0; i < kGuestMapSymbolCount; ++i) {
    EXPECT_EQ(kGuestMapSymbolAddresses[i] % 4, 0u);
    if (i > 0) {
      EXPECT_LT(kGuestMapSymbolAddresses[i - 1], kGuestMapSymbolAddresses[i]);
    }
    ASSERT_NE(kGuestMapSymbolNames[i], nullptr);
    EXPECT_TRUE(names.insert(kGuestMapSymbolNames[i]).second) << kGuestMapSymbolNames[i];
  }
  // Replaced routines without a translated body are named too, and a routine
  // the guest leaves unnamed gets its generated name.
  EXPECT_STREQ(FindGuestSymbol(0x8001601C), "OSReport");
  EXPECT_STREQ(FindGuestSymbol(0x800FDE88), "fn_800FDE88");
}

// The generator itself, on a small tree of its own.
class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("gen_tables_test_" + UniqueSuffix());
    fs::remove_all(root);
    fs::create_directories(root / "generated");
  }
  void TearDown() override { fs::remove_all(root); }

  void Write(const std::string& name, const std::string& text) { std::ofstream(root / "generated" / name) << text; }
  std::string Read(const std::string& name) {
    std::ifstream in(root / "generated" / name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int Run(const std::string& extra = "") { return RunGenerator("--root '" + root.string() + "' " + extra); }

  fs::path root;
};

TEST_F(GeneratorTest, AnnotationsRuntimeListAndUnitsShapeTheTables) {
  Write("runtime_registrations.txt",
        "0x80000104 native RuntimeOwned\n"
        "0x80000200 cpu-entry HostOwned entry=HostOwned_HLE fpr=0xFFFFC000 include=host.h\n"
        "0x80000400 native - no-symbol\n");
  Write("code.cpp",
        "// guest-function: name=Alpha fpr=0xC0000000\n"
        "extern \"C\" void func_80000100(CpuContext* ctx) {\n}\n"
        "extern \"C\" void func_80000104(CpuContext* ctx) {\n}\n"
        "// guest-function: no-symbol\n"
        "extern \"C\" void func_80001008(CpuContext* ctx) {\n}\n"
        "extern \"C\" void func_80001008_statefree(uint32_t r3) {\n}\n"
        "extern \"C\" void func_80000108(CpuContext* ctx);\n"
        "void func_8000010C(CpuContext* ctx) { }\n");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Run("--check"), 0);

  // (address / 4) mod 16 picks the unit; the no-FPR-mask flag follows the mask;
  // the natively overridden function is raw-dispatch eligible.
  EXPECT_NE(Read("registration_00.cpp").find(
                "{0x80000100u, \"func_80000100\", func_80000100, 0, 0, 0xC0000000u, 0, 0, 0},"),
            std::string::npos);
  EXPECT_NE(Read("registration_01.cpp").find(
                "{0x80000104u, \"func_80000104\", func_80000104, 0, 1, 0x00000000u, 0, 0, 1},"),
            std::string::npos);
  EXPECT_NE(Read("registration_02.cpp").find("func_80001008, 0, 1,"), std::string::npos);
  EXPECT_EQ(Read("registration_02.cpp").find("statefree"), std::string::npos);

  // The table: the overridden address is left out, the runtime's cpu-entry
  // registration is in, and two pages of segment 0x80 are described.
  const std::string dispatch = Read("indirect_dispatch.cpp");
  EXPECT_NE(dispatch.find("#include \"host.h\""), std::string::npos);
  EXPECT_NE(dispatch.find("    {0x80000100u, func_80000100, 0xC0000000u, 0},\n"
                          "    {0x8000010Cu, func_8000010C, 0x00000000u, 0},\n"
                          "    {0x80000200u, HostOwned_HLE, 0xFFFFC000u, 0},\n"
                          "    {0x80001008u, func_80001008, 0x00000000u, 0},\n"),
            std::string::npos);
  EXPECT_NE(dispatch.find("{kPages_80, 0, 2}"), std::string::npos);
  EXPECT_NE(dispatch.find("    {0, 3},\n    {3, 1},\n"), std::string::npos);

  // The map: named, runtime-named and unnamed entries; the no-symbol ones (a
  // translated function's and a runtime binding's) are absent.
  const std::string map = Read("guest_symbol_map.cpp");
  EXPECT_NE(map.find("kGuestMapSymbolCount = 4;"), std::string::npos);
  EXPECT_NE(map.find("    \"Alpha\",\n    \"RuntimeOwned\",\n    \"fn_8000010C\",\n    \"HostOwned\",\n};"),
            std::string::npos)
      << map;
  // A declaration is not a translated function; a definition inside an
  // extern "C" block is.
  EXPECT_EQ(Read("registration_02.cpp").find("func_80000108"), std::string::npos);
  EXPECT_NE(Read("registration_03.cpp").find("func_8000010C, 0, 1,"), std::string::npos);

  Write("more.cpp", "extern \"C\" void func_80000300(CpuContext* ctx) {\n}\n");
  EXPECT_EQ(Run("--check"), 1);
}

TEST_F(GeneratorTest, BadInputIsReportedAndWritesNothing) {
  const struct {
    const char* name;
    const char* code;
  } kCases[] = {
      {"defined twice", "extern \"C\" void func_80000100(CpuContext* ctx) {\n}\n"
                        "extern \"C\" void func_80000100(CpuContext* ctx) {\n}\n"},
      {"volatile FPR in mask", "// guest-function: fpr=0x00001000\nextern \"C\" void func_80000100(CpuContext* c) {\n"},
      {"unknown word", "// guest-function: nmae=Typo\nextern \"C\" void func_80000100(CpuContext* c) {\n"},
      {"unaligned", "extern \"C\" void func_80000102(CpuContext* ctx) {\n"},
      {"name used twice", "// guest-function: name=Same\nextern \"C\" void func_80000100(CpuContext* c) {\n"
                          "// guest-function: name=Same\nextern \"C\" void func_80000104(CpuContext* c) {\n"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    Write("code.cpp", row.code);
    EXPECT_EQ(Run(), 2);
    EXPECT_FALSE(fs::exists(root / "generated" / "indirect_dispatch.cpp"));
  }
}

}  // namespace
