// The IP device's socket commands with any command number and any buffers
// (in guest memory, running out of it, unmapped, short or missing), on a
// socket table with a few real host sockets. No call throws, and each writes
// only inside the output buffers it was given.
//
// Only loopback traffic: every address a bind, connect or send would use is
// rewritten to 127.0.0.1 before the call, and IP-level options (multicast
// membership) are kept out.
//
// Input: a mode byte (bit 0: ioctlv), a command byte, a socket byte (bits
// 0-1: how many sockets to open first; bits 2-4: stream (1) or datagram
// (0) for each), a count byte (bits 0-1: input vectors, bits 2-3: output
// vectors), six (placement, length) word pairs (three inputs, three
// outputs; an ioctl uses the first of each), then the arena's bytes.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/net_guest_arena.h"
#include "platform/socket.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/net_ip_commands.h"
#include "runtime/wii/net_ip_commands_testing.h"
#include "runtime/wii/wii_socket.h"
#include "tests/support/stand_in_log.h"

namespace {

constexpr size_t kHeader = 4 + 6 * 8;
constexpr uint32_t kLoopback = 0x7F000001;

bool NeverReadable(NetworkHle::NativeSocket, int) { return false; }

void PutWordIfMapped(uint32_t address, uint32_t value) {
  if (address != 0 && Memory::Contains(address, 4)) Memory::Write32(address, value);
}

// Keeps every address the call may use on loopback.
void StayOnLoopback(bool vector, uint32_t command, const std::vector<RuntimeHle::IoVector>& inputs,
                    uint32_t input) {
  if (!vector && (command == 2 || command == 4)) PutWordIfMapped(input + 12, kLoopback);
  if (!vector && command == 9 && input != 0 && Memory::Contains(input + 4, 4) && Memory::Read32(input + 4) == 0) {
    Memory::Write32(input + 4, platform::sockets::kLevelSocket);
  }
  if (vector && command == 13 && inputs.size() >= 2) PutWordIfMapped(inputs[1].address + 16, kLoopback);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net_fuzz::Init();
  NetworkHleTesting::SetReceiveReadableWait(&NeverReadable);
  FuzzReader in(data, size);
  const bool vector = (in.Byte() & 1) != 0;
  const uint32_t command = in.Byte() % 40;
  const uint8_t socketByte = in.Byte();
  const uint8_t counts = in.Byte();
  std::vector<RuntimeHle::IoVector> pairs;
  for (int i = 0; i < 6; ++i) {
    const uint32_t address = net_fuzz::Place(in.Word());
    pairs.push_back({address, net_fuzz::Length(in.Word())});
  }
  net_fuzz::Seed(data, size, kHeader);

  for (int i = 0; i < (socketByte & 3); ++i) {
    const int type = ((socketByte >> (2 + i)) & 1) != 0 ? platform::sockets::kTypeStream
                                                         : platform::sockets::kTypeDatagram;
    NetworkHle::AddWiiSocket(platform::sockets::Open(platform::sockets::kFamilyIpv4, type, 0),
                             platform::sockets::kFamilyIpv4, type, 0);
  }
  const std::vector<RuntimeHle::IoVector> inputs(pairs.begin(), pairs.begin() + (counts & 3) % 4);
  const std::vector<RuntimeHle::IoVector> outputs(pairs.begin() + 3, pairs.begin() + 3 + ((counts >> 2) & 3) % 4);
  StayOnLoopback(vector, command, inputs, pairs[0].address);

  std::vector<std::pair<uint32_t, uint64_t>> allowed;
  if (vector) {
    for (const RuntimeHle::IoVector& output : outputs) allowed.emplace_back(output.address, output.length);
  } else {
    allowed.emplace_back(pairs[3].address, pairs[3].length);
  }
  const net_fuzz::Watch watch;
  if (vector) {
    NetworkHle::HandleIpTopIoctlv(command, inputs, outputs);
  } else {
    NetworkHle::HandleIpTopIoctl(command, pairs[0].address, pairs[0].length, pairs[3].address, pairs[3].length);
  }
  watch.OnlyChangedInside(allowed);

  NetworkHle::CleanupAllWiiSockets();
  NetworkHle::g_lastSocketError = 0;
  StandInLog::Take();
  return 0;
}
