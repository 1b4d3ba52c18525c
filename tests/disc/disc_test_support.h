// Shared set-up of the disc-layer tests: guest memory with the default region
// map and the boot-time table reservation, an empty registry with the game's
// two DVD-library functions at their addresses as counting fakes, a recorder
// of GX write notices, the disc folder in a fresh temporary folder (taken as
// this run's dvd_root), and every piece of disc state back at its start.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"
#include "runtime/disc/disc_testing.h"
#include "runtime/os/os_hooks.h"
#include "runtime/os/system_bridge.h"
#include "tests/config/config_test_support.h"

namespace disc_test {
namespace fs = std::filesystem;

constexpr uint32_t kClearWaitingQueue = 0x80111BE0;
constexpr uint32_t kFsInit = 0x8010EB88;
constexpr uint32_t kFstBase = 0x97DC0000;
constexpr uint32_t kFstReservation = 0x200000;

struct GxNotice {
  uint32_t address;
  uint32_t length;
  bool operator==(const GxNotice&) const = default;
};
inline std::vector<GxNotice>& GxNotices() {
  static std::vector<GxNotice> notices;
  return notices;
}
inline void RecordGxNotice(uint32_t address, uint32_t length) { GxNotices().push_back({address, length}); }

// Host functions standing in for guest functions at fake addresses.
inline std::map<uint32_t, std::function<void(CpuContext*)>>& Bodies() {
  static std::map<uint32_t, std::function<void(CpuContext*)>> bodies;
  return bodies;
}
template <uint32_t A>
void Entry(CpuContext* ctx) {
  const auto it = Bodies().find(A);
  if (it != Bodies().end() && it->second) it->second(ctx);
}
template <uint32_t A>
void RegisterGuest(std::function<void(CpuContext*)> body) {
  Bodies()[A] = std::move(body);
  TranslatedFunctionInfo info{};
  info.guestAddress = A;
  info.name = "test guest function";
  info.hostFunction = reinterpret_cast<const void*>(&Entry<A>);
  info.cpuEntry = &Entry<A>;
  info.rawDispatchEligible = 1;
  info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kNative);
  TranslatedFunctionRegistry::Register(info);
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  config_test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// `size` bytes, byte i = (seed + i) & 0xFF.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
  return bytes;
}

inline std::vector<uint8_t> GuestBytes(uint32_t address, uint32_t size) {
  const uint8_t* p = Memory::GetPointer(address, size);
  return std::vector<uint8_t>(p, p + size);
}

// One raw entry of a "fst.bin": a directory (parent, next) or a file
// (offset, size), in table order after the root.
struct FstRow {
  bool directory;
  std::string name;
  uint32_t first;
  uint32_t second;
};

inline void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The console's layout: the root (next = count), the rows, the name table.
inline std::vector<uint8_t> FstBin(const std::vector<FstRow>& rows) {
  const auto count = static_cast<uint32_t>(rows.size() + 1);
  std::vector<uint8_t> bytes(count * 12, 0);
  std::vector<uint8_t> names{0};
  bytes[0] = 1;
  PutU32(bytes, 8, count);
  for (size_t i = 0; i < rows.size(); ++i) {
    const size_t at = (i + 1) * 12;
    PutU32(bytes, at, static_cast<uint32_t>(names.size()));
    bytes[at] = rows[i].directory ? 1 : 0;
    PutU32(bytes, at + 4, rows[i].first);
    PutU32(bytes, at + 8, rows[i].second);
    names.insert(names.end(), rows[i].name.begin(), rows[i].name.end());
    names.push_back(0);
  }
  bytes.insert(bytes.end(), names.begin(), names.end());
  return bytes;
}

class DiscTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::Init(Memory::Config::WiiDefaults());
    savedReservation_ = {g_dvdFstReservedBase, g_dvdFstReservedSize};
    g_dvdFstReservedBase = kFstBase;
    g_dvdFstReservedSize = kFstReservation;
    savedHooks_ = g_osHooks;
    g_osHooks.GxNotifyGuestRamDmaWrite = &RecordGxNotice;
    GxNotices().clear();
    ResetTranslatedFunctionRegistryForTesting();
    Bodies().clear();
    clears_ = 0;
    fsInits_ = 0;
    RegisterGuest<kClearWaitingQueue>([this](CpuContext*) { ++clears_; });
    RegisterGuest<kFsInit>([this](CpuContext*) { ++fsInits_; });
    ResetDiscStateForTesting();
    *GetPersistentCpuContext() = CpuContext{};
    GetPersistentCpuContext()->gpr[1] = 0x80F00000;
    if (const std::string text = ConfigToml(); !text.empty()) {
      config_test::WriteFile(RuntimeConfigFile::ResolveConfigPath(), text);
    }
    root_ = folder_ / "disc";
    fs::create_directories(root_ / "files");
    fs::create_directories(root_ / "sys");
    RuntimeConfigFile::UseDvdRootForThisRun(root_);
  }
  void TearDown() override {
    ResetDiscStateForTesting();
    RuntimeConfigFile::UseDvdRootForThisRun({});
    ResetTranslatedFunctionRegistryForTesting();
    Bodies().clear();
    g_osHooks = savedHooks_;
    g_dvdFstReservedBase = savedReservation_.first;
    g_dvdFstReservedSize = savedReservation_.second;
  }

  // "Config.toml" as the first settings read of the process finds it (empty:
  // none is written); only a test run in its own process sees it.
  virtual std::string ConfigToml() const { return {}; }

  void WriteFstBin(const std::vector<FstRow>& rows) { WriteBytes(root_ / "sys" / "fst.bin", FstBin(rows)); }
  // A file of the disc's "files" tree.
  fs::path DiscFile(const fs::path& relative, const std::vector<uint8_t>& bytes) {
    const fs::path path = root_ / "files" / relative;
    WriteBytes(path, bytes);
    return path;
  }

  config_test::TempFolder folder_;
  fs::path root_;
  int clears_ = 0;
  int fsInits_ = 0;
  std::pair<uint32_t, uint32_t> savedReservation_;
  OsHooks savedHooks_;
};

}  // namespace disc_test
