// The symbolised views of a crashed guest: values named against a synthetic
// symbol table and registry, the stack hints and back-chain over a synthetic
// stack in real guest memory, and the memory images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_state_dump.h"
#include "runtime/cpu/guest_symbols.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/memory_diagnostics.h"
#include "tests/config/config_test_support.h"
#include "tests/cpu/dispatch_test_support.h"

namespace {
namespace fs = std::filesystem;
using dispatch_test::Info;

// Ascending, and paired by index with kSymbolNames. The entry 0x80030100 lies 0x100 inside the
// function registered at 0x80030000, and the function at 0x80040000 has no entry here, so either
// source can be the nearer one.
constexpr uint32_t kSymbolAddresses[] = {0x80003100, 0x8001601C, 0x80016A00, 0x80020000, 0x80030100, 0x80060000};
constexpr const char* kSymbolNames[] = {"__start", "OSReport", "fn_80016A00", "gSymbolNearCode", "fn_inside", "gData"};

// Copies the terminating NUL too, and asks GetPointer for that extra byte. "xyz" at 0x817FFFFC
// therefore fills exactly the last four bytes of MEM1.
void WriteString(uint32_t address, const std::string& text) {
  std::memcpy(Memory::GetPointer(address, text.size() + 1), text.c_str(), text.size() + 1);
}

// Gives each test fresh guest memory plus a symbol table and a function registry whose addresses
// overlap, so a symbol and a function can compete to name the same value.
class GuestStateDump : public dispatch_test::RegistryScenario {
 protected:
  void SetUp() override {
    RegistryScenario::SetUp();
    Memory::Init(Memory::Config::WiiDefaults());
    // Must be read before the next statement replaces the table; TearDown puts it back so that
    // later tests in the process do not see the synthetic names.
    saved_ = GetGuestSymbolTable();
    SetGuestSymbolTable({static_cast<uint32_t>(std::size(kSymbolAddresses)), kSymbolAddresses, kSymbolNames});
    // A replacement under a name of its own, at an address the symbol table also names.
    TranslatedFunctionRegistry::Register(Info(0x8001601C, "OSReport_HLE", TranslatedFunctionKind::kNative));
    TranslatedFunctionRegistry::Register(Info(0x80016A00, "func_80016A00", TranslatedFunctionKind::kBaseTranslated));
    TranslatedFunctionRegistry::Register(Info(0x80030000, "func_80030000", TranslatedFunctionKind::kBaseTranslated));
    // The nearest symbol below is fn_inside, 0xFF00 lower, so for 0x80040010 the function (+0x10)
    // beats the symbol (+0xFF10).
    TranslatedFunctionRegistry::Register(Info(0x80040000, "GXBegin_HLE", TranslatedFunctionKind::kNative));
  }
  void TearDown() override {
    SetGuestSymbolTable(saved_);
    RegistryScenario::TearDown();
  }

  // Returns the printed text with its leading space. An empty label drops the equals sign as well
  // as the label.
  static std::string Value(uint32_t value, const char* label = "v") {
    std::ostringstream out;
    SystemBridge::PrintGuestValue(out, label, value);
    return out.str();
  }

  GuestSymbolTable saved_;
};

TEST_F(GuestStateDump, ValuesAreNamedByTheNearerOfSymbolAndFunction) {
  struct Case {
    const char* what;
    uint32_t value;
    const char* expected;
  };
  // A function names values up to 0xFFFF past its start: 0x8004FFFF is named, 0x80050000 is not.
  // At equal distance the symbol's name wins, as OSReport does over OSReport_HLE. An exact symbol
  // hit prints no offset when a function is also in reach (0x80020000 is 0x9600 past 0x80016A00),
  // but prints +0x0 when only the symbol is (0x80060000 is 0x20000 past the last function).
  const Case cases[] = {
      {"a replacement with a symbol of its own", 0x8001601C, " v=0x8001601C<OSReport>"},
      {"inside the entry function", 0x80016A10, " v=0x80016A10<fn_80016A00+0x10>"},
      {"a function whose symbol is elsewhere", 0x80040000, " v=0x80040000<GXBegin_HLE>"},
      {"a symbol below the function", 0x80040010, " v=0x80040010<GXBegin_HLE+0x10>"},
      {"the last byte a function reaches", 0x8004FFFF, " v=0x8004FFFF<GXBegin_HLE+0xFFFF>"},
      {"a symbol inside a function", 0x80030108, " v=0x80030108<fn_inside+0x8>"},
      {"a symbol past the function, exactly", 0x80020000, " v=0x80020000<gSymbolNearCode>"},
      {"only a symbol, exactly", 0x80060000, " v=0x80060000<gData+0x0>"},
      {"only a symbol", 0x80060100, " v=0x80060100<gData+0x100>"},
      {"too far from either", 0x80050000, " v=0x80050000"},
      {"below every name", 0x80000010, " v=0x80000010"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(c.value), c.expected) << c.what;
  EXPECT_EQ(Value(0x80016A10, ""), " 0x80016A10<fn_80016A00+0x10>");
}

TEST_F(GuestStateDump, PreviewsOfTextAndStrings) {
  std::string sixty;
  for (int i = 0; i < 6; ++i) sixty += "0123456789";
  // Exactly the preview limit: at this length the text prints whole, while the 60-character string
  // is cut and gets the dots.
  const std::string fortyEight = sixty.substr(0, 48);
  WriteString(0x80100000, sixty);
  WriteString(0x80100100, "abc");
  WriteString(0x80100200, "ab");
  WriteString(0x80100300, "ab\x01xyz");
  WriteString(0x80100400, fortyEight);
  WriteString(0x817FFFFC, "xyz");
  // The locked cache ends at 0xE0101000; nothing is mapped after it.
  std::memcpy(Memory::GetPointer(0xE0100FFC, 4), "abcd", 4);

  struct Case {
    const char* what;
    uint32_t value;
    std::string expected;
  };
  // The string addresses start 0xA0000 above gData, too far for a symbol name, so only a preview
  // can follow the number. A preview needs at least three printable characters and a terminator in
  // mapped memory: "abcd" at 0xE0100FFC runs to the end of the mapping without one and prints
  // nothing. From 0xFFFFFFF0, a 48-byte scan would pass the top of the 32-bit address space.
  const Case cases[] = {
      {"four printable bytes", 0x4D454D31, " v=0x4D454D31('MEM1')"},
      {"a long string is cut at 48", 0x80100000, " v=0x80100000(\"" + fortyEight + "...\")"},
      {"a string of exactly 48 is whole", 0x80100400, " v=0x80100400(\"" + fortyEight + "\")"},
      {"three characters", 0x80100100, " v=0x80100100(\"abc\")"},
      {"two characters are too few", 0x80100200, " v=0x80100200"},
      {"a control character", 0x80100300, " v=0x80100300"},
      {"an unreadable pointer", 0x70000000, " v=0x70000000"},
      {"a string that runs into unmapped memory", 0xE0100FFC, " v=0xE0100FFC"},
      {"a string at the end of MEM1", 0x817FFFFC, " v=0x817FFFFC(\"xyz\")"},
      {"the last bytes of the address space", 0xFFFFFFF0, " v=0xFFFFFFF0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(c.value), c.expected) << c.what;
}

// Frame 0 at 0x80F00000, frame 1 at 0x80F00040, frame 2 at 0x80F00100 with a
// zero back-chain word; the saved LRs point into the two named functions.
void BuildStack() {
  Memory::Write32(0x80F00000, 0x80F00040);
  Memory::Write32(0x80F00004, 0x4D454D31);
  // A code address in an ordinary stack slot: it shows up among the code refs at +8 but is not the
  // saved LR of either frame.
  Memory::Write32(0x80F00008, 0x80016A10);
  Memory::Write32(0x80F00040, 0x80F00100);
  // A frame's saved LR sits at +4 of the frame its back-chain points to, so this word belongs to
  // frame 0 and the one at 0x80F00104 to frame 1. The word at 0x80F00100 is not written, so the
  // end of the chain relies on memory that starts out zero.
  Memory::Write32(0x80F00044, 0x80016A10);
  Memory::Write32(0x80F00104, 0x8001601C);
}

// Builds the expected text for a run of zero words, counting down from `from` to `to`, both
// included. The sign is only printed, so Zeros("-", 0x34, 0x04) gives thirteen words, "
// -34=0x00000000" through " -04=0x00000000".
std::string Zeros(const char* sign, int from, int to) {
  std::string text;
  for (int offset = from; offset >= to; offset -= 4) {
    char word[24];
    std::snprintf(word, sizeof word, " %s%02X=0x00000000", sign, offset);
    text += word;
  }
  return text;
}

// The word list covers 16 words from r1, while the code refs reach further, to +104. Each tail
// runs from 0x40 below the previous stack pointer to 4 above it. For frame 0 that is 0x80F00040 -
// 0x40, which is the frame's own start, so its three written words come first; for frame 1 it
// starts at 0x80F000C0, where all is zero.
TEST_F(GuestStateDump, StackHintsAndBackchain) {
  BuildStack();
  CpuContext ctx{};
  ctx.gpr[1] = 0x80F00000;
  std::ostringstream out;
  SystemBridge::DumpGuestStack(out, &ctx);
  EXPECT_EQ(out.str(),
            "[runtime] Stack words: +00=0x80F00040 +04=0x4D454D31 +08=0x80016A10 +0c=0x00000000 +10=0x00000000 "
            "+14=0x00000000 +18=0x00000000 +1c=0x00000000 +20=0x00000000 +24=0x00000000 +28=0x00000000 "
            "+2c=0x00000000 +30=0x00000000 +34=0x00000000 +38=0x00000000 +3c=0x00000000\n"
            "[runtime] Stack code refs: +8: 0x80016A10<fn_80016A00+0x10> +44: 0x80016A10<fn_80016A00+0x10> +104: "
            "0x8001601C<OSReport>\n"
            "[runtime] Stack backchain:\n"
            "[runtime]   #0 sp=0x80F00000 prev=0x80F00040 size=0x40 savedLR=0x80016A10<fn_80016A00+0x10> tail: "
            "-40=0x80F00040 -3C=0x4D454D31 -38=0x80016A10" +
                Zeros("-", 0x34, 0x04) +
                " +00=0x80F00100 +04=0x80016A10\n"
                "[runtime]   #1 sp=0x80F00040 prev=0x80F00100 size=0xC0 savedLR=0x8001601C<OSReport> tail:" +
                Zeros("-", 0x40, 0x04) +
                " +00=0x00000000 +04=0x8001601C\n"
                "[runtime]   #2 sp=0x80F00100 prev=(unmapped)\n");

  std::ostringstream none;
  // A null context writes nothing, not even the headings.
  SystemBridge::DumpGuestStack(none, nullptr);
  EXPECT_EQ(none.str(), "");
}

TEST_F(GuestStateDump, BackchainShapes) {
  struct Case {
    const char* what;
    uint32_t sp;
    uint32_t chain;  // the first back-chain word
    std::string expected;
  };
  // The size is prev - sp in unsigned 32-bit arithmetic, so a chain pointing down from 0x80F20000
  // to 0x80F1FF00 gives 0xFFFFFF00. Like the 0x30000 frame, it ends the walk before any saved LR
  // or tail. A self-pointing frame has size 0 and is shown once. For prev 0xE0101020 the tail
  // starts at 0xE0100FE0 and stops after -24, the last mapped word at 0xE0100FFC; the saved LR at
  // 0xE0101024 is unmapped and left out.
  const Case cases[] = {
      {"a zero word at the first frame", 0x80F20000, 0, "[runtime]   #0 sp=0x80F20000 prev=(unmapped)\n"},
      {"a frame over 0x20000", 0x80F20000, 0x80F50000, "[runtime]   #0 sp=0x80F20000 prev=0x80F50000 size=0x30000\n"},
      {"a chain that points down", 0x80F20000, 0x80F1FF00,
       "[runtime]   #0 sp=0x80F20000 prev=0x80F1FF00 size=0xFFFFFF00\n"},
      {"a chain that points at itself", 0x80F20000, 0x80F20000,
       "[runtime]   #0 sp=0x80F20000 prev=0x80F20000 size=0x0 savedLR=0x00000000 tail:" + Zeros("-", 0x40, 0x08) +
           " -04=0x00000000 +00=0x80F20000 +04=0x00000000\n"},
      {"a chain that leaves mapped memory", 0xE0100FF0, 0xE0101020,
       "[runtime]   #0 sp=0xE0100FF0 prev=0xE0101020 size=0x30 tail:" + Zeros("-", 0x40, 0x34) + " -30=0xE0101020" +
           Zeros("-", 0x2C, 0x24) + "\n[runtime]   #1 sp=0xE0101020 prev=(unmapped)\n"},
      {"a stack pointer in unmapped memory", 0x70000000, 0, "[runtime]   #0 sp=0x70000000 prev=(unmapped)\n"},
  };
  for (const Case& c : cases) {
    // The expected tails are mostly zero words, so each case starts from newly initialised memory
    // instead of what the previous one left.
    Memory::Init(Memory::Config::WiiDefaults());
    // The 0x70000000 case has no memory behind it to write; its chain value is unused.
    if (Memory::Contains(c.sp, 4)) Memory::Write32(c.sp, c.chain);
    CpuContext ctx{};
    ctx.gpr[1] = c.sp;
    std::ostringstream out;
    SystemBridge::DumpGuestBackchain(out, ctx);
    EXPECT_EQ(out.str(), "[runtime] Stack backchain:\n" + c.expected) << c.what;
  }
}

TEST_F(GuestStateDump, BackchainStopsAfterTwelveFrames) {
  // Links 20 frames of 0x10 bytes, more than the walk prints. Frame 11, the twelfth, starts at
  // 0x80F00000 + 0xB0.
  for (uint32_t frame = 0; frame < 20; ++frame) Memory::Write32(0x80F00000 + 0x10 * frame, 0x80F00010 + 0x10 * frame);
  CpuContext ctx{};
  ctx.gpr[1] = 0x80F00000;
  std::ostringstream out;
  SystemBridge::DumpGuestBackchain(out, ctx);
  const std::string text = out.str();
  EXPECT_NE(text.find("[runtime]   #11 sp=0x80F000B0 prev=0x80F000C0 size=0x10"), std::string::npos);
  EXPECT_EQ(text.find("#12"), std::string::npos);
}

TEST_F(GuestStateDump, CpuStateShowsTheStackBetweenReferencesAndRegisters) {
  BuildStack();
  CpuContext ctx{};
  ctx.gpr[1] = 0x80F00000;
  ctx.pc = 0x80016A10;
  std::ostringstream out;
  SystemBridge::DumpCpuState(out, &ctx);
  const std::string text = out.str();
  const size_t refs = text.find("[runtime] Guest refs: pc=0x80016A10<fn_80016A00+0x10> lr=0x00000000 ");
  const size_t words = text.find("\n[runtime] Stack words: +00=0x80F00040 ");
  const size_t code = text.find("\n[runtime] Stack code refs: +8: ");
  const size_t chain = text.find("\n[runtime] Stack backchain:\n[runtime]   #0 sp=0x80F00000 ");
  const size_t registers = text.find("\n[runtime] PC=0x80016A10 ");
  EXPECT_EQ(refs, 0u) << text;
  EXPECT_LT(refs, words) << text;
  EXPECT_LT(words, code) << text;
  EXPECT_LT(code, chain) << text;
  EXPECT_LT(chain, registers) << text;
  // A section that is not found yields npos, the largest size_t, which fails the comparison with
  // the section after it. The registers come last, so their absence needs this check of its own.
  EXPECT_NE(registers, std::string::npos) << text;
}

TEST_F(GuestStateDump, NoStackLinesWithoutAStackPointer) {
  BuildStack();
  // Value-initialised, so r1 is 0. The stack words are still in memory, which leaves the missing
  // stack pointer as the reason for no stack lines.
  CpuContext ctx{};
  ctx.pc = 0x80016A10;
  std::ostringstream out;
  SystemBridge::DumpCpuState(out, &ctx);
  EXPECT_EQ(out.str().find("Stack"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("[runtime] SP(r1)=0x00000000 R2=0x00000000 R13=0x00000000\n"), std::string::npos);
  std::ostringstream hints;
  SystemBridge::DumpGuestStack(hints, &ctx);
  EXPECT_EQ(hints.str(), "");
}

TEST(Hex32, EightUpperCaseDigits) {
  EXPECT_EQ(Hex32(0), "00000000");
  EXPECT_EQ(Hex32(0xABCDEF), "00ABCDEF");
  EXPECT_EQ(Hex32(0xFFFFFFFF), "FFFFFFFF");
}

// The error_code overload does not throw: a missing file gives uintmax_t's largest value, which
// matches no expected size.
uintmax_t FileSize(const fs::path& path) {
  std::error_code ec;
  return fs::file_size(path, ec);
}

// The result is always `count` bytes long; whatever could not be read stays NUL, so a missing or
// short file fails the comparison with non-zero bytes.
std::string FirstBytes(const fs::path& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  return bytes;
}

// The second image takes the first one's path with ".mem2" appended. The sizes are those of the
// whole regions, 24 MiB and 128 MiB, however little was written to them.
TEST(GuestMemorySnapshot, ImagesOfMem1AndMem2) {
  Memory::Init(Memory::Config::WiiDefaults());
  Memory::Write32(0x80000000, 0x11223344);
  Memory::Write32(0x90000000, 0x55667788);
  config_test::TempFolder folder;
  const fs::path mem1 = folder / "mem1.bin";
  std::ostringstream report;
  SystemBridge::WriteGuestMemorySnapshot(report, mem1);
  EXPECT_EQ(report.str(), "[runtime] MEM1 snapshot written to " + mem1.string() +
                              "\n[runtime] MEM2 snapshot written to " + mem1.string() + ".mem2\n");
  EXPECT_EQ(FileSize(mem1), 0x01800000u);
  EXPECT_EQ(FileSize(folder / "mem1.bin.mem2"), 0x08000000u);
  // Byte for byte as the guest holds them: big-endian.
  EXPECT_EQ(FirstBytes(mem1, 4), "\x11\x22\x33\x44");
  EXPECT_EQ(FirstBytes(folder / "mem1.bin.mem2", 4), "\x55\x66\x77\x88");
}

TEST(GuestMemorySnapshot, AFileThatCannotBeWrittenIsReported) {
  Memory::Init(Memory::Config::WiiDefaults());
  config_test::TempFolder folder;
  // The folder "missing" is not created, so neither file can be opened. Both lines are expected: a
  // failed MEM1 image does not keep MEM2 from being tried.
  const fs::path mem1 = folder / "missing" / "mem1.bin";
  std::ostringstream report;
  MemoryDiagnostics::WriteGuestMemorySnapshot(report, mem1);
  EXPECT_EQ(report.str(), "[runtime] MEM1 snapshot written to " + mem1.string() +
                              " (write failed)\n[runtime] MEM2 snapshot written to " + mem1.string() +
                              ".mem2 (write failed)\n");
}

// Images a 64 MiB MEM2 without MEM1 into a fresh folder; exits 0 when the
// files are as they should be. Runs in a child: the window is mapped once per
// process, and this map differs from the others.
[[noreturn]] void SnapshotOfSmallMem2() {
  Memory::Config config;
  config.regions = {{"MEM2", 0x90000000, 0x04000000}};
  Memory::Init(config);
  // The process id keeps the folders of test processes running at the same time apart.
  const fs::path folder = fs::temp_directory_path() / ("ferrowick-mem2-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ostringstream report;
  MemoryDiagnostics::WriteGuestMemorySnapshot(report, folder / "mem1.bin");
  // The death test matches its pattern against the child's stderr, so the report has to go there.
  std::fputs(report.str().c_str(), stderr);
  const bool mem1Written = fs::exists(folder / "mem1.bin");
  const uintmax_t mem2Size = FileSize(folder / "mem1.bin.mem2");
  // The checks above must read the files before this removes them. Removal is explicit because
  // std::exit does not run the destructors of locals.
  fs::remove_all(folder);
  std::exit(!mem1Written && mem2Size == 0x04000000u ? 0 : 2);
}

TEST(GuestMemorySnapshot, SixtyFourMegabytesOfMem2WithoutMem1) {
  // This style starts the test binary afresh for the child, where a plain fork would inherit a
  // window already mapped by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SnapshotOfSmallMem2(), testing::ExitedWithCode(0),
              "(^|\n)\\[runtime\\] MEM2 snapshot written to [^\n]*/mem1\\.bin\\.mem2\n$");
}
}  // namespace
