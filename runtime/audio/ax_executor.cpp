/*
 * Interprets an AX command list: it takes command words from the instance's buffer, gathers each
 * command's arguments and carries the command out on the shared mix buffers, guest memory or both.
 * CopyCmdList must fill the buffer and the caller must set listLength before ExecuteGcCommandList
 * runs. Mix buffers, the compressor hold counter and the statistics stay in the instance between
 * lists, so a list that does not set its buffers first adds to what the previous one left. Sums go
 * through unsigned arithmetic and wrap in 32 bits; clipping is left to GcOutputSamples.
 */
#include "runtime/audio/ax_executor.h"

#include <algorithm>
#include <cstdio>

#include "runtime/audio/ax_instance.h"
#include "runtime/audio/ax_mix_memory.h"
#include "runtime/cpu/memory.h"

namespace AxDspHle {
namespace {

// Highest command word accepted and last index of kArgumentWords, so the two must change together.
constexpr uint32_t kLastCommand = 19;
constexpr uint32_t kCompressorStepBytes = 320;      // one frame of u16 gains
constexpr uint32_t kCompressorReleaseBytes = 3200;  // the release gains follow ten attack steps

// Argument words each command takes (command 13 and 15 change the flow).
constexpr uint32_t kArgumentWords[kLastCommand + 1] = {2, 5, 2, 0, 4, 4, 2, 2, 10, 2, 0, 0, 0, 3, 4, 0, 4, 2, 4, 12};

int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// (sample * gain) >> 15 in 64 bits, low 32 bits kept.
int32_t Scale(int32_t sample, uint32_t gain) {
  // A gain of 0x8000 is unity: 1000 with gain 0x4000 gives 500, and 0xFFFF nearly doubles.
  return static_cast<int32_t>(static_cast<uint32_t>((int64_t{sample} * gain) >> 15));
}

// Negating in unsigned gives INT32_MIN the magnitude 0x80000000, which a signed negation could not
// hold.
uint32_t Magnitude(int32_t sample) {
  return sample < 0 ? 0u - static_cast<uint32_t>(sample) : static_cast<uint32_t>(sample);
}

void AddGuestBuffer(uint32_t address, int32_t* target) {
  int32_t samples[kSamplesPerFrame];
  ReadGuestS32Buffer(address, samples, kSamplesPerFrame);
  for (size_t i = 0; i < kSamplesPerFrame; ++i) target[i] = Add(target[i], samples[i]);
}

// Sets each buffer from a six-byte record: a 32-bit start value, high half first, then a signed
// 16-bit step per sample. Start 1000 with step -2 ends at 1000 - 2 * 159 = 682.
void InitialiseMixBuffers(AxInstance& instance, uint32_t address) {
  for (uint32_t n = 0; n < kMixBufferCount; ++n) {
    const uint32_t record = address + 6 * n;
    const uint32_t initial = (uint32_t{MixRead16(record)} << 16) | MixRead16(record + 2);
    const auto step = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(MixRead16(record + 4))));
    int32_t* buffer = instance.mixBuffers[n];
    for (uint32_t i = 0; i < kSamplesPerFrame; ++i) {
      // A start value of 0 silences the whole buffer, whatever its step.
      buffer[i] = initial == 0 ? 0 : static_cast<int32_t>(initial + step * i);
    }
  }
}

void MixGuestBuffersWithVolumes(AxInstance& instance, uint32_t address, const uint16_t (&volumes)[3]) {
  for (uint32_t n = 0; n < kMixBufferCount; ++n) {
    int32_t samples[kSamplesPerFrame];
    ReadGuestS32Buffer(address + kSampleBufferBytes * n, samples, kSamplesPerFrame);
    // Three buffers share a volume: 0 to 2 take the first, 3 to 5 the second, 6 to 8 the third.
    const uint32_t volume = volumes[n / 3];
    int32_t* buffer = instance.mixBuffers[n];
    for (size_t i = 0; i < kSamplesPerFrame; ++i) buffer[i] = Add(buffer[i], Scale(samples[i], volume));
  }
}

void SetMainFromOneBuffer(AxInstance& instance, uint32_t address, bool invertLeft) {
  int32_t samples[kSamplesPerFrame];
  ReadGuestS32Buffer(address, samples, kSamplesPerFrame);
  for (size_t i = 0; i < kSamplesPerFrame; ++i) {
    instance.mixBuffers[kMainLeft][i] =
        invertLeft ? static_cast<int32_t>(0u - static_cast<uint32_t>(samples[i])) : samples[i];
    instance.mixBuffers[kMainRight][i] = samples[i];
    instance.mixBuffers[kMainSurround][i] = 0;
  }
}

// Looks for one sample on either main side strictly above threshold, then multiplies left and
// right by 160 gains picked by the hold counter. With holdFrames 2, a first loud frame uses table
// offset 0 and sets the counter to 2; two quiet frames then use 3200 + 640 = 3840 and 3200 + 320 =
// 3520, after which quiet frames pass unscaled.
void Compress(AxInstance& instance, uint32_t threshold, uint32_t holdFrames, uint32_t table) {
  const int32_t* left = instance.mixBuffers[kMainLeft];
  const int32_t* right = instance.mixBuffers[kMainRight];
  bool loud = false;
  for (size_t i = 0; i < kSamplesPerFrame && !loud; ++i) {
    loud = Magnitude(left[i]) > threshold || Magnitude(right[i]) > threshold;
  }
  const uint32_t hold = instance.compressorHoldCounter;
  uint32_t offset;
  if (loud) {
    offset = hold * kCompressorStepBytes;
    instance.compressorHoldCounter = holdFrames;
  } else if (hold != 0) {
    offset = hold * kCompressorStepBytes + kCompressorReleaseBytes;
    instance.compressorHoldCounter = hold - 1;
  } else {
    return;
  }
  for (uint32_t i = 0; i < kSamplesPerFrame; ++i) {
    const uint32_t gain = MixRead16(table + offset + 2 * i);
    instance.mixBuffers[kMainLeft][i] = Scale(instance.mixBuffers[kMainLeft][i], gain);
    instance.mixBuffers[kMainRight][i] = Scale(instance.mixBuffers[kMainRight][i], gain);
  }
}

// Besides sending out four buffers, this adds guest samples to AUX B left and right as well as to
// main, so later commands see a changed AUX B pair.
void AuxSendAndMix(AxInstance& instance, const uint32_t (&addresses)[6]) {
  for (uint32_t j = 0; j < 3; ++j) {
    WriteGuestS32Buffer(addresses[0] + kSampleBufferBytes * j, instance.mixBuffers[kAuxALeft + j], kSamplesPerFrame);
  }
  WriteGuestS32Buffer(addresses[1], instance.mixBuffers[kAuxBSurround], kSamplesPerFrame);
  AddGuestBuffer(addresses[2], instance.mixBuffers[kMainLeft]);
  AddGuestBuffer(addresses[3], instance.mixBuffers[kMainRight]);
  AddGuestBuffer(addresses[4], instance.mixBuffers[kAuxBLeft]);
  AddGuestBuffer(addresses[5], instance.mixBuffers[kAuxBRight]);
}

// The pair must be written out before the read, which overwrites both AUX B buffers with the
// returned samples; those are then added to the main mix.
void AuxBStereoExchange(AxInstance& instance, uint32_t writeAddress, uint32_t readAddress) {
  WriteGuestS32Buffer(writeAddress, instance.mixBuffers[kAuxBLeft], kSamplesPerFrame);
  WriteGuestS32Buffer(writeAddress + kSampleBufferBytes, instance.mixBuffers[kAuxBRight], kSamplesPerFrame);
  ReadGuestS32Buffer(readAddress, instance.mixBuffers[kAuxBLeft], kSamplesPerFrame);
  ReadGuestS32Buffer(readAddress + kSampleBufferBytes, instance.mixBuffers[kAuxBRight], kSamplesPerFrame);
  for (size_t i = 0; i < kSamplesPerFrame; ++i) {
    instance.mixBuffers[kMainLeft][i] = Add(instance.mixBuffers[kMainLeft][i], instance.mixBuffers[kAuxBLeft][i]);
    instance.mixBuffers[kMainRight][i] = Add(instance.mixBuffers[kMainRight][i], instance.mixBuffers[kAuxBRight][i]);
  }
}

void RecordStatistics(AxInstance& instance) {
  instance.peakRunningVoices = std::max(instance.peakRunningVoices, instance.runningVoices);
  const uint32_t before = instance.listsExecuted;
  const uint32_t count = ++instance.listsExecuted;
  // Reports lists 1, 100 and each thousandth up to 12000. The peak restarts after each line and so
  // covers the lists since the line before.
  if (before == 0 || count == 100 || (count <= 12000 && count % 1000 == 0)) {
    std::fprintf(stderr, "[audio] [ax-gc] ucode crc %08X: %u command lists, %u running voices now, peak %u\n",
                 instance.microcodeHash, count, instance.runningVoices, instance.peakRunningVoices);
    std::fflush(stderr);
    instance.peakRunningVoices = 0;
  }
}

}  // namespace

void AXWii::CopyCmdList(uint32_t address, uint32_t words) {
  AxInstance& instance = Instance();
  if (words > kCommandBufferWords) {
    if (!instance.reportedTruncation.exchange(true)) {
      std::fprintf(stderr, "[audio] command list of %u words exceeds the %zu-word buffer; truncating\n", words,
                   kCommandBufferWords);
      std::fflush(stderr);
    }
    words = kCommandBufferWords;
  }
  for (uint32_t i = 0; i < words; ++i) instance.commandBuffer[i] = Memory::Read16(address + 2 * i);
}

void AXWii::ExecuteGcCommandList() {
  AxInstance& instance = Instance();
  // Counts afresh for this run, including lists chained by command 13.
  instance.runningVoices = 0;
  if (instance.listLength == 0) return;
  uint32_t length = std::min<uint32_t>(instance.listLength, kCommandBufferWords);
  const uint16_t* words = instance.commandBuffer;
  uint32_t voiceList = 0;
  // One budget for the whole run, shared by each command 3 and by chained lists; GcProcessVoices
  // never walks more than it is given, so the subtraction cannot go below 0.
  uint32_t voiceBudget = kMaxVoicesPerList;
  uint32_t k = 0;
  for (uint32_t executed = 1;; ++executed) {
    // k is below length, which is at most the buffer size, so this read stays in range.
    const uint32_t command = words[k];
    if (command > kLastCommand) {
      if (!instance.reportedUnknownCommand.exchange(true)) {
        std::fprintf(stderr, "[audio] unknown AX command 0x%04X at word %u; abandoning the command list\n", command, k);
        std::fflush(stderr);
      }
      return;
    }
    const uint32_t count = kArgumentWords[command];
    // Arguments past the buffer read as 0 and end the list after this command.
    uint16_t arg[12] = {};
    // Copied out of the buffer because command 13 overwrites it while its own arguments are still
    // needed.
    for (uint32_t i = 0; i < count && k + 1 + i < kCommandBufferWords; ++i) arg[i] = words[k + 1 + i];
    auto address = [&arg](uint32_t first) { return (uint32_t{arg[first]} << 16) | arg[first + 1]; };
    uint32_t next = std::min<uint32_t>(k + 1 + count, kCommandBufferWords);

    switch (command) {
      case 0:
        InitialiseMixBuffers(instance, address(0));
        break;
      case 1:
        MixGuestBuffersWithVolumes(instance, address(0), {arg[2], arg[3], arg[4]});
        break;
      case 2:
        voiceList = address(0);
        break;
      case 3:
        if (voiceList != 0) voiceBudget -= GcProcessVoices(voiceList, voiceBudget);
        break;
      case 4:
      case 5:
        GcMixAUXSamples(command - 4, address(0), address(2));
        break;
      case 6:
        for (uint32_t j = 0; j < 3; ++j) {
          WriteGuestS32Buffer(address(0) + kSampleBufferBytes * j, instance.mixBuffers[j], kSamplesPerFrame);
        }
        break;
      case 7:
      case 17:
        SetMainFromOneBuffer(instance, address(0), command == 17);
        break;
      case 9:
        for (uint32_t j = 0; j < 3; ++j) AddGuestBuffer(address(0) + kSampleBufferBytes * j, instance.mixBuffers[j]);
        break;
      case 13:
        // The new list replaces the current one and starts at word 0; the rest of the old list is
        // lost. A length of 0 makes next >= length below and ends the run.
        CopyCmdList(address(0), arg[2]);
        instance.listLength = std::min<uint32_t>(arg[2], kCommandBufferWords);
        length = instance.listLength;
        next = 0;
        break;
      case 14:
        GcOutputSamples(address(0), address(2));
        break;
      case 15:
        RecordStatistics(instance);
        return;
      case 16:
        AuxBStereoExchange(instance, address(0), address(2));
        break;
      case 18:
        Compress(instance, arg[0], arg[1], address(2));
        break;
      case 19:
        AuxSendAndMix(instance, {address(0), address(2), address(4), address(6), address(8), address(10)});
        break;
      default:  // 8, 10, 11, 12: nothing
        break;
    }
    if (executed >= kMaxCommandsPerList || next >= length) return;
    k = next;
  }
}

}  // namespace AxDspHle
