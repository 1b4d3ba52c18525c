// Shared set-up of the guest-memory tests: one window per process, mapped
// with the default region table; every test starts from zeroed guest memory
// (a repeated Memory::Init with the same table zeroes it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "runtime/cpu/guest_flat.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"

namespace memtest {

inline volatile uint8_t* Window(uint32_t guest) {
  return reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(GuestFlat::kWindowBase + guest));
}

inline uint32_t WindowRead32BigEndian(uint32_t guest) {
  volatile uint8_t* p = Window(guest);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void NoPopups() { setenv("GLOAM_NO_POPUP", "1", 1); }

class GuestMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::Init(Memory::Config::WiiDefaults());
    GxPipe::SetSink(&pipe);
  }
  void TearDown() override { GxPipe::SetSink(nullptr); }

  GxPipe::RecordingSink pipe;
};

}  // namespace memtest
