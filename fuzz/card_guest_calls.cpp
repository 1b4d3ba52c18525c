// Any bytes as a first start of the card set-up and a run of the game's
// memory-card calls: low memory's disc ID, guest file names, file-info and
// status records, channels, lengths, offsets and buffers all come from the
// input. Every call must finish without crashing or touching memory outside
// the guest's, and every file the card makes must lie in slot A's card
// folder, whatever names and codes the guest passed; a buffer or record at
// an address no region maps raises Memory::AccessViolation, an expected
// outcome.
//
// Input: 6 bytes of disc ID, 512 bytes of guest data (names and records),
// then up to 64 operations, each an opcode byte followed by its arguments as
// big-endian u32 words (missing bytes read as 0); see Step below.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_guest_memory.h"
#include "fuzz/fuzz_reader.h"
#include "easel/config.h"
#include "fuzz/scratch_folder.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/disc/card_replacements.h"
#include "runtime/disc/card_replacements_testing.h"
#include "runtime/disc/guest_callback_queue.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDiscId = 0x80000000;
constexpr uint32_t kData = 0x80100000;
constexpr uint32_t kDataBytes = 512;
constexpr uint32_t kBuffer = 0x80200000;
constexpr uint32_t kBufferBytes = 0x40000;
constexpr uint32_t kMaxLength = 0x1FFFF;  // keeps each run's disk traffic small
constexpr int kMaxOperations = 64;

// Up to `count` bytes of the input into guest memory; the rest zero.
// A raw address, except the hardware registers: no card record lies there.
uint32_t Raw(uint32_t word) {
  const uint32_t address = word << 1;
  return address >= 0xCC000000u && address < 0xCE000000u ? 0x70000000u : address;
}
// Mostly an address in the guest data; with the top bit, a raw one (which
// may be 0, unmapped or anywhere in guest memory).
uint32_t Record(uint32_t word) { return (word & 0x80000000u) != 0 ? Raw(word) : kData + word % kDataBytes; }
uint32_t Buffer(uint32_t word) { return (word & 0x80000000u) != 0 ? Raw(word) : kBuffer + word % kBufferBytes; }
// Mostly 0 to 2; with bit 8, the raw word.
uint32_t Channel(uint32_t word) { return (word & 0x100u) != 0 ? word : word % 3; }
// Mostly a modest length; with the top bit, a negative one.
uint32_t Length(uint32_t word) { return (word & 0x80000000u) != 0 ? word : word & kMaxLength; }
uint32_t Callback(uint32_t word) { return word % 2 == 0 ? 0 : 0x81F00100; }

void Step(FuzzReader& in) {
  const uint8_t op = in.Byte();
  const uint32_t a = in.Word();
  const uint32_t b = in.Word();
  const uint32_t c = in.Word();
  const uint32_t d = in.Word();
  const int32_t chan = static_cast<int32_t>(Channel(a));
  switch (op % 16) {
    case 0:
      CARDOpen_Gc(chan, Record(b), Record(c));
      break;
    case 1:
      if (d % 2 == 0) {
        CARDCreate_Gc(chan, Record(b), Length(c), Record(d >> 1));
      } else {
        CARDCreateAsync_Gc(chan, Record(b), Length(c), Record(d >> 1), Callback(a >> 9));
      }
      break;
    case 2:
      CARDClose_Gc(Record(a));
      break;
    case 3:
      CARDRead_Gc(Record(a), Buffer(b), static_cast<int32_t>(Length(c)), static_cast<int32_t>(d));
      break;
    case 4:
      CARDReadAsync_Gc(Record(a), Buffer(b), static_cast<int32_t>(Length(c)), static_cast<int32_t>(d), Callback(b));
      break;
    case 5:
      CARDWriteAsync_Gc(Record(a), Buffer(b), static_cast<int32_t>(Length(c)), static_cast<int32_t>(d), Callback(b));
      break;
    case 6:
      if (c % 2 == 0) {
        CARDDelete_Gc(chan, Record(b));
      } else {
        CARDDeleteAsync_Gc(chan, Record(b), Callback(c >> 1));
      }
      break;
    case 7:
      CARDGetStatus_Gc(chan, static_cast<int32_t>(b % 130), Record(c));
      break;
    case 8:
      if (d % 2 == 0) {
        CARDSetStatus_Gc(chan, static_cast<int32_t>(b), Record(c));
      } else {
        CARDSetStatusAsync_Gc(chan, static_cast<int32_t>(b), Record(c), Callback(d >> 1));
      }
      break;
    case 9:
      CARDFreeBlocks_Gc(chan, Record(b), Record(c));
      break;
    case 10:
      CARDProbeEx_Gc(chan, Record(b), Record(c));
      CARDGetSectorSize_Gc(chan, Record(d));
      break;
    case 11:
      CARDGetEncoding_Gc(chan, Record(b));
      CARDGetResultCode_Gc(chan);
      break;
    case 12:
      CARDCheckEx_Gc(chan, Record(b));
      CARDCheckExAsync_Gc(chan, Record(b), Callback(c));
      CARDCheckAsync_Gc(chan, Callback(d));
      break;
    case 13:
      CARDFormat_Gc(chan);
      CARDFormatAsync_Gc(chan, Callback(b));
      break;
    case 14:
      CARDMount_Gc(chan, b, c);
      CARDMountAsync_Gc(chan, b, c, Callback(d));
      CARDUnmount_Gc(chan);
      break;
    default:
      // The game changes its records between calls.
      Memory::Write32(kData + (b % (kDataBytes - 3)), c);
      break;
  }
}

const fs::path& Home() { return fuzz_scratch::ScratchFolder("ferrowick-fuzz-card-calls-"); }

fs::path CardFolder() { return RuntimeConfigFile::ApplicationDataDirectory() / "Saves" / "MemoryCard"; }

// Everything the run made is a file directly in slot A's folder, or one of
// the folders on the way there.
void CheckFilesStayInSlotA() {
  const fs::path slotA = CardFolder() / "USA" / "Card A";
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Home())) {
    if (entry.is_directory()) continue;
    if (entry.path().parent_path() != slotA) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    const fs::path& home = Home();
    ::setenv("HOME", (home / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    easel::g_config.logLevel = EASEL_LOG_FATAL;  // the card's error lines are expected here
    Memory::Init(Memory::Config::WiiDefaults());
    return true;
  }();
  (void)ready;
  ResetCardReplacementsForTesting();
  ResetGuestCallbackQueueForTesting();
  std::error_code ignored;
  fs::remove_all(CardFolder(), ignored);

  FuzzReader in(data, size);
  ReadIntoGuest(in, kDiscId, 6);
  ReadIntoGuest(in, kData, kDataBytes);
  for (int i = 0; i < kMaxOperations && !in.Done(); ++i) {
    try {
      Step(in);
    } catch (const Memory::AccessViolation&) {
      // A record or buffer outside guest memory: the game would end here.
    }
  }
  CheckFilesStayInSlotA();
  return 0;
}
