// Shared set-up of the AX executor tests: guest memory mapped with the default
// region table and zeroed for every test, the mix windows refreshed, the AX
// instance and ARAM cleared; helpers that build command lists, voice blocks
// and sample data in guest memory and ARAM.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/audio/aram.h"
#include "runtime/audio/ax_executor.h"
#include "runtime/audio/ax_instance.h"
#include "runtime/audio/ax_mix_memory.h"
#include "runtime/audio/ax_mix_memory_testing.h"
#include "runtime/audio/ax_voice.h"
#include "runtime/cpu/memory.h"

namespace ax_test {

using namespace AxDspHle;

constexpr uint32_t kListAddress = 0x80010000;

inline void ResetInstance() {
  AxInstance& instance = Instance();
  instance.listLength = 0;
  std::fill(std::begin(instance.commandBuffer), std::end(instance.commandBuffer), uint16_t{0});
  instance.compressorHoldCounter = 0;
  instance.microcodeHash = 0;
  std::fill(std::begin(instance.coefficients), std::end(instance.coefficients), uint16_t{0});
  instance.coefficientsLoaded = false;
  std::memset(instance.mixBuffers, 0, sizeof instance.mixBuffers);
  instance.runningVoices = 0;
  instance.peakRunningVoices = 0;
  instance.listsExecuted = 0;
  instance.reportedUnknownCommand.store(false);
  instance.reportedTruncation.store(false);
}

// A command list: words plus helpers for the two-word addresses.
struct CommandList {
  std::vector<uint16_t> words;

  CommandList& Op(uint16_t command) {
    words.push_back(command);
    return *this;
  }
  CommandList& Word(uint16_t word) {
    words.push_back(word);
    return *this;
  }
  CommandList& Addr(uint32_t address) {
    words.push_back(static_cast<uint16_t>(address >> 16));
    words.push_back(static_cast<uint16_t>(address));
    return *this;
  }
};

inline void WriteWords(uint32_t address, const std::vector<uint16_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) Memory::Write16(static_cast<uint32_t>(address + 2 * i), words[i]);
}

inline void WriteS32(uint32_t address, const std::vector<int32_t>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    Memory::Write32(static_cast<uint32_t>(address + 4 * i), static_cast<uint32_t>(values[i]));
  }
}

inline std::vector<int32_t> ReadS32(uint32_t address, size_t count) {
  std::vector<int32_t> values(count);
  for (size_t i = 0; i < count; ++i)
    values[i] = static_cast<int32_t>(Memory::Read32(static_cast<uint32_t>(address + 4 * i)));
  return values;
}

inline void FillS32(uint32_t address, int32_t value, size_t count = kSamplesPerFrame) {
  WriteS32(address, std::vector<int32_t>(count, value));
}

inline std::vector<uint8_t> GuestBytes(uint32_t address, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = Memory::Read8(static_cast<uint32_t>(address + i));
  return bytes;
}

// Puts the list in guest memory at `address` and runs it as the mailbox
// would: copy, then execute with the stored length.
inline void RunList(const CommandList& list, uint32_t address = kListAddress) {
  WriteWords(address, list.words);
  Instance().listLength = static_cast<uint32_t>(list.words.size());
  AXWii::CopyCmdList(address, static_cast<uint32_t>(list.words.size()));
  AXWii::ExecuteGcCommandList();
}

inline std::vector<int32_t> MixBuffer(size_t index) {
  const int32_t* buffer = Instance().mixBuffers[index];
  return std::vector<int32_t>(buffer, buffer + kSamplesPerFrame);
}

inline void SetMixBuffer(size_t index, int32_t value) {
  std::fill(Instance().mixBuffers[index], Instance().mixBuffers[index] + kSamplesPerFrame, value);
}

inline uint8_t* Aram() { return GcAramHostBase(); }

inline void WriteAram16(uint32_t byteAddress, uint16_t value) {
  Aram()[byteAddress] = static_cast<uint8_t>(value >> 8);
  Aram()[byteAddress + 1] = static_cast<uint8_t>(value);
}

// Writes a host voice record to guest memory in the standard 244-byte layout.
inline void WritePb(uint32_t address, const AXPBGc& pb) {
  WriteWords(address, std::vector<uint16_t>(pb.words, pb.words + AXPBGc::kWords));
}

inline AXPBGc ReadPb(uint32_t address) {
  AXPBGc pb{};
  for (size_t i = 0; i < AXPBGc::kWords; ++i) pb.words[i] = Memory::Read16(static_cast<uint32_t>(address + 2 * i));
  return pb;
}

inline void SetPair(AXPBGc& pb, size_t highOffset, uint32_t value) {
  pb.At(highOffset) = static_cast<uint16_t>(value >> 16);
  pb.At(highOffset + 2) = static_cast<uint16_t>(value);
}

class AxTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::Init(Memory::Config::WiiDefaults());
    RefreshMixMemoryMap();
    ResetInstance();
    ResetMixAddressReportForTesting();
    std::memset(Aram(), 0, kGcAramSize);
  }
};

}  // namespace ax_test
