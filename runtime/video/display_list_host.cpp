/*
 * Records guest display lists through the renderer and leaves a small marker in the guest buffer
 * in their place. Begin sends pending state, saves the GX block when asked and redirects the CPU
 * FIFO; it opens a renderer recording if the buffer can hold a marker, else the byte recorder. End
 * closes whichever is open, interns renderer bytes under an id, and puts FIFO and block back. The
 * open recording and its scratch are shared between Begin and End, so the two must pair up; the
 * list tables have their own mutex.
 */
#include "runtime/video/display_list_host.h"

#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "easel/gx/gx_api.h"
#include "easel/gx/shadow.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/interrupts.h"
#include "runtime/video/display_list_record.h"
#include "runtime/video/gx_init_sync.h"
#include "runtime/video/gx_texture_binding.h"

std::vector<std::vector<uint8_t>> g_hostDls;
std::unordered_map<uint64_t, uint32_t> g_hostDlByHash;
std::mutex g_easelDlMutex;
std::map<uint32_t, uint32_t> g_easelDls;

bool g_qlnEaselDlActive = false;

namespace {

// The sibling SDK's GX data block and the objects it keeps beside it.
constexpr uint32_t kGxDataSize = 1536;
constexpr uint32_t kInDisplayListOffset = 1528;
constexpr uint32_t kSaveContextOffset = 1529;
constexpr uint32_t kDirtyStateOffset = 1532;
constexpr uint32_t kSavedGxData = 0x80521EF0;
constexpr uint32_t kDisplayListFifo = 0x80521E70;
constexpr uint32_t kSavedCpuFifo = 0x805224F0;
constexpr uint64_t kScratchStep = 4u * 1024 * 1024;

// The host scratch a renderer recording goes into, and what it records.
std::vector<uint8_t> g_qlnDlScratch;
struct HostRecording {
  bool open = false;
  uint32_t buffer = 0;
  uint32_t size = 0;
};
HostRecording g_hostRecording;

// Opens or closes the host recording; the flag the texture, TEV and vertex
// replacements consult follows it.
void SetHostRecording(const HostRecording& recording) {
  g_hostRecording = recording;
  g_qlnEaselDlActive = recording.open;
}
uint32_t g_recordedLines = 0;
uint32_t g_endLines = 0;

bool HexDumpEnabled() {
  static const bool enabled = std::getenv("QLN_DL_HEX") != nullptr;
  return enabled;
}

// The source range is checked once as a whole, while the destination goes through Write8 byte by
// byte, so a violation there can leave a partial copy.
void CopyGuest(uint32_t to, uint32_t from, uint32_t size) {
  const uint8_t* source = Memory::GetPointer(from, size);
  for (uint32_t i = 0; i < size; ++i) Memory::Write8(to + i, source[i]);
}

// base, end (base + size - 4), size, read and write pointers, count.
void FillFifoObject(uint32_t object, uint32_t base, uint32_t size) {
  Memory::Write32(object + 0, base);
  // The end word names the last 32-bit word of the buffer: base 0x80001000 with size 0x100 gives
  // 0x800010FC.
  Memory::Write32(object + 4, base + size - 4);
  Memory::Write32(object + 8, size);
  Memory::Write32(object + 20, base);
  Memory::Write32(object + 24, base);
  Memory::Write32(object + 28, 0);
}

void BeginHostRecording(uint32_t buffer, uint32_t size) {
  // The scratch grows in 4 MiB steps and does not shrink, so a 5 MiB request on an empty scratch
  // gives 8 MiB. Resizing may move the bytes, so it has to come before the renderer is given the
  // pointer.
  uint64_t capacity = g_qlnDlScratch.size();
  while (capacity < size) capacity += kScratchStep;
  if (capacity != g_qlnDlScratch.size()) g_qlnDlScratch.resize(capacity, 0);
  GXBeginDisplayList(g_qlnDlScratch.data(), static_cast<uint32_t>(g_qlnDlScratch.size()));
  ClearBoundTexMaps();
  SetHostRecording({true, buffer, size});
}

// The id of the recorded bytes, appended when new.
uint32_t InternHostList(const uint8_t* bytes, uint32_t size) {
  const uint64_t hash = XXH3_64bits(bytes, size) ^ (uint64_t{size} << 40);
  std::lock_guard lock(g_easelDlMutex);
  const auto it = g_hostDlByHash.find(hash);
  if (it != g_hostDlByHash.end()) return it->second;
  const uint32_t id = static_cast<uint32_t>(g_hostDls.size());
  // An id is an index into this vector, so entries must not be removed or reordered while guest
  // markers still name them.
  g_hostDls.emplace_back(bytes, bytes + size);
  g_hostDlByHash.emplace(hash, id);
  return id;
}

uint32_t EndHostRecording() {
  // Copied first because closing the recording clears the buffer address that the marker is
  // written to below.
  const HostRecording recording = g_hostRecording;
  SetHostRecording({});
  const uint32_t n = GXEndDisplayList();
  const uint32_t id = InternHostList(g_qlnDlScratch.data(), n);
  uint8_t marker[kHostDlMarkerSize] = {};
  std::copy(kHostDlMagic.begin(), kHostDlMagic.end(), marker);
  // Stored high byte first, as ReadHostDlMarker reads it: id 0x102 becomes 00 00 01 02 in bytes 8
  // to 11.
  for (uint32_t i = 0; i < 4; ++i) marker[8 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  for (uint32_t i = 0; i < kHostDlMarkerSize; ++i) Memory::Write8(recording.buffer + i, marker[i]);
  RegisterEaselDisplayList(recording.buffer, kHostDlMarkerSize);
  if (g_recordedLines < 40) {
    ++g_recordedLines;
    std::fprintf(stderr, "[gx] [qlndl] recorded list 0x%08X: %u bytes\n", recording.buffer, n);
  }
  if (g_endLines < 6000) {
    ++g_endLines;
    std::fprintf(stderr, "[gx] [qlnrec] end id %u bytes %u\n", id, n);
  }
  static bool dumped[64] = {};
  if (HexDumpEnabled() && id < 64 && !dumped[id]) {
    dumped[id] = true;
    std::string hex;
    char pair[3];
    for (uint32_t i = 0; i < std::min<uint32_t>(n, 1024); ++i) {
      std::snprintf(pair, sizeof pair, "%02x", g_qlnDlScratch[i]);
      hex += pair;
    }
    std::fprintf(stderr, "[gx] [qlndlhex] id %u %s\n", id, hex.c_str());
  }
  ClearBoundTexMaps();
  Memory::Write32(DisplayListRecord::kByteCountWord, kHostDlMarkerSize);
  return kHostDlMarkerSize;
}

}  // namespace

void GX__SetDirtyState() {
  __GXSetDirtyState();
  const uint32_t block = Memory::Read32(kGuestGxBlockAddressWord);
  if (block != 0) Memory::Write32(block + kDirtyStateOffset, 0);
}

void GX__BeginDisplayList(uint32_t buffer, uint32_t size) {
  try {
    const uint32_t block = Memory::Read32(kGuestGxBlockAddressWord);
    if (block != 0) {
      // Pending state goes out before a recording opens, so that it does not end up inside the
      // list. It also precedes the save, so the saved block carries a zero dirty word.
      if (Memory::Read32(block + kDirtyStateOffset) != 0) GX__SetDirtyState();
      if (Memory::Read8(block + kSaveContextOffset) != 0) CopyGuest(kSavedGxData, block, kGxDataSize);
    }
    FillFifoObject(kDisplayListFifo, buffer, size);
    // Set after the save, so the saved copy keeps the flag as it was before this call.
    if (block != 0) Memory::Write8(block + kInDisplayListOffset, 1);
    GXFlush();
    // The marker takes 32 bytes, so a 31-byte buffer, a null one or one outside guest memory goes
    // to the byte recorder.
    if (buffer != 0 && size >= 32 && Memory::Contains(buffer, size)) {
      BeginHostRecording(buffer, size);
    } else {
      BeginDisplayListRecording(buffer, size);
    }
    GX__GetCPUFifo(kSavedCpuFifo);
    GX__SetCPUFifo(kDisplayListFifo);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
    // A violation may come before either recorder was started; one is started here so that the
    // matching End has something to close. A host recording that is already open stays in use.
    if (!g_hostRecording.open) BeginDisplayListRecording(buffer, size);
  }
}

uint32_t GX__EndDisplayList() {
  uint32_t result = 0;
  // Read before EndHostRecording clears the flag, since the choice of result further down depends
  // on it.
  const bool host = g_hostRecording.open;
  try {
    if (host) result = EndHostRecording();
    GXFlush();
    GX__GetCPUFifo(kDisplayListFifo);
    const bool overflow = Memory::Read8(DisplayListRecord::kOverflowByte) != 0;
    GX__SetCPUFifo(kSavedCpuFifo);
    const uint32_t block = Memory::Read32(kGuestGxBlockAddressWord);
    if (block != 0 && Memory::Read8(block + kSaveContextOffset) != 0) {
      // With interrupts off, no handler can see the block half restored. The word at offset 8
      // keeps its present value across the copy, while the rest returns to what Begin saved.
      const uint32_t previous = OsHleInternal::DisableInterrupts();
      const uint32_t kept = Memory::Read32(block + 8);
      CopyGuest(block, kSavedGxData, kGxDataSize);
      Memory::Write32(block + 8, kept);
      OsHleInternal::RestoreInterrupts(previous);
    }
    // Comes after the restore, which would otherwise overwrite the flag with the saved one.
    if (block != 0) Memory::Write8(block + kInDisplayListOffset, 0);
    EndDisplayListRecording();
    // For a byte recording the result is the recorded count, or 0 on overflow. A host recording
    // already returned the marker size.
    if (!host) result = overflow ? 0 : Memory::Read32(DisplayListRecord::kByteCountWord);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
    EndDisplayListRecording();
  }
  return result;
}

bool ReadHostDlMarker(const uint8_t* bytes, uint32_t size, uint32_t* id) {
  if (bytes == nullptr || size < 12 || !std::equal(kHostDlMagic.begin(), kHostDlMagic.end(), bytes)) return false;
  *id = uint32_t{bytes[8]} << 24 | uint32_t{bytes[9]} << 16 | uint32_t{bytes[10]} << 8 | bytes[11];
  return true;
}

// The pointer stays usable after the lock is released: growth of the outer vector moves the inner
// vectors without moving their bytes. It lasts until Reset clears the table. On false the outputs
// are left untouched.
bool QlnHostDisplayList(const uint8_t* bytes, uint32_t size, const uint8_t** list, uint32_t* listSize) {
  uint32_t id = 0;
  if (!ReadHostDlMarker(bytes, size, &id)) return false;
  std::lock_guard lock(g_easelDlMutex);
  if (id >= g_hostDls.size()) return false;
  *list = g_hostDls[id].data();
  *listSize = static_cast<uint32_t>(g_hostDls[id].size());
  return true;
}

void RegisterEaselDisplayList(uint32_t address, uint32_t size) {
  std::lock_guard lock(g_easelDlMutex);
  if (size == 0) {
    g_easelDls.erase(address);
  } else {
    g_easelDls[address] = size;
  }
}

bool IsEaselDisplayList(uint32_t address, uint32_t size) {
  std::lock_guard lock(g_easelDlMutex);
  const auto it = g_easelDls.find(address);
  // Up to 32 bytes more than the registered size still match, so a 32-byte marker is accepted for
  // sizes up to 64. The sum is 64-bit so that it cannot wrap.
  return it != g_easelDls.end() && uint64_t{it->second} + 32 >= size;
}

bool QlnEaselDlRecording() { return g_hostRecording.open; }

// Switches an open host recording to the byte recorder for the same guest buffer. This is done
// only while the renderer's list is empty, because its bytes are discarded here.
void QlnRecordRawVertexDisplayList() {
  if (!g_hostRecording.open || !GXDisplayListIsEmpty()) return;
  const HostRecording recording = g_hostRecording;
  SetHostRecording({});
  GXEndDisplayList();
  BeginDisplayListRecording(recording.buffer, recording.size);
}

namespace DisplayListHostTesting {
void Reset() {
  // The renderer's recording is closed before the state that tracks it is dropped. Ids then start
  // again from 0, so markers written earlier must not be used afterwards.
  if (g_hostRecording.open) GXEndDisplayList();
  SetHostRecording({});
  std::lock_guard lock(g_easelDlMutex);
  g_hostDls.clear();
  g_hostDlByHash.clear();
  g_easelDls.clear();
}
}  // namespace DisplayListHostTesting
