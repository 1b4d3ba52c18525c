// The replacement binding tables in the program's real registry, finalised
// with the generated tables as start-up finalises it: what answers at each
// bound address, and that tools/gen_tables.py knows every bound address.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/audio/audio_binding_tables.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/guest_symbols.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/ppc_mfhid2_hle.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"
#include "runtime/disc/replacement_bindings.h"
#include "runtime/input/pad_binding_tables.h"
#include "runtime/os/cache_operations.h"
#include "runtime/os/console_output.h"
#include "runtime/os/os_binding_tables.h"
#include "runtime/video/gx_registration_table.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/video_binding_tables.h"
#include "tests/cpu/report_folder_test_support.h"

namespace {

// Joins the tables into one list of copies, in the order given. Duplicates are kept, which lets
// the first test find an address bound twice.
std::vector<TranslatedFunctionInfo> Rows(std::initializer_list<std::span<const TranslatedFunctionInfo>> tables) {
  std::vector<TranslatedFunctionInfo> rows;
  for (const auto& table : tables) rows.insert(rows.end(), table.begin(), table.end());
  return rows;
}

// The list that the uniqueness and generator checks walk. A new binding table must be added here,
// or its rows go through neither.
std::vector<TranslatedFunctionInfo> AllRows() {
  return Rows({GuestOsReplacementBindings(), ConsoleReplacementBindings(), ResetButtonReplacementBindings(),
               DiscReplacementBindings(), CardReplacementBindings(), AudioReplacementBindings(),
               ControllerReplacementBindings(), GxReplacementBindings(), GameCameraReplacementBindings(),
               ViReplacementBindings()});
}

// Gives each test a registry finalised from the start-up registrations, and keeps what finalising
// wrote to standard error.
class ReplacementBindings : public report_test::ReportFolderTest {
 protected:
  void SetUp() override {
    ReportFolderTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Earlier tests of this process may have emptied the registry for their
    // own scenarios.
    RestoreStartupRegistrationsForTesting();
    // The capture spans Finalize alone, so output from restoring the registrations does not count
    // as a complaint.
    testing::internal::CaptureStderr();
    TranslatedFunctionRegistry::Finalize();
    finalizeOutput_ = testing::internal::GetCapturedStderr();
  }
  std::string finalizeOutput_;
};

TEST_F(ReplacementBindings, FinalizeTakesEveryRowWithoutComplaint) {
  EXPECT_TRUE(TranslatedFunctionRegistry::IsFrozen());
  EXPECT_EQ(finalizeOutput_, "") << "no duplicate and no takeover by priority";

  // The counts are pinned so that a row lost or added shows up. These three tables are checked as
  // one sum, so moving a row between them changes nothing here.
  EXPECT_EQ(Rows({GuestOsReplacementBindings(), ConsoleReplacementBindings(), ResetButtonReplacementBindings()}).size(),
            74u);
  EXPECT_EQ(DiscReplacementBindings().size(), 11u);
  EXPECT_EQ(CardReplacementBindings().size(), 26u);
  EXPECT_EQ(AudioReplacementBindings().size(), 24u);
  EXPECT_EQ(ControllerReplacementBindings().size(), 5u);
  EXPECT_EQ(GxReplacementBindings().size(), 92u);
  EXPECT_EQ(GameCameraReplacementBindings().size(), 1u);
  EXPECT_EQ(ViReplacementBindings().size(), 12u);

  const std::vector<TranslatedFunctionInfo> rows = AllRows();
  // 74 + 11 + 26 + 24 + 5 + 92 + 1 + 12 = 245; a table left out of AllRows fails here.
  ASSERT_EQ(rows.size(), 245u);
  std::set<uint32_t> addresses;
  for (const TranslatedFunctionInfo& row : rows) {
    SCOPED_TRACE(row.name);
    // insert reports false in second when the address is already in the set, which catches a clash
    // between two tables as well as within one.
    EXPECT_TRUE(addresses.insert(row.guestAddress).second) << "bound twice: " << std::hex << row.guestAddress;
    // Looks up what answers at the address after finalising and compares it field by field with
    // the row, so a generated function that won instead is noticed.
    const TranslatedFunctionInfo* winner = TranslatedFunctionRegistry::FindByAddressPtrSlow(row.guestAddress);
    ASSERT_NE(winner, nullptr);
    EXPECT_STREQ(winner->name, row.name);
    EXPECT_EQ(winner->hostFunction, row.hostFunction);
    EXPECT_EQ(winner->cpuEntry, row.cpuEntry);
    EXPECT_EQ(winner->kind, row.kind);
    // Compared with the default for the row's kind, not with the row's own priority field.
    EXPECT_EQ(winner->priority, DefaultPriorityOfKind(row.kind));
    EXPECT_EQ(winner->fprMask, row.fprMask);
    EXPECT_EQ(winner->tieBreak, 0u);
    EXPECT_EQ(winner->rawDispatchEligible, 1);
    EXPECT_TRUE(row.fprMask == 0 || row.fprMask == kNonvolatileFprMask);
    // The one row that is not native; the next test checks its record by itself.
    if (row.guestAddress != 0x800F8C34) {
      EXPECT_EQ(row.kind, static_cast<uint8_t>(TranslatedFunctionKind::kNative));
    }
  }
}

TEST_F(ReplacementBindings, TheRecordsStartUpReliesOn) {
  const TranslatedFunctionInfo* report = FindByAddressPtr(0x8001601C);
  ASSERT_NE(report, nullptr);
  EXPECT_STREQ(report->name, "OS__Report");
  EXPECT_EQ(report->hostFunction, reinterpret_cast<const void*>(&OS__Report));
  EXPECT_EQ(report->kind, static_cast<uint8_t>(TranslatedFunctionKind::kNative));
  EXPECT_EQ(report->priority, 10000u);
  // Bits 14 to 31 are set, matching f14 to f31, the floating-point registers the PowerPC calling
  // convention has a callee preserve.
  EXPECT_EQ(report->fprMask, 0xFFFFC000u);

  const TranslatedFunctionInfo* hid2 = FindByAddressPtr(0x800F8C34);
  ASSERT_NE(hid2, nullptr);
  EXPECT_EQ(hid2->kind, static_cast<uint8_t>(TranslatedFunctionKind::kBaseTranslated));
  // The base-translated kind sits at priority 0, against 10000 for the native record above.
  EXPECT_EQ(hid2->priority, 0u);
  EXPECT_EQ(hid2->cpuEntry, &PPCMfhid2_HLE);
  EXPECT_EQ(hid2->hostFunction, reinterpret_cast<const void*>(&PPCMfhid2_HLE));

  // The generated tables register the translated __OSThreadInit there too;
  // the replacement wins by kind and priority.
  const TranslatedFunctionInfo* threadInit = FindByAddressPtr(0x80107AC0);
  ASSERT_NE(threadInit, nullptr);
  EXPECT_STREQ(threadInit->name, "OSInitAlarm_RecompModLateInit");
  EXPECT_EQ(threadInit->kind, static_cast<uint8_t>(TranslatedFunctionKind::kNative));

  // Collects the addresses of every row with the stub's name, so the comparison at the end fails
  // on a missing address as well as on an added one.
  std::set<uint32_t> stubs;
  for (const TranslatedFunctionInfo& row : GuestOsReplacementBindings()) {
    if (std::string(row.name) != "Cache_Maintenance_Stub") continue;
    const TranslatedFunctionInfo* winner = FindByAddressPtr(row.guestAddress);
    ASSERT_NE(winner, nullptr);
    EXPECT_EQ(winner->hostFunction, reinterpret_cast<const void*>(&Cache_Maintenance_Stub));
    stubs.insert(row.guestAddress);
  }
  EXPECT_EQ(stubs, (std::set<uint32_t>{0x80104C3C, 0x80104D18, 0x80104D50, 0x80104D60, 0x80104D74, 0x80104F94}));
}

TEST_F(ReplacementBindings, CallsThroughTheRegistryReachTheReplacements) {
  Memory::Init(Memory::Config::WiiDefaults());
  // The guest word that r5 points to. It holds the length 12, and must still hold it after the
  // call.
  Memory::Write32(0x80001000, 12);
  CpuContext ctx{};
  ctx.gpr[3] = 1;
  ctx.gpr[4] = 0x80002000;
  ctx.gpr[5] = 0x80001000;
  // Called through cpuEntry, with arguments and result passing through the context: r3 carries the
  // first argument in and the result out.
  FindByAddressPtr(0x800F00B8)->cpuEntry(&ctx);  // __write_console
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(Memory::Read32(0x80001000), 12u);

  // A nonzero start value, so that the 0 below has to come from the call.
  ctx.gpr[3] = 0xFFFF;
  FindByAddressPtr(0x80106E8C)->cpuEntry(&ctx);  // OSGetResetButtonState: never pressed
  EXPECT_EQ(ctx.gpr[3], 0u);

  ctx.gpr[3] = 2;
  FindByAddressPtr(0x80135018)->cpuEntry(&ctx);  // CARDUnmount_Gc: no channel 2
  // The register is unsigned; the cast reads 0xFFFFFF80 back as -128.
  EXPECT_EQ(static_cast<int32_t>(ctx.gpr[3]), -128);
}

// tools/gen_tables.py names these addresses in the symbol map and keeps the
// raw-dispatch table clear of them; it learns them from this file.
TEST_F(ReplacementBindings, TheGeneratorKnowsEveryBoundAddress) {
  // The path starts at the source folder, so the test does not depend on the working folder.
  std::ifstream in(std::string(FERROWICK_SOURCE_DIR) + "/generated/runtime_registrations.txt");
  ASSERT_TRUE(in);
  struct Listed {
    std::string kind;
    std::string line;
  };
  // Keyed by address. The whole line is kept beside the kind because the checks below also search
  // it for "entry=" and "no-symbol".
  std::map<uint32_t, Listed> listed;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string address, kind;
    fields >> address >> kind;
    // Parsed as hexadecimal, with or without a 0x prefix. A second line for the same address
    // replaces the first.
    listed[static_cast<uint32_t>(std::stoul(address, nullptr, 16))] = {kind, line};
  }
  for (const TranslatedFunctionInfo& row : AllRows()) {
    SCOPED_TRACE(row.name);
    const auto found = listed.find(row.guestAddress);
    // The check runs from the bound rows to the file; a listed address without a row does not fail
    // it.
    ASSERT_NE(found, listed.end()) << "0x" << std::hex << row.guestAddress << " is missing";
    const bool native = row.kind == static_cast<uint8_t>(TranslatedFunctionKind::kNative);
    EXPECT_EQ(found->second.kind, native ? "native" : "cpu-entry");
    // A row that is not native must also name its entry function in the file, and that name has to
    // equal the row's.
    if (!native) {
      EXPECT_NE(found->second.line.find(std::string("entry=") + row.name), std::string::npos);
    }
    // Only the bindings in low memory, where the game has no code, stay out
    // of the symbol map.
    const bool lowMemory = row.guestAddress < 0x80003000;
    EXPECT_EQ(found->second.line.find("no-symbol") != std::string::npos, lowMemory) << found->second.line;
    uint32_t offset = 0;
    const char* symbol = FindGuestSymbol(row.guestAddress, &offset);
    // Offset 0 means the symbol begins exactly at the bound address; one that merely covers it
    // from an earlier start does not count. For a low-memory row the expectation turns round: no
    // symbol may begin there.
    EXPECT_EQ(symbol != nullptr && offset == 0, !lowMemory) << (symbol != nullptr ? symbol : "no symbol");
  }
}

}  // namespace
