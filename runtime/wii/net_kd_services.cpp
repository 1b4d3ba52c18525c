/*
 * Answers the KD time, KD request and NCD commands out of a few globals and fixed values. The two
 * KD handlers fill the payload from byte 4 onwards first and write the result word at byte 0 last,
 * so clearing a buffer cannot wipe the result. The time commands share an offset and a clock
 * reading, so a set changes what later gets return. Suspend and resume share the handshake
 * globals, and their outcome depends on the order in which the guest sends them.
 */
#include "runtime/wii/net_kd_services.h"

#include <chrono>

#include "runtime/cpu/memory.h"
#include "runtime/wii/net_guest_memory.h"
#include "runtime/wii/net_kd_services_testing.h"
#include "runtime/wii/wii_socket.h"

namespace NetworkHle {

int64_t g_kdTimeUtcDiff = 0;
int64_t g_kdTimeRtc = 0;
// Set by a suspend in phase 0; a resume moves the handshake on only after that.
bool g_kdBootProbeSeen = false;
// 0 until a resume follows a refused suspend, 1 while one more refusal is due, 2 once suspends
// succeed.
int g_kdTrySuspendPhase = 0;

namespace {

// A test's UTC clock in place of the host's; null for the host's.
NetworkHleTesting::UtcSecondsSource g_utcSource = nullptr;

int64_t HostUtcSeconds() {
  if (g_utcSource != nullptr) return g_utcSource();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A buffer the handlers may use: `minimum` bytes or more, all in guest memory.
bool Holds(uint32_t address, uint32_t length, uint32_t minimum) {
  // Tests the whole length, not just the minimum, because some handlers clear the entire buffer.
  return length >= minimum && GuestBufferUsable(address, length);
}

void WriteResult(uint32_t address, uint32_t length, int32_t value) {
  if (Holds(address, length, 4)) WriteReturn(address, length, value);
}

void WriteVectorResult(const std::vector<RuntimeHle::IoVector>& vectors, size_t index, int32_t value) {
  if (index < vectors.size()) WriteResult(vectors[index].address, vectors[index].length, value);
}

// Wraps instead of overflowing: the guest may set any time.
int64_t Add(int64_t a, int64_t b) {
  // Unsigned addition is defined on overflow: INT64_MAX plus 1 gives INT64_MIN.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// The sequence suspend, resume, suspend, suspend gives -42, 0, -42, 0. Repeated suspends without a
// resume stay in phase 0 and are refused each time.
int32_t SuspendHandshake() {
  switch (g_kdTrySuspendPhase) {
    case 0:
      g_kdBootProbeSeen = true;
      return kKdSuspendRefused;
    case 1:
      g_kdTrySuspendPhase = 2;
      return kKdSuspendRefused;
    default: return 0;
  }
}

}  // namespace

int32_t HandleKdTimeIoctl(uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output,
                          uint32_t outputLength) {
  int32_t result = 0;
  switch (command) {
    case 20:
      if (Holds(output, outputLength, 12)) {
        // The 64-bit time sits at bytes 4 to 11, behind the result word, hence the minimum of 12.
        Memory::Write64(output + 4, static_cast<uint64_t>(Add(HostUtcSeconds(), g_kdTimeUtcDiff)));
      }
      break;
    case 21:
      if (Holds(input, inputLength, 8)) {
        // If the guest sets 1000 while the host reads 900, the offset is 100; at host time 950,
        // command 20 returns 1050.
        g_kdTimeUtcDiff = Add(static_cast<int64_t>(Memory::Read64(input)), -HostUtcSeconds());
      }
      break;
    // The refusal travels in the return value alone; the output's result word is still 0.
    case 22: result = kKdTimeUnsupported; break;
    case 23:
      if (Holds(input, inputLength, 4)) g_kdTimeRtc = Memory::Read32(input);
      break;
    case 24:
      if (Holds(output, outputLength, 12)) {
        const int64_t now = Add(HostUtcSeconds(), g_kdTimeUtcDiff);
        // With guest time 1050 and a stored reading of 50, the guest gets 1000.
        Memory::Write64(output + 4, static_cast<uint64_t>(Add(now, -g_kdTimeRtc)));
      }
      break;
    default: break;
  }
  WriteResult(output, outputLength, 0);
  return result;
}

int32_t HandleKdIoctl(uint32_t command, uint32_t output, uint32_t outputLength) {
  int32_t result = 0;
  switch (command) {
    case 2: result = SuspendHandshake(); break;
    case 3:
      // A resume before the first suspend, or after phase 0, changes nothing.
      if (g_kdBootProbeSeen && g_kdTrySuspendPhase == 0) g_kdTrySuspendPhase = 1;
      break;
    case 4:
      if (Holds(output, outputLength, 12)) {
        Memory::Write32(output + 4, 1);
        Memory::Write32(output + 8, 2);
      }
      break;
    case 6:
      if (Holds(output, outputLength, 1)) ZeroMemoryRange(output, outputLength);
      if (Holds(output, outputLength, 8)) Memory::Write32(output + 4, 0);
      (void)EnsureSocketRuntime();
      break;
    case 7: CleanupAllWiiSockets(); break;
    case 15:
      if (Holds(output, outputLength, 16)) {
        ZeroMemoryRange(output, outputLength);
        Memory::Write64(output + 4, RuntimeGeneratedUserId());
        Memory::Write32(output + 12, 1);
      }
      break;
    default: break;
  }
  // A refused suspend reaches the guest through this word, since the function itself returns 0.
  WriteResult(output, outputLength, result);
  return 0;
}

int32_t HandleNcdIoctlv(uint32_t command, const std::vector<RuntimeHle::IoVector>& outputs) {
  // Used by commands 3, 5 and unknown ones; commands 1, 2 and 8 put their result in output 0 even
  // when there are two.
  const size_t resultIndex = outputs.size() >= 2 ? 1 : 0;
  const RuntimeHle::IoVector none;
  const RuntimeHle::IoVector& out0 = outputs.size() > 0 ? outputs[0] : none;
  const RuntimeHle::IoVector& out1 = outputs.size() > 1 ? outputs[1] : none;
  switch (command) {
    case 1:
      WriteVectorResult(outputs, 0, 0);
      if (Holds(out0.address, out0.length, 8)) Memory::Write32(out0.address + 4, 1);
      break;
    case 2: WriteVectorResult(outputs, 0, 0); break;
    case 3:
    case 5:
      if (!outputs.empty()) WriteNcdConfig(out0.address, out0.length);
      WriteVectorResult(outputs, resultIndex, 0);
      if (outputs.size() >= 2 && Holds(out1.address, out1.length, 8)) Memory::Write32(out1.address + 4, 0);
      break;
    case 7:
      if (Holds(out0.address, out0.length, 8)) {
        Memory::Write32(out0.address, 0);
        Memory::Write32(out0.address + 4, 3);
      }
      break;
    case 8:
      if (outputs.size() >= 2 && Holds(out1.address, out1.length, 6)) {
        const RuntimeConsoleIdentity::MacAddress mac = RuntimeMacAddress();
        CopyToGuest(out1.address, mac.data(), static_cast<uint32_t>(mac.size()));
      }
      WriteVectorResult(outputs, 0, 0);
      break;
    default: WriteVectorResult(outputs, resultIndex, 0); break;
  }
  return 0;
}

// Writes as many fields as fit: a 12-byte buffer gets the first word and the three bytes at 4 to
// 6, and the rest stays zero.
void WriteNcdConfig(uint32_t address, uint32_t length) {
  if (!Holds(address, length, 1)) return;
  ZeroMemoryRange(address, length);
  if (length >= 4) Memory::Write32(address, 1);
  if (length >= 8) {
    Memory::Write8(address + 4, 2);
    Memory::Write8(address + 5, 0x1E);
    Memory::Write8(address + 6, 7);
  }
  if (length >= kNcdProfileSize) {
    Memory::Write8(address + 8, 0xA7);
    Memory::Write8(address + 9, 3);
    // Offset 10 plus 14 characters ends exactly at the 24 bytes checked above.
    CopyToGuest(address + 10, kNcdProfileName, 14);
  }
}

RuntimeConsoleIdentity::MacAddress RuntimeMacAddress() { return RuntimeConsoleIdentity::Current().mac; }

uint64_t RuntimeGeneratedUserId() { return kGeneratedUserId; }

}  // namespace NetworkHle

namespace NetworkHleTesting {
using namespace NetworkHle;

void SetKdUtcSecondsSource(UtcSecondsSource source) { NetworkHle::g_utcSource = source; }

// Leaves g_utcSource alone, so a test's clock survives the reset.
void ResetKdState() {
  g_kdTimeUtcDiff = 0;
  g_kdTimeRtc = 0;
  g_kdBootProbeSeen = false;
  g_kdTrySuspendPhase = 0;
}

}  // namespace NetworkHleTesting
