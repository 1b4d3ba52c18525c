// One AI block on its way out: read from guest memory, metered, dumped and
// queued on the output stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/audio/audio_backend.h"
#include "runtime/audio/audio_interface.h"
#include "runtime/audio/audio_interface_testing.h"
#include "runtime/cpu/memory.h"

namespace {

// 15 s of 32 kHz 16-bit stereo.
constexpr uint64_t kMeterReportBytes = 1920000;
constexpr int kMaxMeterReports = 4;

uint64_t s_bytes = 0;
int s_peak = 0;
int s_reports = 0;

// The peak magnitude of the block's big-endian samples, with one report line
// per ~15 s of output, four per process.
void MeterAudioBlock(const uint8_t* data, uint32_t length) {
  if (s_reports >= kMaxMeterReports) return;
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    const auto sample = static_cast<int16_t>((uint16_t{data[i]} << 8) | data[i + 1]);
    const int magnitude = sample < 0 ? -int{sample} : int{sample};
    if (magnitude > s_peak) s_peak = magnitude;
  }
  s_bytes += length;
  if (s_bytes >= kMeterReportBytes) {
    std::fprintf(stderr, "[audio] [meter] output peak %d of 32767 over the last ~15 s\n", s_peak);
    std::fflush(stderr);
    s_bytes = 0;
    s_peak = 0;
    ++s_reports;
  }
}

// The file named by AUDIO_RAW_DUMP, opened on the first block.
struct AudioRawDump {
  bool looked = false;
  std::FILE* file = nullptr;

  std::FILE* Get() {
    if (!looked) {
      looked = true;
      const char* path = std::getenv("AUDIO_RAW_DUMP");
      if (path != nullptr) file = std::fopen(path, "wb");
    }
    return file;
  }
  void Append(const void* bytes, size_t size) {
    if (std::FILE* out = Get()) {
      std::fwrite(bytes, 1, size, out);
      std::fflush(out);
    }
  }
};
AudioRawDump dump;

uint8_t* BlockPointer(uint32_t address, uint32_t length) {
  if (!Memory::Contains(address, length)) return nullptr;
  try {
    return Memory::GetPointer(address, length);
  } catch (const Memory::AccessViolation&) {
    return nullptr;
  }
}

// A block no single mapping covers: sample by sample. A sample that guest
// memory refuses makes the block unreadable.
bool PushSampleBySample(uint32_t address, uint32_t length) {
  std::vector<int16_t> samples(length / 2);
  try {
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(Memory::Read16(static_cast<uint32_t>(address + 2 * i)));
    }
  } catch (const Memory::AccessViolation&) {
    return false;
  }
  if (std::getenv("AUDIO_RAW_DUMP") != nullptr) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
      bytes[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
      bytes[2 * i + 1] = static_cast<uint8_t>(samples[i]);
    }
    dump.Append(bytes.data(), bytes.size());
  }
  // Frames come as (right, left); the stream takes (left, right).
  if (samples.size() > 1) {
    for (size_t i = 0; i + 1 < samples.size(); i += 2) std::swap(samples[i], samples[i + 1]);
  }
  if (samples.empty()) return false;
  return AudioBackend::Instance().PushSamplesLE16(samples.data(), samples.size());
}

}  // namespace

bool PushAudioBlock(uint32_t address, uint32_t length) {
  if (address == 0 || length == 0) return false;
  uint8_t* data = BlockPointer(address, length);
  if (data == nullptr) return PushSampleBySample(address, length);
  MeterAudioBlock(data, length);
  dump.Append(data, length);
  return AudioBackend::Instance().PushWiiAiSamplesBE16(data, length);
}

void ResetAudioMeterForTesting() {
  s_bytes = 0;
  s_peak = 0;
  s_reports = 0;
}

int AudioMeterReportsForTesting() { return s_reports; }

void ResetAudioRawDumpForTesting() {
  if (dump.file != nullptr) std::fclose(dump.file);
  dump = AudioRawDump{};
}
