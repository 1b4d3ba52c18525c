// The AR and ARQ replacements over real guest memory and the host ARAM, with
// a recorder in the os GX-notice hook and the callback queue's stand-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/cpu/hooks.h"
#include "runtime/os/os_hooks.h"
#include "tests/audio/audio_test_support.h"

namespace audio_test {
namespace {

constexpr uint32_t kRequest = 0x80500000;
constexpr uint32_t kCallback = 0x81F00400;

// The hook is a plain function pointer and cannot capture a fixture, so the recorder writes to
// this shared list; SetUp empties it for each test.
std::vector<std::pair<uint32_t, uint32_t>>& Notices() {
  static std::vector<std::pair<uint32_t, uint32_t>> notices;
  return notices;
}
void RecordNotice(uint32_t address, uint32_t length) { Notices().emplace_back(address, length); }


class AramCallsTest : public AudioTest {
 protected:
  // The base fixture comes first, then zeroed ARAM and an empty notice list, so that what a test
  // finds there is its own doing. The hook struct starts value-initialised, with only the GX
  // notice filled in.
  void SetUp() override {
    AudioTest::SetUp();
    std::memset(GcAramHostBase(), 0, kGcAramSize);
    Notices().clear();
    OsHooks hooks{};
    hooks.GxNotifyGuestRamDmaWrite = &RecordNotice;
    hooks_ = std::make_unique<runtime_hooks::ScopedHooks<OsHooks>>(g_osHooks, hooks);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the hook override goes before the base fixture's
    // state.
    hooks_.reset();
    AudioTest::TearDown();
  }

  // Source and destination swap meaning with the type: type 0 takes a main address as source and
  // an ARAM offset as destination, type 1 the other way round.
  void Post(uint32_t type, uint32_t source, uint32_t destination, uint32_t length, uint32_t callback = kCallback) {
    // r3..r10: request, owner, type, priority, source, destination, length, callback.
    Call(func_800F5B3C, {kRequest, 0x1234, type, 7, source, destination, length, callback});
  }

  std::unique_ptr<runtime_hooks::ScopedHooks<OsHooks>> hooks_;
};

TEST_F(AramCallsTest, FromAramCopiesToTheMem1ByteNotifiesAndQueuesTheRequest) {
  // Fills the source with 1 to 0x40, so each byte is non-zero and differs from its neighbours; a
  // shifted copy cannot pass.
  for (uint32_t i = 0; i < 0x40; ++i) GcAramHostBase()[0x8000 + i] = static_cast<uint8_t>(i + 1);
  // A marker in the word at 0x0C. The record below still expects 0xAAAAAAAA there, which shows
  // that the priority argument, 7, is not stored.
  Memory::Write32(kRequest + 0x0C, 0xAAAAAAAA);
  // The destination has no 0x80000000 bit. The bytes and the notice land at 0x80123460, while the
  // request record keeps 0x00123460 as it was passed.
  Post(1, 0x8000, 0x00123460, 0x40);
  for (uint32_t i = 0; i < 0x40; ++i) ASSERT_EQ(Memory::Read8(0x80123460 + i), i + 1) << i;
  EXPECT_EQ(Memory::Read8(0x80123460 + 0x40), 0u);
  EXPECT_EQ(Notices(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x80123460, 0x40}}));
  EXPECT_EQ(PendingDvdCallbacksForTesting(),
            (std::vector<PendingDvdCallback>{{kCallback, static_cast<int32_t>(kRequest), 0}}));
  const std::vector<std::pair<uint32_t, uint32_t>> record = {
      {0x00, 0}, {0x04, 0x1234}, {0x08, 1}, {0x0C, 0xAAAAAAAA}, {0x10, 0x8000}, {0x14, 0x00123460}, {0x18, 0x40},
      {0x1C, kCallback}};
  for (const auto& [offset, value] : record) EXPECT_EQ(Memory::Read32(kRequest + offset), value) << offset;
}

TEST_F(AramCallsTest, MainAddressFormsReachTheSameBytes) {
  for (uint32_t form : {0x00200000u, 0x80200000u, 0xC0200000u, 0x02200000u}) {
    // Clears what the previous form copied, so that a pass is not judged by old bytes.
    std::memset(GcAramHostBase() + 0x4000, 0, 4);
    // The address form itself is the data, written through 0x80200000. Guest words are big-endian,
    // so the first byte in ARAM is the form's top byte: 0xC0 for 0xC0200000.
    Memory::Write32(0x80200000, form);
    Post(0, form, 0x4000, 4);
    EXPECT_EQ(GcAramHostBase()[0x4000], static_cast<uint8_t>(form >> 24)) << std::hex << form;
  }
  EXPECT_TRUE(Notices().empty()) << "copies into ARAM change no guest memory";
}

TEST_F(AramCallsTest, RangesPastTheEndOfAramOrGuestMemoryAreRefused) {
  struct Case {
    const char* name;
    uint32_t type, main, aram, length;
    bool accepted;
    std::string line;
  };
  // ARAM ends at 0x1000000. 0xFFFFE0 + 0x20 meets that end exactly and is accepted; 0xFFFFF0 +
  // 0x20 passes it by 16 bytes. 0x100 + 0xFFFFFFFF would wrap to 0xFF in 32 bits, so a plain sum
  // would look small. An offset of 0x1000000 is refused even with length zero. An empty line means
  // that nothing may be printed.
  const Case cases[] = {
      {"the last 32 bytes of ARAM", 1, 0x80010000, 0xFFFFE0, 0x20, true, ""},
      {"16 bytes past the end of ARAM", 1, 0x80010000, 0xFFFFF0, 0x20, false,
       "[os] [aram] bad DMA type 1 main 0x80010000 aram 0x00FFFFF0 len 0x20\n"},
      {"an address past ARAM", 0, 0x80010000, 0x1000000, 0, false,
       "[os] [aram] bad DMA type 0 main 0x80010000 aram 0x01000000 len 0x0\n"},
      {"a length that would wrap", 0, 0x80010000, 0x100, 0xFFFFFFFF, false,
       "[os] [aram] bad DMA type 0 main 0x80010000 aram 0x00000100 len 0xFFFFFFFF\n"},
      {"main memory across two regions", 2, 0x017FFFF0, 0x100, 0x20, false,
       "[os] [aram] bad DMA type 2 main 0x817FFFF0 aram 0x00000100 len 0x20\n"},
      {"a zero length", 1, 0x80010000, 0x100, 0, true, ""},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so the size of 1 checked below counts this request alone.
    ResetGuestCallbackQueueForTesting();
    Notices().clear();
    // The only accepted case with a length reads from here. 0x5A showing up at 0x80010000, cleared
    // next, therefore proves a copy, and 0 proves there was none.
    GcAramHostBase()[0xFFFFE0] = 0x5A;
    Memory::Write8(0x80010000, 0);
    testing::internal::CaptureStderr();
    // Only type 0 passes main memory as the source; type 2 is posted in the same order as type 1.
    Post(c.type, c.type == 0 ? c.main : c.aram, c.type == 0 ? c.aram : c.main, c.length);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    EXPECT_EQ(PendingDvdCallbacksForTesting().size(), 1u) << c.name << ": the callback is queued regardless";
    // A zero length is accepted without a message, yet copies nothing and sends no notice.
    const bool copied = c.accepted && c.length != 0;
    EXPECT_EQ(Notices().size(), copied ? 1u : 0u) << c.name;
    EXPECT_EQ(Memory::Read8(0x80010000), copied ? 0x5Au : 0u) << c.name;
  }
}

TEST_F(AramCallsTest, StartDmaQueuesTheArCallbackOnlyOnceOneIsSet) {
  Memory::Write32(0x80010000, 0xCAFEF00D);
  // The arguments here are type, main address, ARAM offset and length, with no swap by direction.
  // This call stores the word in ARAM, and the type 1 call below brings it back to another
  // address.
  Call(func_800F4CF0, {0, 0x80010000, 0x4000, 4});
  EXPECT_EQ(GcAramHostBase()[0x4000], 0xCAu);
  EXPECT_TRUE(PendingDvdCallbacksForTesting().empty());

  // Setting a callback returns the one before it: 0 here, and kCallback when the last line of the
  // test clears it.
  EXPECT_EQ(Call(func_80001320, {kCallback}), 0u);
  Call(func_800F4CF0, {1, 0x80020000, 0x4000, 4});
  EXPECT_EQ(Memory::Read32(0x80020000), 0xCAFEF00Du);
  // The entry carries 0 where a posted request carries its own address.
  EXPECT_EQ(PendingDvdCallbacksForTesting(), (std::vector<PendingDvdCallback>{{kCallback, 0, 0}}));
  EXPECT_EQ(Call(func_80001320, {0}), kCallback);
}

TEST_F(AramCallsTest, FixedAnswers) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Call(func_800F4EBC, {0x80001000, 4}), 0x4000u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[os] [aram] ARInit: 16 MB host ARAM\n");
  EXPECT_EQ(Call(func_80001318), 0x4000u);
  EXPECT_EQ(Call(func_8000131C), 0x1000000u);
  EXPECT_EQ(Call(func_80001324), 0u);
  // A value to recognise: the call must leave r3 as it found it.
  ctx_.gpr[3] = 99;
  Call(func_800F5AD4);
  EXPECT_EQ(ctx_.gpr[3], 99u);
}

TEST_F(AramCallsTest, TraceWritesAtMostFourHundredLines) {
  environment_.Set("BRINDLE_TRACE_IO", "1");
  ResetAramCallsForTesting();
  testing::internal::CaptureStderr();
  // Types alternate from 0, so 401 calls ask for 201 copies to ARAM and 200 from it. The last one
  // would be the 201st line to ARAM, and finding 200 of each shows the limit of 400 covers both
  // directions together.
  for (int i = 0; i < 401; ++i) AramCopy(i % 2, 0x80010000, 0x4000, 0x20);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[os] [aram] to-aram main 0x80010000 aram 0x00004000 len 0x20\n"), 200u);
  EXPECT_EQ(CountOf(err, "[os] [aram] from-aram main 0x80010000 aram 0x00004000 len 0x20\n"), 200u);
}

}  // namespace
}  // namespace audio_test
