// Requests to the IOS network devices as a title may make them: ioctl and
// ioctlv with any vector array, counts and buffers on the KD and
// configuration devices and on other descriptors, synchronous and
// asynchronous starts of deferred work on the IP device (connects, polls,
// name lookups) with any wait frame, and completion passes between them. No
// request may crash; only the documented fault (a vector array that guest
// memory claimed and then refused) may leave Network_HLE_Ioctlv.
//
// The IP device's own socket commands and the SSL device are not driven
// directly: with real handlers behind them random requests could reach the
// network. The guest sockets are unbound datagram sockets, whose connects
// send nothing, and name lookups go to a resolver that answers at once.
//
// Input: up to 12 steps, each an operation byte, a device byte, a command
// byte, two count bytes and four words (vector array or input, input length,
// output, output length), then the arena's bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/net_guest_arena.h"
#include "fuzz/scratch_folder.h"
#include "platform/socket.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/ios_async_requests.h"
#include "runtime/wii/nand_ios_callbacks.h"
#include "runtime/wii/net_deferred_work.h"
#include "runtime/wii/net_deferred_work_testing.h"
#include "runtime/wii/net_devices.h"
#include "runtime/wii/net_name_resolution.h"
#include "runtime/wii/wii_socket.h"
#include "tests/support/stand_in_log.h"

namespace {

constexpr size_t kSteps = 12;
constexpr size_t kStepBytes = 5 + 4 * 4;

int AnswerAtOnce(const std::string&, const std::string&, const platform::AddressLookupHints&,
                 std::vector<platform::AddressLookupEntry>& entries) {
  platform::AddressLookupEntry entry;
  entry.family = 2;
  entry.hasAddress = true;
  entry.addressLength = 16;
  entry.ipv4 = {0x0A000001, 80};
  entries.assign(1, entry);
  return 0;
}

struct Devices {
  int32_t kdRequest, kdTime, ncd, ip, ssl;
};

const Devices& Open() {
  static const Devices devices = [] {
    net_fuzz::Init();
    const std::filesystem::path& scratch = fuzz_scratch::ScratchFolder("ferrowick-fuzz-netroute-", true);
    setenv("HOME", (scratch / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    std::filesystem::create_directories(scratch / "home");
    NetworkHle::ExchangeDnsResolver(&AnswerAtOnce);
    return Devices{Network_HLE_OpenDevice("/dev/net/kd/request"), Network_HLE_OpenDevice("/dev/net/kd/time"),
                   Network_HLE_OpenDevice("/dev/net/ncd/manage"), Network_HLE_OpenDevice("/dev/net/ip/top"),
                   Network_HLE_OpenDevice("/dev/net/ssl")};
  }();
  return devices;
}

// Slots 0 to 3 hold datagram sockets, the guest's blocking flag from the
// input; the rest stay free.
void FillSockets(uint8_t nonBlockingMask) {
  for (uint32_t slot = 0; slot < 4; ++slot) {
    if (!NetworkHle::g_sockets[slot].InUse()) {
      NetworkHle::AddWiiSocket(platform::sockets::Open(2, 2, 0), 2, 2, 0);
    }
    NetworkHle::g_sockets[slot].nonBlocking = (nonBlockingMask >> slot) & 1;
  }
}

// A descriptor the plain requests may reach: the KD and configuration
// devices, a NAND-range number, or any word but the IP and SSL devices'.
int32_t PlainDescriptor(const Devices& devices, uint8_t choice, uint32_t word) {
  switch (choice % 5) {
    case 0: return devices.kdRequest;
    case 1: return devices.kdTime;
    case 2: return devices.ncd;
    case 3: return 100;
    default: {
      const auto descriptor = static_cast<int32_t>(word);
      return descriptor == devices.ip || descriptor == devices.ssl ? 100 : descriptor;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Devices& devices = Open();
  FuzzReader in(data, size);
  FillSockets(in.Byte());
  net_fuzz::Seed(data, size, 1 + kSteps * kStepBytes);
  CpuContext ctx{};
  for (size_t step = 0; step < kSteps && !in.Done(); ++step) {
    const uint8_t operation = in.Byte();
    const uint8_t device = in.Byte();
    const uint32_t command = in.Byte() % 32;
    const uint32_t inputCount = in.Byte() % 40;
    const uint32_t outputCount = in.Byte() % 40;
    const uint32_t first = net_fuzz::Place(in.Word());
    const uint32_t firstLength = net_fuzz::Length(in.Word());
    const uint32_t second = net_fuzz::Place(in.Word());
    const uint32_t secondLength = net_fuzz::Length(in.Word());
    const int32_t plain = PlainDescriptor(devices, device, first);
    // Deferred starts: the IP device mostly, any descriptor now and then.
    const int32_t starting = device % 8 == 7 ? plain : devices.ip;
    switch (operation % 9) {
      case 0:
        try {
          Network_HLE_Ioctlv(plain, command, inputCount, outputCount, first);
        } catch (const Memory::AccessViolation&) {
        }
        break;
      case 1: Network_HLE_Ioctl(plain, command, first, firstLength, second, secondLength); break;
      case 2: Network_HLE_StartIoctlSync(starting, command, first, firstLength, second, secondLength, second); break;
      case 3: Network_HLE_StartIoctlAsync(starting, command, first, firstLength, second, secondLength, 0x80004000, 1);
        break;
      case 4: Network_HLE_StartIoctlvSync(starting, 24, inputCount, outputCount, first, second); break;
      case 5: Network_HLE_StartIoctlvAsync(starting, 24, inputCount, outputCount, first, 0x80004000, 2); break;
      case 6: {
        // Other descriptors would reach the NAND devices, fuzzed elsewhere.
        ctx.gpr[3] = static_cast<uint32_t>(Network_HLE_IsFd(plain) ? plain : 100);
        ctx.gpr[4] = command;
        ctx.gpr[5] = inputCount;
        ctx.gpr[6] = outputCount;
        ctx.gpr[7] = first;
        ctx.gpr[8] = 0x80004000;
        ctx.gpr[9] = 3;
        IOS_IoctlvAsync_HLE(&ctx);
        break;
      }
      case 7: {
        int32_t result = 0;
        Network_HLE_TakeSyncResult(uint64_t{first} << 8 | (command & 0xFF), &result);
        break;
      }
      default: Network_HLE_ProcessCompletions(&ctx); break;
    }
  }
  Network_HLE_ProcessCompletions(&ctx);
  NetworkHleTesting::ResetDeferredNetworkStoreForTesting();
  ResetNandCallbackQueueForTesting();
  StandInLog::Take();
  return 0;
}
