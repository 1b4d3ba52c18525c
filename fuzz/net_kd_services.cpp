// The KD time, KD request and network configuration devices with any
// command and any buffers: in guest memory, running out of it, unmapped,
// short or missing. No call throws, and each writes only inside the output
// buffers it was given.
//
// Input: a device byte, a command byte, input placement and length, three
// output placements and lengths, the output count, then the arena's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/net_guest_arena.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/net_kd_services.h"
#include "runtime/wii/net_kd_services_testing.h"

namespace {
int64_t FixedUtc() { return 1'700'000'000; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net_fuzz::Init();
  NetworkHleTesting::SetKdUtcSecondsSource(&FixedUtc);
  FuzzReader in(data, size);
  const uint8_t device = in.Byte();
  const uint32_t command = in.Byte() % 32;
  const uint32_t input = net_fuzz::Place(in.Word());
  const uint32_t inputLength = net_fuzz::Length(in.Word());
  std::vector<RuntimeHle::IoVector> outputs;
  for (int i = 0; i < 3; ++i) {
    const uint32_t address = net_fuzz::Place(in.Word());
    outputs.push_back({address, net_fuzz::Length(in.Word())});
  }
  outputs.resize(in.Byte() % 4);
  net_fuzz::Seed(data, size, 2 + 2 * 4 + 3 * 2 * 4 + 1);
  const RuntimeHle::IoVector out = outputs.empty() ? RuntimeHle::IoVector{} : outputs[0];

  std::vector<std::pair<uint32_t, uint64_t>> allowed;
  for (const RuntimeHle::IoVector& vector : outputs) allowed.emplace_back(vector.address, vector.length);
  const net_fuzz::Watch watch;
  switch (device % 3) {
    case 0:
      NetworkHle::HandleKdTimeIoctl(command, input, inputLength, out.address, out.length);
      break;
    case 1:
      if (NetworkHle::HandleKdIoctl(command, out.address, out.length) != 0) std::abort();
      break;
    default:
      if (NetworkHle::HandleNcdIoctlv(command, outputs) != 0) std::abort();
      break;
  }
  watch.OnlyChangedInside(allowed);
  return 0;
}
