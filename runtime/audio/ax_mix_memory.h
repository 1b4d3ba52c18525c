// Guest memory as the AX executor touches it. Two host windows cover the whole
// of MEM1 and MEM2; an access that lies wholly inside one of them is a plain
// host access with byte swapping (whole sample buffers and voice records move
// as one copy), anything else takes the general guest-memory path, which
// raises Memory::AccessViolation for unmapped addresses.
//
// A mix worker thread (t_onMixWorker set) may touch guest memory through the
// windows only: there a miss reads zeros, drops the write and reports once.
//
// Window translation, the same everywhere: 0x0, 0x8 and 0xC followed by an
// offset below 24 MiB name MEM1; 0x1, 0x9 and 0xD followed by an offset below
// 128 MiB name MEM2. A block hits only when all of it fits one window.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace AxDspHle {

inline constexpr uint32_t kMixMem1Size = 0x1800000;
inline constexpr uint32_t kMixMem2Size = 0x8000000;

// Host pointers to guest 0x80000000 and 0x90000000, or null when guest memory
// does not map that memory as one block. Changed only by RefreshMixMemoryMap.
extern uint8_t* g_mixMem1;
extern uint8_t* g_mixMem2;
// True only on a mix worker thread.
extern thread_local bool t_onMixWorker;
// Dates page windows; increased after every refresh of the map.
extern std::atomic<uint32_t> g_aramWindowGeneration;

// A resolved 4 KiB page of guest main memory.
struct AramWindow {
  uint32_t first = 0;
  uint32_t end = 0;  // first + 4096
  uint32_t generation = 0;
  uint8_t* host = nullptr;
};

// Recomputes both windows from guest memory's regions. Call with no mix in
// progress.
void RefreshMixMemoryMap();

// Host pointer to [address, address + bytes) when it lies wholly inside one
// window, else null.
uint8_t* MixWindowPointer(uint32_t address, uint64_t bytes);

// The first call per process writes the out-of-window message; later calls
// do nothing.
void ReportMixAddressOutOfRange(uint32_t address, size_t bytes);

// count big-endian s32 values. Address 0 is read like any other (the start
// of MEM1).
void ReadGuestS32Buffer(uint32_t address, int32_t* destination, size_t count);
// Address 0 writes nothing.
void WriteGuestS32Buffer(uint32_t address, const int32_t* source, size_t count);
// One big-endian u16.
void MixWrite16(uint32_t address, uint16_t value);
// One big-endian u16, by the rules of CopyGuestToStruct.
uint16_t MixRead16(uint32_t address);

// The output stage's soft clip: magnitudes up to 24576 pass unchanged, larger
// ones bend smoothly towards 32767.
int32_t SoftClipSample(int32_t sample);

// Page windows over guest main memory for sample data kept there: bit 28 of
// the address picks MEM2, else MEM1.
bool ResolveAramWindow(uint32_t address, AramWindow& window);
uint8_t ReadAramByteSlow(uint32_t address);

}  // namespace AxDspHle
