// Any script of IOS requests a title could make: opens by path, ioctl and
// ioctlv on "/dev/fs", "/dev/es", "/dev/dolphin" and "/dev/sha", and reads,
// writes, seeks and closes of NAND files, with records, paths, vector arrays
// and buffers anywhere (inside watched areas, across the ends of guest
// memory, unmapped, at 0). No request may throw, crash, or change a byte of
// a watched area outside the output buffers it was given.
//
// Input: up to 24 steps, each an operation byte and its arguments (see Step).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/scratch_folder.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/ios_device.h"
#include "runtime/wii/nand_file_system.h"
#include "runtime/wii/nand_root.h"

namespace {
namespace fs = std::filesystem;

// Watched areas: one in MEM1 where records and vectors are built, and the
// last bytes of MEM1 and MEM2, where buffers run out of guest memory.
struct Area {
  // Address and length are guest values. Adding an area means revisiting the "% 3" in Address,
  // which is the number of entries in kAreas.
  uint32_t base;
  uint32_t size;
};
// The first entry has a special role: Step builds paths, raw words and most vector arrays in it.
// Snapshot and CheckWrites both walk the entries in this order, so a byte keeps the same index in
// both.
constexpr Area kAreas[] = {{0x80100000, 0x800}, {0x81800000 - 0x40, 0x40}, {0x98000000 - 0x40, 0x40}};
constexpr uint8_t kFill = 0x5A;

const char* const kPaths[] = {
    "/shared2/f",
    "/shared2/f/a",
    "/shared2/f/b",
    "/shared2/g",
    "/shared2/f/a/../b",
    "\\shared2\\f\\a",
    "save.bin",
    "/",
    "/dev/fs",
    "/dev/es",
    "/dev/dolphin",
    "/dev/sha",
    "/dev/net/x",
    "/shared2/f/thirteen_byte",
    "",
};

// Turns any input word into a guest address. The top two bits choose the kind: 0 and 1 give the
// record area, 2 one of the three areas by the top four bits, 3 null or unmapped. For example
// 0xA0000010 has top bits 10, 10 % 3 = 1, so it lands at 0x817FFFC0 + 0x10; only 0x30 bytes of
// MEM1 remain there, and a longer buffer runs off its end.
uint32_t Address(uint32_t word) {
  const Area& area = kAreas[(word >> 28) % 3];
  switch (word >> 30) {
    case 0:
    case 1:
      return kAreas[0].base + word % kAreas[0].size;
    case 2:
      return area.base + word % area.size;
    default:
      return word % 4 == 0 ? 0 : 0x70000000u + word % 64;  // null or unmapped
  }
}

// A buffer the request under test may write. It may lie partly or wholly outside the watched
// areas.
struct Output {
  uint32_t address;
  uint32_t length;
};

// Copies the areas one after another into a single vector. Memory::Init must have run, since each
// area is read through a host pointer.
std::vector<uint8_t> Snapshot() {
  std::vector<uint8_t> bytes;
  for (const Area& area : kAreas) {
    const uint8_t* at = Memory::GetPointer(area.base, area.size);
    bytes.insert(bytes.end(), at, at + area.size);
  }
  return bytes;
}

// Aborts when a byte of a watched area changed outside every output.
void CheckWrites(const std::vector<uint8_t>& before, const std::vector<Output>& outputs) {
  const std::vector<uint8_t> after = Snapshot();
  size_t index = 0;
  for (const Area& area : kAreas) {
    for (uint32_t i = 0; i < area.size; ++i, ++index) {
      if (before[index] == after[index]) continue;
      const uint32_t address = area.base + i;
      bool allowed = false;
      // The unsigned subtraction checks both ends at once: for an output at 0x80100010 of length
      // 4, address 0x8010000F gives 0xFFFFFFFF, which is not below 4. A length of 0 allows
      // nothing.
      for (const Output& out : outputs) allowed = allowed || address - out.address < out.length;
      if (!allowed) std::abort();
    }
  }
}

// The handles one input holds. The entry point opens sha; Step adds to files and never takes a
// handle out, so later steps can also use a file that is already closed.
struct Script {
  int32_t sha = 0;
  std::vector<int32_t> files;
};

// Maps a byte to a handle of some kind. With no file opened yet, case 4 falls back to 100, the
// lowest number Step accepts as a file; the default case gives multiples of 1000, such as 5000 for
// 5 or 11000 for 11.
int32_t Handle(const Script& script, uint8_t select) {
  switch (select % 6) {
    case 0:
      return kIosFsHandle;
    case 1:
      return kIosEsHandle;
    case 2:
      return kIosDolphinHandle;
    case 3:
      return script.sha;
    case 4:
      return script.files.empty() ? 100 : script.files.back();
    default:
      return static_cast<int32_t>(select) * 1000;
  }
}

// Writes the path with its ending NUL, or nothing at all when it would not fit in guest memory.
void PutPath(uint32_t address, const char* path) {
  const size_t length = std::strlen(path) + 1;
  if (Memory::Contains(address, length)) std::memcpy(Memory::GetPointer(address, length), path, length);
}

// Runs one operation. Operations 0 and 1 only prepare memory and return before the snapshot; the
// others call the device code and compare memory afterwards.
void Step(FuzzReader& in, Script& script) {
  const uint8_t op = in.Byte() % 6;
  std::vector<Output> outputs;
  if (op == 0) {  // a path into a record
    const uint32_t at = kAreas[0].base + in.Word() % kAreas[0].size;
    PutPath(at, kPaths[in.Byte() % std::size(kPaths)]);
    return;
  }
  if (op == 1) {  // raw bytes into the record area
    // The modulus leaves room for a whole word: the highest offset is 0x7FB, so the last byte
    // written is at 0x7FE, inside the area.
    const uint32_t at = kAreas[0].base + in.Word() % (kAreas[0].size - 4);
    Memory::Write32(at, in.Word());
    return;
  }
  const std::vector<uint8_t> before = Snapshot();
  switch (op) {
    case 2: {
      const int32_t handle = Handle(script, in.Byte());
      const uint32_t command = in.Byte() % 50;
      const uint32_t input = Address(in.Word());
      const uint32_t inputLength = in.Word() % 256;
      const uint32_t output = Address(in.Word());
      const uint32_t outputLength = in.Word() % 256;
      // Only the output buffer is listed, so a change to the input buffer aborts unless the two
      // overlap.
      outputs.push_back({output, outputLength});
      NAND_IOS_Ioctl_HLE(handle, command, input, inputLength, output, outputLength);
      break;
    }
    case 3: {
      const int32_t handle = Handle(script, in.Byte());
      const uint32_t command = in.Byte() % 50;
      const uint32_t inputs = in.Byte() % 12;
      const uint32_t outputsCount = in.Byte() % 4;
      // Seven times in eight the array sits at offset 0x700, where the largest one (11 + 3 vectors
      // of 8 bytes, 0x70 bytes) still fits in the area. Otherwise it can be anywhere, and entries
      // outside guest memory are skipped.
      const uint32_t array = in.Byte() % 8 == 0 ? Address(in.Word()) : kAreas[0].base + 0x700;
      for (uint32_t i = 0; i < inputs + outputsCount; ++i) {
        const uint32_t address = Address(in.Word());
        const uint32_t length = in.Byte() % 2 == 0 ? in.Word() % 512 : in.Word();
        if (Memory::Contains(array + 8 * i, 8)) {
          Memory::Write32(array + 8 * i, address);
          Memory::Write32(array + 8 * i + 4, length);
        }
      }
      // Taken again because the vectors just written would differ from the first snapshot. For the
      // same reason this case does its own check and returns.
      const std::vector<uint8_t> withVectors = Snapshot();
      // When the array is not wholly in guest memory no output is listed, so the call may change
      // no watched byte.
      if (Memory::Contains(array, 8 * uint64_t{inputs + outputsCount})) {
        for (uint32_t i = inputs; i < inputs + outputsCount; ++i) {
          outputs.push_back({Memory::Read32(array + 8 * i), Memory::Read32(array + 8 * i + 4)});
        }
      }
      NAND_IOS_Ioctlv_HLE(handle, command, inputs, outputsCount, array);
      CheckWrites(withVectors, outputs);
      return;
    }
    case 4: {
      const uint32_t path = Address(in.Word());
      const int32_t handle = NAND_IOS_Open_HLE(path, in.Byte() % 5);
      // File handles are kept for later steps, while an extra "/dev/sha" handle is closed at once
      // so that script.sha stays the one in use. Results below 100 are ignored.
      if (handle >= 100 && handle < kIosFirstShaHandle) script.files.push_back(handle);
      if (handle >= kIosFirstShaHandle) NAND_IOS_Close_HLE(handle);
      break;
    }
    default: {
      const int32_t handle = Handle(script, in.Byte());
      const uint8_t kind = in.Byte() % 4;
      const uint32_t buffer = Address(in.Word());
      const uint32_t length = in.Word() % 128;
      if (kind == 0) {
        outputs.push_back({buffer, length});
        NAND_IOS_Read_HLE(handle, buffer, length);
      } else if (kind == 1) {
        NAND_IOS_Write_HLE(handle, buffer, length);
      } else if (kind == 2) {
        // The buffer address serves as the seek offset, which can be negative, and the length (0
        // to 127) as the seek origin, so most origins are arbitrary numbers.
        NAND_IOS_Seek_HLE(handle, static_cast<int32_t>(buffer), length);
      } else {
        NAND_IOS_Close_HLE(handle);
      }
      break;
    }
  }
  // Open, write, seek and close list no output, so after them every watched byte must be
  // unchanged.
  CheckWrites(before, outputs);
}

// Set up once per process. The environment and the NAND override must point into the scratch
// folder before GetNandBasePath is asked, as its answer is kept for all later inputs.
const fs::path& Root() {
  static const fs::path root = [] {
    const fs::path& scratch = fuzz_scratch::ScratchFolder("ferrowick-fuzz-ios-", true);
    setenv("HOME", (scratch / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    fs::create_directories(scratch / "home");
    RuntimeNandPath::NandRootOverride() = scratch / "nand";
    Memory::Init(Memory::Config::WiiDefaults());
    return GetNandBasePath();
  }();
  return root;
}

// Gives each input the same start: "/shared2/f/a" with ten bytes, and no "b" or "g" until a step
// makes them.
void ResetNand(const fs::path& root) {
  std::error_code ignored;
  fs::remove_all(root / "shared2", ignored);
  fs::remove_all(root / "title", ignored);
  fs::create_directories(root / "shared2" / "f", ignored);
  std::ofstream(root / "shared2" / "f" / "a") << "0123456789";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = Root();
  ResetNand(root);
  for (const Area& area : kAreas) std::memset(Memory::GetPointer(area.base, area.size), kFill, area.size);
  Script script;
  // Outside the watched areas, so this path does not disturb the fill pattern.
  constexpr uint32_t kShaPath = 0x80200000;
  PutPath(kShaPath, "/dev/sha");
  script.sha = NAND_IOS_Open_HLE(kShaPath, 0);
  FuzzReader in(data, size);
  for (int i = 0; i < 24 && !in.Done(); ++i) Step(in, script);
  NAND_IOS_Close_HLE(script.sha);
  // Closes what the steps opened so it does not carry over to the next input. A file that a step
  // closed is closed a second time here.
  for (const int32_t file : script.files) NAND_IOS_Close_HLE(file);
  return 0;
}
