// The Yaz0 replacement on real guest memory: small hand-made streams, the
// guest call shape, and both fatal errors (in children).
#include "runtime/disc/egg_decomp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "tests/support/death_test_folder.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t kSource = 0x80100000;
constexpr uint32_t kDestination = 0x80200000;
// None of the expected outputs contains this value, so a byte that still holds it was not written.
constexpr uint8_t kUntouched = 0xEE;

// Header (magic, size, 8 bytes) and the coded data.
std::vector<uint8_t> Stream(uint32_t size, const std::vector<uint8_t>& data, const char* magic = "Yaz0") {
  std::vector<uint8_t> bytes(magic, magic + 4);
  // The size is stored big-endian: 22 becomes 00 00 00 16.
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(size >> shift));
  bytes.resize(16, 0);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

void Put(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::memcpy(Memory::GetPointer(address, bytes.size()), bytes.data(), bytes.size());
}

std::string GuestText(uint32_t address, uint32_t length) {
  const uint8_t* p = Memory::GetPointer(address, length);
  return std::string(p, p + length);
}

class Yaz0Test : public testing::Test {
 protected:
  void SetUp() override {
    // In this style the child process runs the test binary again, and this set-up with it, instead
    // of carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::Init(Memory::Config::WiiDefaults());
    std::memset(Memory::GetPointer(kDestination, 0x100), kUntouched, 0x100);
  }
};

// A group byte describes its items from the top bit down, 1 for a literal and 0 for a
// back-reference. In the two-byte form the high nibble plus 2 is the length and the other 12 bits
// plus 1 the distance: 0x30 0x00 copies 5 bytes from distance 1, which makes 6 with the literal.
// In 0x00 0x01 0x02 the zero nibble selects the third byte plus 18 as the length, so 20 bytes from
// distance 2 after two literals fill 22.
TEST_F(Yaz0Test, DecodesLiteralsAndBackReferences) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    std::string output;  // then one untouched byte
  };
  const Case cases[] = {
      {"literals", Stream(3, {0xE0, 'a', 'b', 'c'}), "abc"},
      {"another magic is decoded all the same", Stream(3, {0xE0, 'a', 'b', 'c'}, "ABCD"), "abc"},
      {"d = 0 repeats the last byte", Stream(6, {0x80, 'x', 0x30, 0x00}), "xxxxxx"},
      {"the three-byte form: length 18 + 2, overlapping what it copies",
       Stream(22, {0xC0, 'a', 'b', 0x00, 0x01, 0x02}), "ababababababababababab"},
      {"a back-reference ending exactly at the size", Stream(4, {0x80, 'q', 0x10, 0x00}), "qqqq"},
      {"a distance reaching the first byte", Stream(6, {0xE0, 'a', 'b', 'c', 0x10, 0x02}), "abcabc"},
      {"decoding stops mid-group at the size", Stream(2, {0xFF, 'a', 'b', 'c', 'd'}), "ab"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // Without the refill a longer earlier output would show through: the last row's "ab" would be
    // followed by the 'c' of "abcabc".
    std::memset(Memory::GetPointer(kDestination, 0x100), kUntouched, 0x100);
    Put(kSource, row.stream);
    EXPECT_EQ(EGG_Decomp_decodeSZS(kSource, kDestination), row.output.size());
    EXPECT_EQ(GuestText(kDestination, static_cast<uint32_t>(row.output.size()) + 1),
              row.output + static_cast<char>(kUntouched));
  }
}

// The size is taken as signed, so 0x80000000 and 0xFFFFFFFF count as negative. The call hands the
// size back unchanged, and the literal 'a' in the stream must not reach the destination.
TEST_F(Yaz0Test, SizesThatAreNotPositiveReturnAtOnce) {
  for (const uint32_t size : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    Put(kSource, Stream(size, {0xFF, 'a', 'b'}));
    EXPECT_EQ(EGG_Decomp_decodeSZS(kSource, kDestination), size);
    EXPECT_EQ(GuestText(kDestination, 1), std::string(1, static_cast<char>(kUntouched)));
  }
}

TEST_F(Yaz0Test, TakesTheGuestCallShape) {
  Put(kSource, Stream(2, {0xC0, 'h', 'i'}));
  CpuContext ctx{};
  ctx.gpr[3] = kSource;
  ctx.gpr[4] = kDestination;
  // The thunk takes the arguments from r3 and r4 and puts the result in r3, over the source
  // address.
  AbiRawCpuThunk<&EGG_Decomp_decodeSZS>::Invoke(&ctx);
  EXPECT_EQ(ctx.gpr[3], 2u);
  EXPECT_EQ(GuestText(kDestination, 2), "hi");
}

TEST_F(Yaz0Test, AddressesWrapAndRegisterWindowBytesTakeTheSlowStore) {
  // The output runs off the top of the guest space onto address 0, the
  // physical view of MEM1.
  Put(kSource, Stream(3, {0xE0, 'x', 'y', 'z'}));
  EGG_Decomp_decodeSZS(kSource, 0xFFFFFFFE);
  EXPECT_EQ(Memory::Read8(0x80000000), 'z');

  GxPipe::RecordingSink pipe;
  GxPipe::SetSink(&pipe);
  Put(kSource, Stream(3, {0xE0, 0x61, 0x00, 0x10}));
  EGG_Decomp_decodeSZS(kSource, 0xCC008000);
  // The sink is a local object, so the pipe must let go of it before the test returns.
  GxPipe::SetSink(nullptr);
  EXPECT_EQ(pipe.Bytes(), (std::vector<uint8_t>{0x61, 0x00, 0x10}));
}

TEST_F(Yaz0Test, TheCoreReturnsItsErrorsWithoutWritingPastTheSize) {
  Put(kSource, Stream(4, {0x00, 0x00, 0x00}));
  // The group byte 0x00 makes the first item a back-reference, at distance 1 with no output yet to
  // copy from.
  Yaz0::DecodeResult result = DecodeSzsInGuestMemory(kSource, kDestination);
  EXPECT_EQ(result.error, Yaz0::DecodeError::BackReferenceBeforeOutput);
  EXPECT_EQ(result.written, 0u);
  EXPECT_EQ(GuestText(kDestination, 1), std::string(1, static_cast<char>(kUntouched)));

  // One byte past the size: the bytes before it are written, that one is not.
  Put(kSource, Stream(4, {0x80, 'a', 0x20, 0x00}));
  // The literal and a copy of 4 would make 5 bytes for a size of 4; `written` stops at the size.
  result = DecodeSzsInGuestMemory(kSource, kDestination);
  EXPECT_EQ(result.error, Yaz0::DecodeError::OutputOverran);
  EXPECT_EQ(result.written, 4u);
  EXPECT_EQ(GuestText(kDestination, 5), "aaaa" + std::string(1, static_cast<char>(kUntouched)));
}

// Both errors are fatal: the line, the message box, then abort, which the
// fatal contract reports as a "sigabrt" crash.
TEST_F(Yaz0Test, MalformedStreamsEndTheProcess) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    const char* line;
  };
  const Case cases[] = {
      {"a first item that is a back-reference", Stream(4, {0x00, 0x00, 0x00}),
       "[hle] decodeSZS: malformed stream from 0x80100000, back-reference before output\n"},
      {"a copy one byte past the size", Stream(4, {0x80, 'a', 0x20, 0x00}),
       "[hle] decodeSZS: malformed stream from 0x80100000, output overran 4 bytes\n"},
  };
  const fs::path dir = test_support::DeathTestFolder("ferrowick_yaz0");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // Each row starts with an empty folder, so that a crash file left by the row before cannot
    // satisfy the check made after the child has ended.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The handlers are installed in the child alone. Exit code 3 is reached only if the decoder
    // returns, so it cannot be taken for the fatal path's code 1.
    EXPECT_EXIT(
        {
          SetRunLogDirectory(dir);
          InstallFatalHandlers();
          Put(kSource, row.stream);
          EGG_Decomp_decodeSZS(kSource, kDestination);
          std::_Exit(3);
        },
        testing::ExitedWithCode(1),
        testing::HasSubstr(std::string(row.line) +
                           "[runtime] [qlnsweep] fatal corrupt compressed file: The game stopped decoding a "
                           "malformed Yaz0 file.\n"));
    EXPECT_TRUE(fs::exists(dir / "crash_sigabrt.txt"));
  }
  fs::remove_all(dir);
}

}  // namespace
