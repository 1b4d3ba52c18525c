// The console's socket records as the socket layer reads and writes them:
// a guest socket address anywhere (in guest memory, running out of it,
// unmapped) and poll requests of any shape. A record that is not wholly
// guest memory is refused before any byte of it is read or written; poll
// records are copied only after their request passed its checks, and only
// their returned-events words are written.
//
// Input: three placement words, three length words, the returned events of
// the polled records, then the arena's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/net_guest_arena.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/wii_socket_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net_fuzz::Init();
  FuzzReader in(data, size);
  const uint32_t address = net_fuzz::Place(in.Word());
  const uint32_t input = net_fuzz::Place(in.Word());
  const uint32_t output = net_fuzz::Place(in.Word());
  const uint32_t hostLength = in.Word();
  const uint32_t inputLength = net_fuzz::Length(in.Word());
  const uint32_t outputLength = net_fuzz::Length(in.Word());
  const uint16_t returned = static_cast<uint16_t>(in.Word());
  net_fuzz::Seed(data, size, 7 * 4);

  const bool whole = Memory::Contains(address, NetworkHle::kWiiSockAddrSize);
  {
    const net_fuzz::Watch watch;
    try {
      NetworkHle::ReadWiiSockAddr(address);
      if (!whole) std::abort();
    } catch (const Memory::AccessViolation&) {
      if (whole) std::abort();
    }
    try {
      NetworkHle::WriteWiiSockAddr(address, {0x01020304, 0x0506}, hostLength);
      if (address != 0 && !whole) std::abort();
    } catch (const Memory::AccessViolation&) {
      if (whole) std::abort();
    }
    watch.OnlyChangedInside({{address, whole && address != 0 ? 8 : 0}});
  }

  uint32_t count = 0;
  if (!NetworkHle::ValidatePollRequest(input, inputLength, output, outputLength, count)) return 0;
  if (count != outputLength / 12 || count == 0 || count > 24) std::abort();
  const net_fuzz::Watch watch;
  std::vector<NetworkPollContract::CopiedDescriptor> copied = NetworkHle::CopyPollDescriptors(output, count);
  if (copied.size() != count) std::abort();
  std::vector<std::pair<uint32_t, uint64_t>> words;
  for (uint32_t i = 0; i < count; ++i) {
    if ((copied[i].requestedEvents & ~0x0310u) != 0) std::abort();
    copied[i].returnedEvents = returned;
    words.emplace_back(output + 12 * i + 8, 4);
  }
  NetworkHle::WritePollResults(output, copied);
  watch.OnlyChangedInside(words);
  for (uint32_t i = 0; i < count; ++i) {
    if (Memory::Read32(output + 12 * i + 8) != NetworkHle::MapNativePollEventsToWii(returned)) std::abort();
  }
  return 0;
}
