// The KD request, KD time and network configuration devices in real guest
// memory: the time offset on an injected UTC clock, the suspend handshake,
// the fixed records, the MAC address of the NAND's identity, and buffers that
// are missing, short or not guest memory.
#include "runtime/wii/net_kd_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/console_settings.h"
#include "runtime/wii/nand_root.h"
#include "runtime/wii/net_kd_services_testing.h"
#include "runtime/wii/wii_socket.h"
#include "tests/config/config_test_support.h"
#include "tests/support/death_test_folder.h"
#include "tests/cpu/memory_test_support.h"

namespace {
namespace fs = std::filesystem;
using namespace NetworkHle;

// Calls the KD time, KD request and network configuration handlers directly with guest addresses
// and checks both their return values and the bytes they leave in guest memory. Buffers are
// painted with a marker byte first, so a test proves how far a handler writes as well as what it
// writes. The time offsets, the suspend handshake and the socket table outlive a single call, so
// SetUp puts the KD state back to its start and TearDown empties the socket table. Time comes from
// a hand-moved clock, which makes the expected times exact.
constexpr uint32_t kIn = 0x80010000;
constexpr uint32_t kOut = 0x80020000;
constexpr uint32_t kOut2 = 0x80030000;
// Not zero, because the handlers write many zeros: a zeroed byte must look different from one that
// was left alone.
constexpr uint8_t kUntouched = 0xA5;
// MEM1's last 8 bytes; whatever follows is another region or nothing.
constexpr uint32_t kMem1Tail = 0x80000000 + 0x1800000 - 8;

// The clock hook takes a plain function, which can carry no state, so the time it reports lives in
// a global that tests move by hand.
int64_t g_utcNow = 1'700'000'000;
int64_t ManualUtc() { return g_utcNow; }

class KdServices : public memtest::GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    NetworkHleTesting::SetKdUtcSecondsSource(&ManualUtc);
    NetworkHleTesting::ResetKdState();
    g_utcNow = 1'700'000'000;
    // Each painted area is 16 guard bytes before the buffer plus 80 from its start. OnlyInside
    // counts on exactly these sizes.
    for (const uint32_t at : {kIn, kOut, kOut2}) Fill(at - 16, 96);
    Fill(kMem1Tail, 8);
  }
  void TearDown() override {
    NetworkHleTesting::SetKdUtcSecondsSource(nullptr);
    CleanupAllWiiSockets();
    GuestMemoryTest::TearDown();
  }
  static void Fill(uint32_t address, uint32_t size) {
    std::memset(Memory::GetPointer(address, size), kUntouched, size);
  }
  // Copies the range out so that whole records compare in one expectation. A size of 0 gives an
  // empty vector, which table rows without expected bytes rely on.
  static std::vector<uint8_t> Bytes(uint32_t address, uint32_t size) {
    const uint8_t* p = Memory::GetPointer(address, size);
    return {p, p + size};
  }
  static bool Untouched(uint32_t address, uint32_t size) {
    for (const uint8_t byte : Bytes(address, size)) {
      if (byte != kUntouched) return false;
    }
    return true;
  }
  // Nothing before the buffer and nothing after its `size` bytes changed.
  static bool OnlyInside(uint32_t address, uint32_t size) {
    // Together the two ranges cover the 96 painted bytes less the buffer itself. The size must not
    // exceed 80, since 80 - size is unsigned and would wrap.
    return Untouched(address - 16, 16) && Untouched(address + size, 80 - size);
  }
};

// ---- KD time.

TEST_F(KdServices, TheGuestClockRunsOnTheHostClockFromTheTimeItSet) {
  Memory::Write64(kIn, static_cast<uint64_t>(g_utcNow + 100));
  EXPECT_EQ(HandleKdTimeIoctl(21, kIn, 8, kOut, 4), 0);
  EXPECT_EQ(Memory::Read32(kOut), 0u);
  // Setting the time stores only its distance from the host clock: 1'700'000'100 - 1'700'000'000 =
  // 100.
  EXPECT_EQ(g_kdTimeUtcDiff, 100);

  g_utcNow += 5;
  EXPECT_EQ(HandleKdTimeIoctl(20, 0, 0, kOut, 12), 0);
  EXPECT_EQ(Memory::Read32(kOut), 0u);
  // The time follows the 4-byte result word, hence the 12-byte output. Five seconds later it reads
  // 1'700'000'005 + 100 = 1'700'000'105.
  EXPECT_EQ(Memory::Read64(kOut + 4), static_cast<uint64_t>(g_utcNow + 100));
  EXPECT_TRUE(OnlyInside(kOut, 12));

  Memory::Write32(kIn, 40);
  EXPECT_EQ(HandleKdTimeIoctl(23, kIn, 4, kOut, 4), 0);
  EXPECT_EQ(g_kdTimeRtc, 40);
  EXPECT_EQ(HandleKdTimeIoctl(24, 0, 0, kOut, 12), 0);
  // The difference is the guest's time less the RTC reading: 1'700'000'105 - 40 = 1'700'000'065.
  EXPECT_EQ(Memory::Read64(kOut + 4), static_cast<uint64_t>(g_utcNow + 100 - 40));

  // The RTC reading is a u32: zero-extended, never negative.
  Memory::Write32(kIn, 0xFFFFFFFF);
  // There is no output here, yet the input still takes effect: a missing result buffer does not
  // cancel the command.
  EXPECT_EQ(HandleKdTimeIoctl(23, kIn, 4, 0, 0), 0);
  EXPECT_EQ(g_kdTimeRtc, 0xFFFFFFFFll);
}

TEST_F(KdServices, KdTimeCommandsWithoutTheirBuffersWriteOnlyTheResultWord) {
  const struct {
    const char* name;
    uint32_t command, input, inputLength, output, outputLength;
    int32_t result;
  } cases[] = {
      {"get time into 8 bytes", 20, 0, 0, kOut, 8, 0},
      {"set time from 4 bytes", 21, kIn, 4, kOut, 8, 0},
      {"set time from nowhere", 21, 0, 8, kOut, 8, 0},
      {"unsupported", 22, 0, 0, kOut, 8, kKdTimeUnsupported},
      {"set RTC from 3 bytes", 23, kIn, 3, kOut, 8, 0},
      {"RTC difference into 11 bytes", 24, 0, 0, kOut, 11, 0},
      {"unknown", 99, kIn, 8, kOut, 8, 0},
  };
  // A non-zero time, so that a handler which used the input in spite of its wrong length or
  // command would leave an offset far from 0.
  Memory::Write64(kIn, 12345);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(kOut - 16, 96);
    EXPECT_EQ(HandleKdTimeIoctl(c.command, c.input, c.inputLength, c.output, c.outputLength), c.result);
    // The result word is 0 even for the unsupported command, whose error appears only in the
    // return value.
    EXPECT_EQ(Memory::Read32(kOut), 0u);
    EXPECT_TRUE(Untouched(kOut + 4, 64));
    EXPECT_TRUE(Untouched(kOut - 16, 16));
    EXPECT_EQ(g_kdTimeUtcDiff, 0);
    EXPECT_EQ(g_kdTimeRtc, 0);
  }
}

TEST_F(KdServices, BuffersOutsideGuestMemoryAreTreatedAsMissing) {
  // An output whose first bytes are guest memory but whose end is not.
  EXPECT_EQ(HandleKdTimeIoctl(20, 0, 0, kMem1Tail, 12), 0);
  // Only 8 bytes remain at this address, while these calls claim 16, 64 and 24. The whole range
  // has to be valid before anything is written, so even the result word, which would fit, must
  // stay out.
  EXPECT_EQ(HandleKdIoctl(15, kMem1Tail, 16), 0);
  EXPECT_EQ(HandleKdIoctl(6, kMem1Tail, 64), 0);
  EXPECT_EQ(HandleNcdIoctlv(3, {{kMem1Tail, 24}}), 0);
  EXPECT_TRUE(Untouched(kMem1Tail, 8));
  // An input like it is not read.
  EXPECT_EQ(HandleKdTimeIoctl(21, kMem1Tail, 16, 0, 0), 0);
  // The tail still holds marker bytes, so a time read from it would have moved the offset away
  // from 0.
  EXPECT_EQ(g_kdTimeUtcDiff, 0);
  // Addresses in no region at all.
  EXPECT_EQ(HandleKdTimeIoctl(20, 0, 0, 0x70000000, 12), 0);
  EXPECT_EQ(HandleKdIoctl(4, 0x70000000, 12), 0);
}

// ---- KD request.

TEST_F(KdServices, TheSuspendHandshakeFailsUntilAResumeArmsIt) {
  // Command 2 suspends and 3 resumes. A resume counts only after a suspend has failed, and then
  // one more suspend still fails before they succeed: 2, 3, 2, 2 gives -42, 0, -42, 0. Further
  // resumes neither shorten nor restart that sequence.
  const struct {
    const char* name;
    std::vector<uint32_t> commands;
    std::vector<int32_t> words;
  } cases[] = {
      {"suspend only", {2, 2, 2}, {-42, -42, -42}},
      {"resume after the first probe", {2, 3, 2, 2, 2}, {-42, 0, -42, 0, 0}},
      {"a resume before any probe arms nothing", {3, 2, 2}, {0, -42, -42}},
      {"a second resume changes nothing", {2, 3, 3, 2, 3, 2}, {-42, 0, 0, -42, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handshake remembers earlier commands, so without this each row would start where the
    // previous one ended.
    NetworkHleTesting::ResetKdState();
    std::vector<int32_t> words;
    for (const uint32_t command : c.commands) {
      // Neither 0 nor -42, so a handler that wrote nothing cannot pass. The handshake's answer is
      // this word; the return value is 0 even when it fails.
      Memory::Write32(kOut, 0x12345678);
      EXPECT_EQ(HandleKdIoctl(command, kOut, 4), 0);
      words.push_back(static_cast<int32_t>(Memory::Read32(kOut)));
    }
    EXPECT_EQ(words, c.words);
  }
}

TEST_F(KdServices, KdRequestRecords) {
  EXPECT_EQ(HandleKdIoctl(4, kOut, 12), 0);
  // Three big-endian words: the result 0, then 1 and 2.
  EXPECT_EQ(Bytes(kOut, 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}));
  EXPECT_TRUE(OnlyInside(kOut, 12));

  Fill(kOut - 16, 96);
  EXPECT_EQ(HandleKdIoctl(15, kOut, 20), 0);
  // After the result word comes the 64-bit user ID, upper half 1 and lower half the four letters,
  // then the words 1 and 0.
  EXPECT_EQ(Bytes(kOut, 20), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 'F', 'R', 'W', 'K', 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_TRUE(OnlyInside(kOut, 20));
  EXPECT_EQ(RuntimeGeneratedUserId() >> 32, 1u);

  Fill(kOut - 16, 96);
  // The record is not cut to fit. Twelve bytes would take the result word and the 8-byte ID, yet
  // only the result word is written.
  EXPECT_EQ(HandleKdIoctl(15, kOut, 12), 0);  // too short for the user ID
  EXPECT_EQ(Memory::Read32(kOut), 0u);
  EXPECT_TRUE(OnlyInside(kOut, 4));

  Fill(kOut - 16, 96);
  EXPECT_EQ(HandleKdIoctl(6, kOut, 32), 0);
  EXPECT_EQ(Bytes(kOut, 32), std::vector<uint8_t>(32, 0));
  EXPECT_TRUE(OnlyInside(kOut, 32));

  Fill(kOut - 16, 96);
  EXPECT_EQ(HandleKdIoctl(77, kOut, 8), 0);
  EXPECT_EQ(Memory::Read32(kOut), 0u);
  EXPECT_TRUE(OnlyInside(kOut, 4));
  EXPECT_EQ(HandleKdIoctl(4, 0, 12), 0);  // no output at all
}

TEST_F(KdServices, SocketCleanUpClosesEveryGuestSocket) {
  for (int i = 0; i < 3; ++i) {
    // The returned index must equal i, which also shows that the table was empty and fills from
    // slot 0.
    ASSERT_EQ(AddWiiSocket(platform::sockets::Open(2, 2, 0), 2, 2, 0), i);
  }
  EXPECT_EQ(HandleKdIoctl(7, kOut, 4), 0);
  for (const WiiSocket& slot : g_sockets) EXPECT_FALSE(slot.InUse());
  EXPECT_EQ(Memory::Read32(kOut), 0u);
}

// ---- Network configuration.

TEST_F(KdServices, TheNetworkProfileRecord) {
  // The text starts at byte 10 and its 14 characters end at byte 24, so the last 8 bytes are plain
  // padding.
  const std::vector<uint8_t> whole = {0,    0,    0,   1,   2,   0x1E, 7,   0,   0xA7, 3,   'F', 'e', 'r', 'r', 'o', 'w',
                                      'i',  'c',  'k', 'N', 'e', 't',  '0', '1', 0,    0,   0,   0,   0,   0,   0,   0};
  // The record is written in whole parts that end at bytes 4, 8 and 24, and a part that does not
  // fit is dropped. With 23 bytes the last part is missing, which leaves 8 bytes of data and 15
  // zeros.
  const struct {
    uint32_t length;
    size_t meaningful;  // bytes of `whole` that are written; the rest is 0
  } cases[] = {{2, 0}, {4, 4}, {8, 8}, {23, 8}, {24, 24}, {32, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Fill(kOut - 16, 96);
    WriteNcdConfig(kOut, c.length);
    std::vector<uint8_t> expected(c.length, 0);
    std::copy(whole.begin(), whole.begin() + static_cast<long>(c.meaningful), expected.begin());
    EXPECT_EQ(Bytes(kOut, c.length), expected);
    EXPECT_TRUE(OnlyInside(kOut, c.length));
  }
  Fill(kOut - 16, 96);
  WriteNcdConfig(0, 24);
  WriteNcdConfig(kOut, 0);
  EXPECT_TRUE(Untouched(kOut, 24));
}

TEST_F(KdServices, NcdCommandsAnswerIntoTheirVectors) {
  // Expected bytes are only the start of each vector, and a closing kUntouched shows where writing
  // stops. With two vectors, commands 3, 4, 5 and the unknown one put the result word in the
  // second, while 2 and 7 keep it in the first.
  const struct {
    const char* name;
    uint32_t command;
    uint32_t outputs;  // 1 or 2 vectors of 24 and 8 bytes
    std::vector<uint8_t> out0;
    std::vector<uint8_t> out1;
  } cases[] = {
      {"get status", 1, 1, {0, 0, 0, 0, 0, 0, 0, 1}, {}},
      {"status two", 2, 2, {0, 0, 0, 0, kUntouched}, {kUntouched}},
      // With one vector the result word lands on the profile's leading 1.
      {"profile, one vector", 3, 1, {0, 0, 0, 0, 2, 0x1E, 7, 0, 0xA7, 3, 'F'}, {}},
      {"profile, two vectors", 3, 2, {0, 0, 0, 1, 2, 0x1E, 7, 0, 0xA7, 3, 'F'}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"profile five", 5, 2, {0, 0, 0, 1, 2}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"set, two vectors", 4, 2, {kUntouched}, {0, 0, 0, 0, kUntouched}},
      {"command six, one vector", 6, 1, {0, 0, 0, 0, kUntouched}, {}},
      {"link", 7, 2, {0, 0, 0, 0, 0, 0, 0, 3, kUntouched}, {kUntouched}},
      {"unknown, two vectors", 42, 2, {kUntouched}, {0, 0, 0, 0, kUntouched}},
      {"MAC address, one vector", 8, 1, {0, 0, 0, 0, kUntouched}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(kOut - 16, 96);
    Fill(kOut2 - 16, 96);
    std::vector<RuntimeHle::IoVector> outputs = {{kOut, 24}};
    if (c.outputs == 2) outputs.push_back({kOut2, 8});
    EXPECT_EQ(HandleNcdIoctlv(c.command, outputs), 0);
    EXPECT_EQ(Bytes(kOut, static_cast<uint32_t>(c.out0.size())), c.out0);
    EXPECT_EQ(Bytes(kOut2, static_cast<uint32_t>(c.out1.size())), c.out1);
    EXPECT_TRUE(OnlyInside(kOut, 24));
    EXPECT_TRUE(OnlyInside(kOut2, 8));
  }
  EXPECT_EQ(HandleNcdIoctlv(3, {}), 0);  // no vectors at all
}

// The MAC address comes from the NAND root's identity, read once per process:
// in a child process with a root of its own.
class NcdMacAddress : public KdServices {
 protected:
  void SetUp() override {
    KdServices::SetUp();
    // A fresh copy of this program: the NAND root and identity the other
    // tests of this process decided are not inherited.
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    config_test::UseHomeIn(environment_, folder_ / "env");
    environment_.Set("GLOAM_NO_POPUP", "1");
    fs::create_directories(root_);
    std::string image(256, '\0');
    const std::string text = "AREA=USA\r\nMODEL=RVL-001(USA)\r\nCODE=LU\r\nSERNO=123456789\r\nGAME=US\r\n";
    for (size_t n = 0; n < text.size(); ++n) {
      // The key turns left by one bit per byte and is back at the seed after 32 bytes. Only its
      // low byte is used, and since XOR undoes itself the same sequence recovers the text.
      const uint32_t key = std::rotl(RuntimeNandSettings::kScrambleSeed, static_cast<int>(n % 32));
      image[n] = static_cast<char>(static_cast<uint8_t>(text[n]) ^ static_cast<uint8_t>(key));
    }
    config_test::WriteFile(RuntimeNandSettings::FilePath(root_), image);
  }
  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, style_);
    KdServices::TearDown();
  }
  std::string style_;  // put back for the tests after this one
  test_support::SharedDeathTestFolder folder_;
  config_test::ScopedEnvironment environment_;
  // Has to stay below folder_, because members are initialised in the order of their declaration.
  fs::path root_ = folder_ / "nand";
};

TEST_F(NcdMacAddress, TheSecondVectorGetsTheConsolesMacAddress) {
  const fs::path root = root_;
  const fs::path logs = folder_ / "logs";
  const RuntimeConsoleIdentity::MacAddress expected = RuntimeConsoleIdentity::MacAddressOf("123456789");
  // The child runs SetUp and the lines above again before it reaches this block. Only its exit
  // code comes back, so the checks are folded into one: 0 means that the first vector holds the
  // result word 0, and the second holds the six address bytes with its last two untouched.
  EXPECT_EXIT(
      {
        SetRunLogDirectory(logs);
        RuntimeNandPath::NandRootOverride() = root;
        HandleNcdIoctlv(8, {{kOut, 4}, {kOut2, 8}});
        const bool mac = Bytes(kOut2, 6) == std::vector<uint8_t>(expected.begin(), expected.end());
        const bool rest = Untouched(kOut2 + 6, 2) && Memory::Read32(kOut) == 0;
        std::_Exit(mac && rest && RuntimeMacAddress() == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
