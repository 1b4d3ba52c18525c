// Any bytes as a run of the NAND replacements: guest paths, file-information
// records, buffers, lengths, offsets, modes and callbacks all come from the
// input. Every call must finish without crashing, without an exception and
// without touching memory outside the guest's (a record, buffer or path that
// is not guest memory is refused, never faulted), and every file the run
// makes must lie below the NAND root. The queued callbacks are delivered at
// the end (none is registered, so each is logged and dropped).
//
// Input: 512 bytes of guest data (paths and records), then up to 48
// operations, each an opcode byte followed by big-endian u32 arguments
// (missing bytes read as 0); see Step below.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/fuzz_guest_memory.h"
#include "fuzz/fuzz_reader.h"
#include "fuzz/scratch_folder.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/nand_async_replacements.h"
#include "runtime/wii/nand_ios_callbacks.h"
#include "runtime/wii/nand_replacements.h"
#include "runtime/wii/nand_root.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t kData = 0x80100000;
constexpr uint32_t kDataBytes = 512;
constexpr uint32_t kBuffer = 0x80200000;
constexpr uint32_t kBufferBytes = 0x10000;
constexpr int kMaxOperations = 48;
// The last byte of MEM1: a record or path there runs off mapped memory.
constexpr uint32_t kMem1Last = 0x817FFFFF;

// Mostly an address in the guest data; else 0, an unmapped address, one at
// the end of MEM1, or the raw word.
uint32_t Address(uint32_t word, uint32_t base, uint32_t bytes) {
  switch (word >> 29) {
    case 0:
      return 0;
    case 1:
      return 0x70000000u + (word & 0xFFFF);
    case 2:
      return kMem1Last - (word & 0xFF);
    case 3:
      return word << 3;
    default:
      return base + word % bytes;
  }
}
uint32_t Data(uint32_t word) { return Address(word, kData, kDataBytes); }
uint32_t Buffer(uint32_t word) { return Address(word, kBuffer, kBufferBytes); }
uint32_t Length(uint32_t word) { return (word & 0x80000000u) != 0 ? word : word & 0x3FFF; }
uint32_t Callback(uint32_t word) { return word % 2 == 0 ? 0 : 0x81F00100; }

void Step(FuzzReader& in) {
  const uint8_t op = in.Byte();
  const uint32_t a = in.Word();
  const uint32_t b = in.Word();
  const uint32_t c = in.Word();
  const uint32_t d = in.Word();
  switch (op % 20) {
    case 0: NANDOpen_HLE(Data(a), Data(b), c % 5); break;
    case 1: NANDOpenAsync_HLE(Data(a), Data(b), c % 5, Callback(d), d); break;
    case 2: NANDClose_HLE(Data(a)); break;
    case 3: NANDRead_HLE(Data(a), Buffer(b), Length(c)); break;
    case 4: NANDWriteAsync_HLE(Data(a), Buffer(b), Length(c), Callback(d), d); break;
    case 5: NANDSeek_HLE(Data(a), static_cast<int32_t>(b), c); break;
    case 6: NANDGetLength_HLE(Data(a), Data(b)); break;
    case 7: NANDCreate_HLE(Data(a), b, c); break;
    case 8: NANDDelete_HLE(Data(a)); break;
    case 9: NANDCreateDir_HLE(Data(a)); break;
    case 10: NANDMove_HLE(Data(a), Data(b)); break;
    case 11: NANDGetStatus_HLE(Data(a), Data(b)); break;
    case 12: NANDGetType_HLE(Data(a), Data(b)); break;
    case 13: NANDCheck_HLE(a, b, Data(c)); break;
    case 14: NANDSafeOpen_HLE(Data(a), Data(b), c % 5); break;
    case 15: NANDSafeCloseAsync_HLE(Data(a), Callback(b), b); break;
    case 16: NANDGetCurrentDir_HLE(Data(a)); break;
    case 17: NANDPrivateSafeOpenAsync_HLE(Data(a), Data(b), c % 5, 0, 0, Callback(d), d); break;
    default:
      // The title changes its records and paths between calls.
      Memory::Write32(kData + (b % (kDataBytes - 3)), c);
      break;
  }
}

const fs::path& Home() { return fuzz_scratch::ScratchFolder("ferrowick-fuzz-nand-calls-", true); }
fs::path Root() { return Home() / "nand"; }

// Everything the run made is below the NAND root or the user folders.
void CheckFilesStayInTheNand() {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Home())) {
    const fs::path relative = entry.path().lexically_relative(Home());
    const std::string first = relative.begin()->string();
    if (first != "nand" && first != "home" && first != "config" && first != "data") std::abort();
  }
}

// Empties the NAND between inputs, closing what the last input left open.
void ResetNand() {
  // No guest call may take the root itself away.
  if (!fs::is_directory(Root())) std::abort();
  for (const fs::directory_entry& entry : fs::directory_iterator(Root())) {
    if (entry.path().filename().string().starts_with("setting")) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    const fs::path& home = Home();
    ::setenv("HOME", (home / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    RuntimeNandPath::NandRootOverride() = Root();
    Memory::Init(Memory::Config::WiiDefaults());
    std::memcpy(Memory::GetPointer(0x80000000, 4), "RMCE", 4);
    GetNandBasePath();
    return true;
  }();
  (void)ready;
  ResetNandCallbackQueueForTesting();
  SetNextFdForTesting(100);

  FuzzReader in(data, size);
  ReadIntoGuest(in, kData, kDataBytes);
  for (int i = 0; i < kMaxOperations && !in.Done(); ++i) Step(in);
  CpuContext ctx{};
  NandProcessPendingCallbacks(&ctx, 64);
  CheckFilesStayInTheNand();
  // Each operation opens at most one file; close what the input left open.
  for (int fd = 100; fd < 100 + kMaxOperations; ++fd) CloseFd(fd);
  ResetNand();
  return 0;
}
