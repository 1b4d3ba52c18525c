#include "runtime/cpu/recomp_mod.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/cpu/fatal.h"
#include "runtime/cpu/guest_flat.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/recomp_mod_testing.h"

namespace RecompMod {
constinit thread_local uint32_t g_currentTranslatedExecutionAddress = 0;

uint8_t g_executableWriteGuardPages[kExecutableGuardPageCount];
uint8_t g_executableWriteGuardCoarsePages[kExecutableGuardCoarsePageCount];

namespace {

constexpr uint32_t kGuardBlockCount = 1u << 16;  // 64 KiB blocks

struct ExecutableRange {
  uint32_t begin;
  uint32_t end;
  std::string name;
};

// Guards every list a mod registers into.
std::mutex& ModMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<ExecutableRange>& Ranges() {
  static std::vector<ExecutableRange> ranges;
  return ranges;
}
std::vector<MemoryReservation>& Reservations() {
  static std::vector<MemoryReservation> reservations;
  return reservations;
}
uint8_t g_executableWriteGuardBlocks[kGuardBlockCount];
std::atomic<bool> g_guardEnabled{false};

// The range a write of [address, address + size) overlaps, if any.
const ExecutableRange* FindOverlap(uint32_t address, uint64_t size) {
  const uint64_t end = static_cast<uint64_t>(address) + size;
  for (const ExecutableRange& range : Ranges()) {
    if (address < range.end && range.begin < end) return &range;
  }
  return nullptr;
}

bool AnyGuardedPage(uint32_t address, uint64_t size) {
  const uint64_t last = std::min<uint64_t>(static_cast<uint64_t>(address) + size - 1, 0xFFFFFFFFull);
  for (uint64_t page = address >> 12; page <= (last >> 12); ++page) {
    if (g_executableWriteGuardPages[page] != 0) return true;
  }
  return false;
}

}  // namespace

bool HandleExecutableWrite(uint32_t address, uint64_t size, uint64_t value) {
  if (size == 0 || !g_guardEnabled.load(std::memory_order_acquire)) return false;
  if (!AnyGuardedPage(address, size)) return false;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(ModMutex());
    const ExecutableRange* range = FindOverlap(address, size);
    if (range == nullptr) return false;
    name = range->name;
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "Guest code wrote %llu byte(s) (value 0x%llx) at 0x%x, inside the executable range '%s'; "
                "translated code cannot follow changes to its own instructions.\n\nActive function: 0x%x",
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(value), address, name.c_str(),
                CurrentTranslatedExecutionAddress());
  std::fprintf(stderr, "[runtime] forbidden write to executable range '%s' at 0x%x (size %llu)\n", name.c_str(),
               address, static_cast<unsigned long long>(size));
  RuntimeCrash::WriteCrashArtifacts("executable_write", text, nullptr);
  ShowRuntimeFatalPopup("guest code wrote into its executable code", text);
  MarkFatalErrorReported();
  std::exit(1);
}

void RegisterExecutableRange(uint32_t begin, uint32_t end, std::string_view name) {
  if (begin >= end) return;
  {
    std::lock_guard<std::mutex> lock(ModMutex());
    for (const ExecutableRange& range : Ranges()) {
      if (range.begin == begin && range.end == end && range.name == name) return;
    }
    Ranges().push_back({begin, end, std::string(name)});
    const uint32_t last = end - 1;
    for (uint32_t page = begin >> 12; page <= (last >> 12); ++page) {
      g_executableWriteGuardPages[page] = 1;
      // No fast store may reach this 1 MiB page before the tables are rebuilt.
      std::atomic_ref<uint64_t>(MemoryInline::g_fullWritablePageBias[page >> 8]).store(0, std::memory_order_release);
    }
    for (uint32_t page = begin >> 20; page <= (last >> 20); ++page) g_executableWriteGuardCoarsePages[page] = 1;
    for (uint32_t block = begin >> 16; block <= (last >> 16); ++block) g_executableWriteGuardBlocks[block] = 1;
  }
  GuestFlat::RegisterExecutableRange(begin, end);
  g_guardEnabled.store(true, std::memory_order_release);
  Memory::RefreshWritableFastPathsForExecutableRanges();
}

void RegisterMemoryReservation(uint32_t begin, uint32_t end, std::string_view name) {
  if (begin >= end) return;
  std::lock_guard<std::mutex> lock(ModMutex());
  for (const MemoryReservation& reservation : Reservations()) {
    if (reservation.begin == begin && reservation.end == end && reservation.name == name) return;
  }
  Reservations().push_back({begin, end, std::string(name)});
}

const std::vector<MemoryReservation>& MemoryReservations() { return Reservations(); }

void ClearMemoryReservationsForTesting() {
  std::lock_guard<std::mutex> lock(ModMutex());
  Reservations().clear();
}

}  // namespace RecompMod
