// Shared set-up of the IOS device tests: real guest memory, a NAND root in a
// temporary folder (one per process, since the process fixes its root at
// first use; emptied before every test) with HOME pointing beside it, and an
// empty IOS hook table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runtime/cpu/hooks.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/io_vector.h"
#include "runtime/wii/ios_device.h"
#include "runtime/wii/ios_hooks.h"
#include "runtime/wii/nand_file_system.h"
#include "runtime/wii/nand_root.h"
#include "tests/config/config_test_support.h"
#include "tests/cpu/memory_test_support.h"
#include "tests/wii/process_nand_root.h"

namespace ios_test {
namespace fs = std::filesystem;

// Guest addresses the tests use; all in MEM1.
constexpr uint32_t kPath = 0x80010000;
constexpr uint32_t kInput = 0x80011000;
constexpr uint32_t kOutput = 0x80012000;
constexpr uint32_t kVectors = 0x80013000;
constexpr uint32_t kData = 0x80014000;
// The end of MEM2: no guest memory follows.
constexpr uint32_t kMemoryEnd = 0x98000000;
constexpr uint8_t kUntouched = 0xA5;

inline const fs::path& ProcessNandRoot() { return process_nand::Root(); }

inline void PutString(uint32_t address, std::string_view text) {
  std::memcpy(Memory::GetPointer(address, text.size() + 1), text.data(), text.size());
  Memory::GetPointer(address + static_cast<uint32_t>(text.size()))[0] = 0;
}

inline void PutVectors(uint32_t array, std::initializer_list<RuntimeHle::IoVector> vectors) {
  uint32_t at = array;
  for (const RuntimeHle::IoVector& vector : vectors) {
    Memory::Write32(at, vector.address);
    Memory::Write32(at + 4, vector.length);
    at += 8;
  }
}

inline void Fill(uint32_t address, uint32_t size, uint8_t value = kUntouched) {
  std::memset(Memory::GetPointer(address, size), value, size);
}

inline bool AllEqual(uint32_t address, uint32_t size, uint8_t value = kUntouched) {
  const uint8_t* bytes = Memory::GetPointer(address, size);
  for (uint32_t i = 0; i < size; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

inline std::string GuestBytes(uint32_t address, uint32_t size) {
  return std::string(reinterpret_cast<const char*>(Memory::GetPointer(address, size)), size);
}

inline std::string CaptureErrors(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

class IosTest : public memtest::GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // Handles an earlier test of this process left open.
    CloseAllFdsForTesting();
    CloseAllShaHandlesForTesting();
    root = ProcessNandRoot();
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, ignored)) {
      if (entry.path().filename() != "setting.txt") fs::remove_all(entry.path(), ignored);
    }
  }

  // The host path of a guest NAND path, made with its folders.
  fs::path Host(std::string_view guestPath) const { return root / fs::path(guestPath).relative_path(); }
  void MakeFile(std::string_view guestPath, const std::string& content) const {
    fs::create_directories(Host(guestPath).parent_path());
    config_test::WriteFile(Host(guestPath), content);
  }
  void MakeFolder(std::string_view guestPath) const { fs::create_directories(Host(guestPath)); }

  fs::path root;
  runtime_hooks::ScopedHooks<IosHooks> hooks{g_iosHooks, IosHooks{}};
};

}  // namespace ios_test
