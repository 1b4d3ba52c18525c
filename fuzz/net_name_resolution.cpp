// Name-lookup requests of the IP device as a guest may lay them out: ioctl
// 17 and 21 with any buffers and names, ioctlv 24 with any vector array,
// names, services and hints. Preparing never throws and writes nothing;
// then the prepared work's records are written for a made-up answer (any
// number of addresses, some of another family): only inside the request's
// output buffer, never an exception.
//
// Input: a mode byte (bit 0: ioctlv 24, bit 1: command 21 else 17), placement
// and length words for the input and output (or the vector array and the
// two counts), the made-up answer's address count and family byte, then the
// arena's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz_reader.h"
#include "fuzz/net_guest_arena.h"
#include "fuzz/scratch_folder.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/net_devices.h"
#include "runtime/wii/net_name_resolution.h"

namespace {
// The IP device's descriptor. Opening it reads Config.toml: a fresh one in a
// scratch home.
int32_t IpDevice() {
  static const int32_t fd = [] {
    const std::filesystem::path& scratch = fuzz_scratch::ScratchFolder("ferrowick-fuzz-dns-", true);
    setenv("HOME", (scratch / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    std::filesystem::create_directories(scratch / "home");
    return Network_HLE_OpenDevice("/dev/net/ip/top");
  }();
  return fd;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net_fuzz::Init();
  const int32_t ipFd = IpDevice();
  FuzzReader in(data, size);
  const uint8_t mode = in.Byte();
  const uint32_t first = net_fuzz::Place(in.Word());
  const uint32_t firstLength = net_fuzz::Length(in.Word());
  const uint32_t second = net_fuzz::Place(in.Word());
  const uint32_t secondLength = net_fuzz::Length(in.Word());
  const uint8_t addressCount = in.Byte();
  const uint8_t family = in.Byte();
  net_fuzz::Seed(data, size, 1 + 4 * 4 + 2);

  NetworkHle::DnsPreparation preparation;
  {
    const net_fuzz::Watch watch;
    if ((mode & 1) != 0) {
      // Counts from the length words: mostly a handful, sometimes anything.
      preparation = NetworkHle::PrepareDeferredGetAddrInfo(ipFd, 24, firstLength % 40, secondLength % 40, first);
    } else {
      const uint32_t command = (mode & 2) != 0 ? 21 : 17;
      preparation = NetworkHle::PrepareDeferredScalarDns(ipFd, command, first, firstLength, second, secondLength);
    }
    watch.OnlyChangedInside({});
  }
  if (preparation.state > 2 || preparation.work.has_value() != (preparation.state == 1)) std::abort();
  if (!preparation.work) return 0;

  NetworkHle::DeferredDnsCompletion completion;
  completion.work = *preparation.work;
  for (uint32_t i = 0; i < addressCount; ++i) {
    NetworkHle::DeferredDnsAddress address;
    address.family = (family & 1) != 0 && i == family % 7u ? 23 : 2;
    address.ip = 0x0A000000u + i;
    address.data[5] = static_cast<uint8_t>(i);
    completion.addresses.push_back(address);
  }
  const NetworkHle::DeferredDnsWork& work = completion.work;
  const net_fuzz::Watch watch;
  const int32_t answer = NetworkHle::WriteDeferredDnsResults(completion);
  watch.OnlyChangedInside({{work.output, work.outputLength}});
  if (work.kind == NetworkHle::kDnsSingleAddress && answer != (addressCount > 0 ? 1 : 0)) std::abort();
  if (work.kind == NetworkHle::kDnsHostRecord && answer != 0) std::abort();
  return 0;
}
