// The IOS network devices: descriptors and their table, the "[network]
// enabled" switch of Config.toml, the routing of ioctl and ioctlv requests to
// each device's handler in real guest memory, and the asynchronous IOS
// requests that send network descriptors here and every other one to the
// NAND side, completing through the IOS callback queue.
#include "runtime/wii/net_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/ios_async_requests.h"
#include "runtime/wii/ios_device.h"
#include "runtime/wii/nand_ios_callbacks.h"
#include "runtime/wii/net_ip_commands.h"
#include "runtime/wii/net_kd_services.h"
#include "tests/config/config_test_support.h"
#include "tests/cpu/memory_test_support.h"
#include "tests/support/stand_in_log.h"

namespace {
using namespace NetworkHle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint32_t kPath = 0x80010000;
constexpr uint32_t kInput = 0x80011000;
constexpr uint32_t kOutput = 0x80012000;
constexpr uint32_t kVectors = 0x80013000;
constexpr uint32_t kCallback = 0x80004000;
// A nonzero filler, so that a handler writing 0 into a buffer is noticed too.
constexpr uint8_t kUntouched = 0xA5;
// The complete line with its newline.
constexpr char kDisabledLine[] = "[net] networking is disabled in Config.toml; online play is unavailable\n";

// Every test runs against its own home folder and with a fresh device table, so the first
// descriptor it opens is 2000. Several tests write that number out and depend on it.
class NetworkDevices : public memtest::GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    config_test::UseHomeIn(environment_, home_.path());
    // This test's own home, not the user-data folder an earlier test of the
    // process settled on.
    RuntimeConfigFile::ForgetDocumentsLocationForTesting();
    // Comes after the old location has been forgotten, otherwise the settings would be read again
    // from the earlier folder.
    RuntimeConfigFile::ReloadForTesting();
    ResetNetworkDevicesForTesting();
    ResetNandCallbackQueueForTesting();
    StandInLog::Take();
  }
  void TearDown() override {
    ResetNetworkDevicesForTesting();
    ResetNandCallbackQueueForTesting();
    StandInLog::Take();
    // The tests after this one do not find networking switched off.
    std::error_code ignored;
    // The path must be resolved while the location still points to this test's home. Tests that
    // wrote no Config.toml have nothing to remove, so the error is ignored.
    std::filesystem::remove(RuntimeConfigFile::ResolveConfigPath(), ignored);
    // Drops the settings held in memory as well; deleting the file alone would leave "enabled =
    // false" in force.
    RuntimeConfigFile::ReloadForTesting();
    RuntimeConfigFile::ForgetDocumentsLocationForTesting();
    GuestMemoryTest::TearDown();
  }
  static void Text(uint32_t address, const std::string& text) {
    // Copies the terminating zero too, since the path is read from guest memory as a C string.
    std::memcpy(Memory::GetPointer(address, text.size() + 1), text.c_str(), text.size() + 1);
  }
  static void Fill(uint32_t address, uint32_t size) {
    std::memset(Memory::GetPointer(address, size), kUntouched, size);
  }
  // Reports false at the first byte that differs from the filler, so it is meaningful only on a
  // range that Fill has covered before.
  static bool Untouched(uint32_t address, uint32_t size) {
    const uint8_t* bytes = Memory::GetPointer(address, size);
    for (uint32_t i = 0; i < size; ++i) {
      if (bytes[i] != kUntouched) return false;
    }
    return true;
  }
  // Writes the array as the guest would, 8 bytes for each vector: address, then length. The second
  // vector starts at kVectors + 8. Inputs have to come before outputs in the list.
  static void Vectors(const std::vector<RuntimeHle::IoVector>& vectors) {
    for (size_t i = 0; i < vectors.size(); ++i) {
      Memory::Write32(kVectors + 8 * static_cast<uint32_t>(i), vectors[i].address);
      Memory::Write32(kVectors + 8 * static_cast<uint32_t>(i) + 4, vectors[i].length);
    }
  }

  config_test::TempFolder home_;
  config_test::ScopedEnvironment environment_;
};

// ---- The table.

TEST_F(NetworkDevices, DescriptorsCountUpFrom2000AndAreNeverReused) {
  EXPECT_EQ(Network_HLE_OpenDevice("/dev/net/kd/time"), 2000);
  EXPECT_EQ(Network_HLE_OpenDevice("/dev/net/kd/request"), 2001);
  EXPECT_EQ(Network_HLE_Close(2000), 0);
  EXPECT_FALSE(Network_HLE_IsFd(2000));
  // Number 2000 is free again but is not handed out, so a guest that still holds the old number
  // cannot reach the new device by mistake.
  EXPECT_EQ(Network_HLE_OpenDevice("/dev/net/kd/time"), 2002) << "the same path, a new number";
  EXPECT_EQ(Network_HLE_Close(2000), kNetworkNotADevice) << "closed once already";
  EXPECT_EQ(GetDeviceKind(2001), DeviceKind::kKdRequest);
  EXPECT_EQ(GetDeviceKind(2002), DeviceKind::kKdTime);
}

// The match is exact, as the rows with a trailing slash and with capital letters show. An unknown
// path gives 0, which leaves it open for the NAND side, while a null path is an error.
TEST_F(NetworkDevices, EachDevicePathOpensItsKindAndNothingElseOpens) {
  const struct {
    const char* path;
    std::optional<DeviceKind> kind;
  } cases[] = {
      {"/dev/net/kd/request", DeviceKind::kKdRequest},
      {"/dev/net/kd/time", DeviceKind::kKdTime},
      {"/dev/net/ncd/manage", DeviceKind::kNcdManage},
      {"/dev/net/ip/top", DeviceKind::kIpTop},
      {"/dev/net/ssl", DeviceKind::kSsl},
      {"/dev/net/ip/top/", std::nullopt},
      {"/dev/net/SSL", std::nullopt},
      {"/dev/net", std::nullopt},
      {"/dev/fs", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const int32_t fd = Network_HLE_OpenDevice(c.path);
    if (!c.kind) {
      EXPECT_EQ(fd, 0) << c.path;
      continue;
    }
    EXPECT_GE(fd, kFirstNetworkDeviceFd) << c.path;
    EXPECT_TRUE(Network_HLE_IsFd(fd)) << c.path;
    EXPECT_EQ(GetDeviceKind(fd), c.kind) << c.path;
  }
  EXPECT_EQ(Network_HLE_OpenDevice(nullptr), kNetworkNotADevice);
}

// 100 lies below the first network number, 2000, so it cannot be a descriptor of this table.
TEST_F(NetworkDevices, ClosingANandDescriptorIsRefusedAndChangesNothing) {
  const int32_t fd = Network_HLE_OpenDevice("/dev/net/ncd/manage");
  EXPECT_EQ(Network_HLE_Close(100), kNetworkNotADevice);
  EXPECT_FALSE(Network_HLE_IsFd(100));
  EXPECT_EQ(GetDeviceKind(fd), DeviceKind::kNcdManage);
}

TEST_F(NetworkDevices, NetworkingSwitchedOffRefusesTheInternetDevicesAndSaysSoOnce) {
  const std::filesystem::path config = RuntimeConfigFile::ResolveConfigPath();
  std::filesystem::create_directories(config.parent_path());
  config_test::WriteFile(config, "[network]\nenabled = false\n");
  // The settings are kept in memory, so the new file has no effect until they are reloaded.
  RuntimeConfigFile::ReloadForTesting();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Network_HLE_OpenDevice("/dev/net/ip/top"), 0);
  const std::string first = testing::internal::GetCapturedStderr();
  // Searched as a part of the text, because other lines may reach stderr in the same stretch.
  EXPECT_THAT(first, HasSubstr(kDisabledLine));
  testing::internal::CaptureStderr();
  EXPECT_EQ(Network_HLE_OpenDevice("/dev/net/ssl"), 0);
  EXPECT_EQ(Network_HLE_OpenDevice("/dev/net/ip/top"), 0);
  // This is the first number, so the three refused opens before it did not use one up.
  EXPECT_EQ(Network_HLE_OpenDevice("/dev/net/kd/request"), kFirstNetworkDeviceFd) << "only two devices go online";
  // The second device was refused for the first time in this stretch, yet stays silent: the notice
  // is given once for both devices together, not once for each.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The section exists but lacks the key, so the default applies, and the default is on.
TEST_F(NetworkDevices, AConfigWithoutTheKeyLeavesNetworkingOn) {
  const std::filesystem::path config = RuntimeConfigFile::ResolveConfigPath();
  std::filesystem::create_directories(config.parent_path());
  config_test::WriteFile(config, "[network]\n");
  RuntimeConfigFile::ReloadForTesting();
  EXPECT_EQ(Network_HLE_OpenDevice("/dev/net/ssl"), kFirstNetworkDeviceFd);
}

// ---- Routing.

TEST_F(NetworkDevices, IoctlGoesToTheHandlerOfTheDescriptorsKind) {
  const int32_t request = Network_HLE_OpenDevice("/dev/net/kd/request");
  const int32_t time = Network_HLE_OpenDevice("/dev/net/kd/time");
  const int32_t ncd = Network_HLE_OpenDevice("/dev/net/ncd/manage");
  const int32_t ssl = Network_HLE_OpenDevice("/dev/net/ssl");
  const int32_t ip = Network_HLE_OpenDevice("/dev/net/ip/top");

  // The KD request device writes its result word and answers 0 itself.
  Fill(kOutput, 16);
  Fill(kInput, 16);
  // Twelve bytes of output take three words: the result 0, then 1 and 2. The call's own return
  // value of 0 says only that the request was handled.
  EXPECT_EQ(Network_HLE_Ioctl(request, 4, 0, 0, kOutput, 12), 0);
  EXPECT_EQ(Memory::Read32(kOutput), 0u);
  EXPECT_EQ(Memory::Read32(kOutput + 4), 1u);
  EXPECT_EQ(Memory::Read32(kOutput + 8), 2u);
  // The KD time device answers with its own result.
  EXPECT_EQ(Network_HLE_Ioctl(time, 22, 0, 0, kOutput, 4), kKdTimeUnsupported);
  // The configuration and SSL devices take ioctlv only.
  for (const int32_t fd : {ncd, ssl}) {
    Fill(kOutput, 16);
    // Such a request is accepted with 0 but does nothing, which the filler in both buffers
    // confirms.
    EXPECT_EQ(Network_HLE_Ioctl(fd, 1, kInput, 16, kOutput, 16), 0);
    EXPECT_TRUE(Untouched(kOutput, 16));
    EXPECT_TRUE(Untouched(kInput, 16));
  }
  // The IP device answers as its own handler does.
  EXPECT_EQ(Network_HLE_Ioctl(ip, 999, 0, 0, 0, 0), HandleIpTopIoctl(999, 0, 0, 0, 0));
  EXPECT_EQ(Network_HLE_Ioctl(100, 2, 0, 0, kOutput, 4), kNetworkNotADevice);
}

TEST_F(NetworkDevices, IoctlvSplitsTheVectorsIntoInputsAndOutputs) {
  const int32_t request = Network_HLE_OpenDevice("/dev/net/kd/request");
  const int32_t time = Network_HLE_OpenDevice("/dev/net/kd/time");
  const int32_t ncd = Network_HLE_OpenDevice("/dev/net/ncd/manage");

  // KD request: the first output vector takes the answer.
  Fill(kOutput, 32);
  // The output vector points into the middle of the filled range. The answer must start at kOutput
  // + 16, so its second word is at + 20 and the 16 bytes before it stay as they were.
  Vectors({{kInput, 8}, {kOutput + 16, 12}});
  EXPECT_EQ(Network_HLE_Ioctlv(request, 4, 1, 1, kVectors), 0);
  EXPECT_EQ(Memory::Read32(kOutput + 20), 1u);
  EXPECT_EQ(Memory::Read32(kOutput + 24), 2u);
  EXPECT_TRUE(Untouched(kOutput, 16));
  // KD time: the real-time-clock reading from input 0, the result word into
  // output 0.
  Memory::Write32(kInput, 0x12345678);
  Fill(kOutput, 8);
  Vectors({{kInput, 4}, {kOutput, 4}});
  EXPECT_EQ(Network_HLE_Ioctlv(time, 23, 1, 1, kVectors), 0);
  // Proves that the first vector was passed on as an input, since the handler had to read the
  // value through it.
  EXPECT_EQ(g_kdTimeRtc, 0x12345678);
  EXPECT_EQ(Memory::Read32(kOutput), 0u);
  // The handler writes one word and must leave the bytes after it alone.
  EXPECT_TRUE(Untouched(kOutput + 4, 4));
  // Network configuration: with two outputs the result word goes to the
  // second, the profile to the first.
  Fill(kOutput, 64);
  Vectors({{kOutput, kNcdProfileSize}, {kOutput + 32, 4}});
  // There are no inputs, so both vectors are outputs. A wrong split would move the result word
  // away from kOutput + 32.
  EXPECT_EQ(Network_HLE_Ioctlv(ncd, 5, 0, 2, kVectors), 0);
  EXPECT_EQ(Memory::Read32(kOutput + 32), 0u);
  EXPECT_EQ(Memory::Read32(kOutput), 1u);
  // No vectors at all: both lists empty, any array address.
  EXPECT_EQ(Network_HLE_Ioctlv(time, 22, 0, 0, 0), kKdTimeUnsupported);
}

// Command 23 with these vectors would store 0x12345678 in g_kdTimeRtc and write to kOutput. Both
// keeping their old contents shows that the refusal came before the handler.
TEST_F(NetworkDevices, AMalformedVectorListIsRefusedBeforeAnyHandlerRuns) {
  const int32_t time = Network_HLE_OpenDevice("/dev/net/kd/time");
  g_kdTimeRtc = 5;
  Memory::Write32(kInput, 0x12345678);
  Fill(kOutput, 16);
  Vectors({{kInput, 4}, {kOutput, 16}});
  // In the first row 20 and 13 add up to 33, so the limit applies to both lists together. In the
  // third row the array needs 16 bytes but has 8 left before 0x81800000: the first vector fits and
  // the second does not.
  const struct {
    const char* name;
    uint32_t inputs, outputs, array;
  } cases[] = {
      {"33 vectors", 20, 13, kVectors},
      {"array at 0", 1, 1, 0},
      {"array running out of guest memory", 1, 1, 0x81800000 - 8},
      {"array outside guest memory", 1, 1, 0x70000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Network_HLE_Ioctlv(time, 23, c.inputs, c.outputs, c.array), kNetworkBadVectors) << c.name;
    EXPECT_TRUE(Untouched(kOutput, 16)) << c.name;
    EXPECT_EQ(g_kdTimeRtc, 5) << c.name;
  }
  EXPECT_EQ(Network_HLE_Ioctlv(100, 20, 1, 1, kVectors), kNetworkNotADevice);
}

TEST_F(NetworkDevices, KdIoctlvAnswersThroughItsFirstOutput) {
  Fill(kOutput, 32);
  // Called without the routing in between. The second output is offered too and must be left
  // alone.
  EXPECT_EQ(HandleKdIoctlv(4, {{kInput, 12}}, {{kOutput, 12}, {kOutput + 16, 12}}), 0);
  EXPECT_EQ(Memory::Read32(kOutput + 4), 1u);
  EXPECT_TRUE(Untouched(kOutput + 16, 12));
  // Without any output there is nowhere to put the answer, which is still a success and not an
  // error.
  EXPECT_EQ(HandleKdIoctlv(4, {}, {}), 0);
}

TEST_F(NetworkDevices, ThisPortIsNeverTheRustwheelProfile) { EXPECT_FALSE(RustWheelProfileActive()); }

// ---- Asynchronous IOS requests.

class AsyncIosRequests : public NetworkDevices {
 protected:
  // Runs the request on a register file set from r3 up; its r3 afterwards.
  template <typename Request>
  uint32_t Run(Request request, std::vector<uint32_t> arguments) {
    // The context is new for each request, so no register carries over. Eight arguments, as
    // IOS_IoctlAsync gets, fill r3 to r10.
    CpuContext ctx{};
    for (size_t i = 0; i < arguments.size(); ++i) ctx.gpr[3 + i] = arguments[i];
    request(&ctx);
    return ctx.gpr[3];
  }
};

// Register r3 holds 0 for each request, meaning no more than that it was accepted. The real
// results, such as the new descriptor 2000, arrive through the callback queue in the order of the
// requests, each with its own user value.
TEST_F(AsyncIosRequests, NetworkDescriptorsGoToTheNetworkAndOthersToTheNand) {
  Text(kPath, "/dev/net/kd/time");
  EXPECT_EQ(Run(IOS_OpenAsync_HLE, {kPath, 0, kCallback, 1}), 0u);
  Text(kPath, "/dev/fs");
  EXPECT_EQ(Run(IOS_OpenAsync_HLE, {kPath, 0, kCallback, 2}), 0u);
  // 2000 is the number that the first open will report in its callback. The device table already
  // knows it, although no callback has run.
  EXPECT_EQ(Run(IOS_IoctlAsync, {2000, 22, 0, 0, kOutput, 4, kCallback, 3}), 0u);
  EXPECT_EQ(Run(IOS_CloseAsync_HLE, {2000, kCallback, 4}), 0u);
  EXPECT_EQ(Run(IOS_CloseAsync_HLE, {static_cast<uint32_t>(kIosFsHandle), kCallback, 5}), 0u);
  EXPECT_EQ(PendingNandCallbacksForTesting(), (std::vector<PendingNandCallback>{
                                                  {kCallback, 2000, 1},
                                                  {kCallback, kIosFsHandle, 2},
                                                  {kCallback, kKdTimeUnsupported, 3},
                                                  {kCallback, 0, 4},
                                                  {kCallback, kIosOk, 5},
                                              }));
  // The close took effect when it was requested, without waiting for its callback to be delivered.
  EXPECT_FALSE(Network_HLE_IsFd(2000));
}

// The network devices have no read, write or seek, so these requests are passed on even for their
// descriptors. The NAND side does not know the number and answers invalid, and the device stays
// open.
TEST_F(AsyncIosRequests, ReadWriteAndSeekOfANetworkDescriptorAreAnsweredByTheNandSide) {
  const int32_t fd = Network_HLE_OpenDevice("/dev/net/kd/request");
  const uint32_t handle = static_cast<uint32_t>(fd);
  Fill(kOutput, 16);
  testing::internal::CaptureStderr();
  Run(IOS_ReadAsync_HLE, {handle, kOutput, 16, kCallback, 1});
  Run(IOS_WriteAsync_HLE, {handle, kOutput, 16, kCallback, 2});
  Run(IOS_SeekAsync_HLE, {handle, 0, 0, kCallback, 3});
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("invalid fd=2000"));
  EXPECT_EQ(PendingNandCallbacksForTesting(), (std::vector<PendingNandCallback>{
                                                  {kCallback, kIosInvalid, 1},
                                                  {kCallback, kIosInvalid, 2},
                                                  {kCallback, kIosInvalid, 3},
                                              }));
  EXPECT_TRUE(Untouched(kOutput, 16));
  EXPECT_TRUE(Network_HLE_IsFd(fd));
}

// The network side does not recognise the path, so the NAND side decides: an unknown name is not
// found, while an address that gives no readable path is invalid.
TEST_F(AsyncIosRequests, OpenPathsThatNoDeviceServesReachTheNandSide) {
  testing::internal::CaptureStderr();
  Text(kPath, "/dev/net/nothing");
  Run(IOS_OpenAsync_HLE, {kPath, 0, kCallback, 1});
  Run(IOS_OpenAsync_HLE, {0, 0, kCallback, 2});
  // A path outside guest memory is refused, not a fault.
  Run(IOS_OpenAsync_HLE, {0x70000000, 0, kCallback, 3});
  // Ends the capture. The text is thrown away, since only the callback results matter here.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(PendingNandCallbacksForTesting(), (std::vector<PendingNandCallback>{
                                                  {kCallback, kIosNotFound, 1},
                                                  {kCallback, kIosInvalid, 2},
                                                  {kCallback, kIosInvalid, 3},
                                              }));
}

TEST_F(AsyncIosRequests, IoctlvOnANetworkDescriptorRunsNowWhenItCannotBeDeferred) {
  const uint32_t time = static_cast<uint32_t>(Network_HLE_OpenDevice("/dev/net/kd/time"));
  // The input vector has address 0 and length 0. That is accepted because the array itself is well
  // formed.
  Vectors({{0, 0}, {kOutput, 4}});
  EXPECT_EQ(Run(IOS_IoctlvAsync_HLE, {time, 22, 1, 1, kVectors, kCallback, 7}), 0u);
  // 20 and 13 make 33 vectors, too many for the list. Even this refusal is reported through the
  // callback, while r3 stays 0 as for an accepted request.
  EXPECT_EQ(Run(IOS_IoctlvAsync_HLE, {time, 22, 20, 13, kVectors, kCallback, 8}), 0u);
  EXPECT_EQ(PendingNandCallbacksForTesting(), (std::vector<PendingNandCallback>{
                                                  {kCallback, kKdTimeUnsupported, 7},
                                                  {kCallback, kNetworkBadVectors, 8},
                                              }));
}

}  // namespace
