// The memory-card replacements on real guest memory and real card folders in
// the test program's temporary user-data folder: every test is a first start
// (no card folder, card set-up not yet run), low memory holds "Z9XQ3J", the
// GX notices and the renderer's log lines are recorded, and the replacements
// are called through their guest-call entries on a test register file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "easel/card/card.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/disc/card_replacements.h"
#include "runtime/disc/card_replacements_testing.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/os/os_hooks.h"
#include "tests/easel/card/card_test_support.h"

namespace card_gc_test {

namespace fs = std::filesystem;

// Guest addresses the tests keep their records at.
constexpr uint32_t kName = 0x80100000;
constexpr uint32_t kFileInfo = 0x80100100;
constexpr uint32_t kStatus = 0x80100200;
constexpr uint32_t kOutA = 0x80100300;
constexpr uint32_t kOutB = 0x80100304;
constexpr uint32_t kBuffer = 0x80200000;
constexpr uint32_t kCallback = 0x81F00100;
constexpr uint8_t kUntouched = 0xEE;

using Entry = void (*)(CpuContext*);

struct Notice {
  uint32_t address;
  uint32_t length;
  bool operator==(const Notice&) const = default;
};

inline std::vector<Notice>& Notices() {
  static std::vector<Notice> notices;
  return notices;
}

inline void RecordNotice(uint32_t address, uint32_t length) { Notices().push_back({address, length}); }

inline void PutBytes(uint32_t address, const void* bytes, size_t count) {
  std::memcpy(Memory::GetPointer(address, count), bytes, count);
}

inline void PutText(uint32_t address, const std::string& text) { PutBytes(address, text.c_str(), text.size() + 1); }

inline std::vector<uint8_t> GuestBytes(uint32_t address, size_t count) {
  const uint8_t* p = Memory::GetPointer(address, count);
  return std::vector<uint8_t>(p, p + count);
}

inline void Fill(uint32_t address, size_t count, uint8_t value = kUntouched) {
  std::memset(Memory::GetPointer(address, count), value, count);
}

class CardGcTest : public testing::Test {
 public:
  // <user data>/Saves/MemoryCard and its slot folders.
  static fs::path Folder() { return RuntimeConfigFile::ApplicationDataDirectory() / "Saves" / "MemoryCard"; }
  static fs::path Slot(const char* slot) { return Folder() / "USA" / slot; }

 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::Init(Memory::Config::WiiDefaults());
    PutBytes(0x80000000, "Z9XQ3J", 6);
    ResetCardReplacementsForTesting();
    ResetGuestCallbackQueueForTesting();
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
    Notices().clear();
    savedHook_ = g_osHooks.GxNotifyGuestRamDmaWrite;
    g_osHooks.GxNotifyGuestRamDmaWrite = &RecordNotice;
  }
  void TearDown() override {
    g_osHooks.GxNotifyGuestRamDmaWrite = savedHook_;
    ResetCardReplacementsForTesting();
    ResetGuestCallbackQueueForTesting();
  }

  // The entry on a fresh register file with the arguments in r3 up; r3 after.
  static int32_t Call(Entry entry, const std::vector<uint32_t>& arguments) {
    CpuContext ctx{};
    ctx.gpr[1] = 0x81700000;
    int index = 3;
    for (uint32_t argument : arguments) ctx.gpr[index++] = argument;
    entry(&ctx);
    return static_cast<int32_t>(ctx.gpr[3]);
  }
  static int32_t Call(Entry entry, std::initializer_list<uint32_t> arguments = {}) {
    return Call(entry, std::vector<uint32_t>(arguments));
  }

  // Starts the card interface, as the game's CARDInit does.
  static void Start() { Call(&func_80131DB4); }

  // What standard error received while `body` ran.
  template <typename Body>
  static std::string StderrOf(Body body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
  }

  card_test::CapturedLog log_;

 private:
  void (*savedHook_)(uint32_t, uint32_t) = nullptr;
};

}  // namespace card_gc_test
