// The requests of "/dev/sha", "/dev/es" and "/dev/dolphin" on real guest
// memory: what each writes, and that a request with a wrong shape or a
// buffer that is too small or not guest memory writes nothing and changes no
// state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/es_crypto.h"
#include "runtime/wii/ios_device.h"
#include "tests/wii/ios_test_support.h"
#include "tests/wii/openssl_ecdsa.h"

namespace {
using namespace ios_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Writes two lower-case digits for each byte, high half first, so 0xa9 becomes "a9". The loop
// variable is unsigned because a plain char may be negative, and shifting it would then index
// before the digit table.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// ---- /dev/sha

constexpr uint32_t kContext = kOutput;
// Lies 0x100 bytes after the context area, so the 28 context bytes and the 20 hash bytes cannot
// overlap. A stray write into one of them is not hidden by the other.
constexpr uint32_t kHash = kOutput + 0x100;

// Opens one hash handle for each test and closes it before the base class tears down. The requests
// of a test go through that handle and reuse the same guest areas, so a test that needs a second
// handle swaps it into the field.
class ShaDeviceTest : public IosTest {
 protected:
  void SetUp() override {
    IosTest::SetUp();
    PutString(kPath, "/dev/sha");
    handle = NAND_IOS_Open_HLE(kPath, 0);
  }
  void TearDown() override {
    NAND_IOS_Close_HLE(handle);
    IosTest::TearDown();
  }
  // Builds the one shape the device takes, one input followed by the context and the hash as
  // outputs. The two lengths are parameters so that a test can make an area too small. Empty data
  // is passed as address 0 with length 0, and the extra byte in the pointer request keeps its
  // length above zero in that case.
  int32_t Request(uint32_t command, const std::string& data, uint32_t contextLength = 28, uint32_t hashLength = 20) {
    std::memcpy(Memory::GetPointer(kData, data.size() + 1), data.data(), data.size());
    PutVectors(kVectors, {{data.empty() ? 0 : kData, static_cast<uint32_t>(data.size())},
                          {kContext, contextLength},
                          {kHash, hashLength}});
    // Overwrites the digest of the previous request. What Digest reads afterwards comes from this
    // request, and after a refusal the fill pattern must still be there.
    Fill(kHash, 20);
    return NAND_IOS_Ioctlv_HLE(handle, command, 1, 2, kVectors);
  }
  std::string Digest() const { return Hex(GuestBytes(kHash, 20)); }
  int32_t handle = 0;
};

constexpr const char* kShaAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* kShaEmpty = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

TEST_F(ShaDeviceTest, InitUpdateFinal) {
  EXPECT_EQ(Request(0, "ab"), kIosOk);
  EXPECT_EQ(Request(1, "c"), kIosOk);
  // An update already writes the digest of everything so far, yet the state stays open for more
  // data.
  EXPECT_EQ(Digest(), kShaAbc);
  // Three bytes do not fill a 64-byte block, so no block has been processed and the first state
  // word is still the SHA-1 starting value. The count at offset 24 is 3 bytes times 8, or 24 bits.
  EXPECT_EQ(Memory::Read32(kContext), 0x67452301u);
  EXPECT_EQ(Memory::Read32(kContext + 24), 24u) << "the bit count";
  EXPECT_EQ(Request(2, ""), kIosOk);
  EXPECT_EQ(Digest(), kShaAbc);
  // An update without data adds nothing, so the digest shows the bare state: that of an empty
  // message, not of "abc".
  EXPECT_EQ(Request(1, ""), kIosOk) << "final restarted the state";
  EXPECT_EQ(Digest(), kShaEmpty);
  EXPECT_EQ(Request(0, "abc"), kIosOk) << "init restarts";
  EXPECT_EQ(Digest(), kShaAbc);
}

TEST_F(ShaDeviceTest, RefusalsLeaveTheStateAlone) {
  // The refused requests below all carry "x". With "ab" already in the state, one accepted byte
  // would change the digest checked at the end.
  ASSERT_EQ(Request(0, "ab"), kIosOk);
  struct Case {
    const char* name;
    uint32_t command;
    uint32_t contextLength;
    uint32_t hashLength;
    const char* message;
  };
  const Case cases[] = {
      {"a 27-byte context area", 1, 27, 20, "/dev/sha invalid buffers cmd=1 in=0x80014000/1 ctx=0x80012000/27"},
      {"a 19-byte hash area", 1, 28, 19, "hash=0x80012100/19"},
      {"an unknown command", 3, 28, 20, "/dev/sha unsupported cmd=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string errors =
        CaptureErrors([&] { EXPECT_EQ(Request(c.command, "x", c.contextLength, c.hashLength), kIosInvalid); });
    EXPECT_THAT(errors, HasSubstr(c.message));
    EXPECT_TRUE(AllEqual(kHash, 20));
  }
  // The input starts 2 bytes before the end of guest memory and claims 4, so its start is valid
  // and its end is not.
  PutVectors(kVectors, {{kMemoryEnd - 2, 4}, {kContext, 28}, {kHash, 20}});
  CaptureErrors([&] { EXPECT_EQ(NAND_IOS_Ioctlv_HLE(handle, 1, 1, 2, kVectors), kIosInvalid); });
  // The counts alone are wrong here. The message names the vector shape and not a buffer.
  const std::string errors =
      CaptureErrors([&] { EXPECT_EQ(NAND_IOS_Ioctlv_HLE(handle, 1, 2, 2, kVectors), kIosInvalid); });
  EXPECT_THAT(errors, HasSubstr("/dev/sha unsupported vector shape cmd=1 numIn=2 numOut=2"));
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(handle, 1, 1, 2, 0), kIosInvalid);
  // Three vectors of 8 bytes need 24 bytes, but 8 are left, so the array itself runs out of memory
  // before any buffer is looked at.
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(handle, 1, 1, 2, kMemoryEnd - 8), kIosInvalid);

  EXPECT_EQ(Request(1, "c"), kIosOk);
  EXPECT_EQ(Digest(), kShaAbc) << "nothing refused reached the state";
}

TEST_F(ShaDeviceTest, HandlesKeepTheirOwnState) {
  PutString(kPath, "/dev/sha");
  int32_t other = NAND_IOS_Open_HLE(kPath, 0);
  // Handles are numbered in sequence, so the second open gets the next number.
  ASSERT_EQ(other, handle + 1);
  ASSERT_EQ(Request(0, "ab"), kIosOk);
  // Request uses the field, so swapping sends the next call to the second handle. Both handles
  // write the same guest context area. The init on the second one overwrites it, and "ab" survives
  // only if the state is kept with the handle and not read back from the guest.
  std::swap(handle, other);
  ASSERT_EQ(Request(0, ""), kIosOk);
  std::swap(handle, other);
  EXPECT_EQ(Request(1, "c"), kIosOk);
  EXPECT_EQ(Digest(), kShaAbc);
  // After the second swap this is the extra handle. The fixture closes the first one.
  EXPECT_EQ(NAND_IOS_Close_HLE(other), kIosOk);
}

// ---- /dev/es

class EsDeviceTest : public IosTest {
 protected:
  // Needs no open first, because "/dev/es" has one fixed handle. Each call rewrites the vector
  // array at kVectors.
  int32_t Request(uint32_t command, uint32_t inputs, uint32_t outputs,
                  std::initializer_list<RuntimeHle::IoVector> vectors) {
    PutVectors(kVectors, vectors);
    return NAND_IOS_Ioctlv_HLE(kIosEsHandle, command, inputs, outputs, kVectors);
  }
};

TEST_F(EsDeviceTest, IdentityAnswers) {
  const WiiEsCrypto::Identity& identity = WiiEsCrypto::CurrentIdentity();
  // 512 bytes are 384 for the certificate and 128 behind it, which must keep the pattern.
  Fill(kOutput, 512);
  EXPECT_EQ(Request(7, 0, 1, {{kOutput, 4}}), kIosOk);
  EXPECT_EQ(Memory::Read32(kOutput), identity.deviceId);
  EXPECT_EQ(Request(30, 0, 1, {{kOutput, 384}}), kIosOk);
  const WiiEsCrypto::Certificate certificate = WiiEsCrypto::GetDeviceCertificate(identity);
  EXPECT_EQ(GuestBytes(kOutput, 384), std::string(certificate.begin(), certificate.end()));
  EXPECT_TRUE(AllEqual(kOutput + 384, 128));

  EXPECT_EQ(Request(32, 0, 1, {{kOutput, 8}}), kIosOk);
  EXPECT_EQ(Hex(GuestBytes(kOutput, 8)), "00010000565a5845") << "VZXE without a game code";
  // The game code is the first four bytes of guest memory. The same request answered differently
  // before this line, so the title ID is built from memory at each request and not kept from the
  // first one.
  std::memcpy(Memory::GetPointer(0x80000000, 4), "RMCE", 4);
  EXPECT_EQ(Request(32, 0, 1, {{kOutput, 8}}), kIosOk);
  EXPECT_EQ(GuestBytes(kOutput + 4, 4), "RMCE");
}

TEST_F(EsDeviceTest, SignWithTheTitleCertificate) {
  std::memcpy(Memory::GetPointer(0x80000000, 4), "RMCE", 4);
  PutString(kInput, "signed bytes");
  // Covers the signature at 0, the gap behind it and the certificate at 0x100, which ends at
  // 0x280.
  Fill(kOutput, 0x300);
  ASSERT_EQ(Request(48, 1, 2, {{kInput, 12}, {kOutput, 60}, {kOutput + 0x100, 384}}), kIosOk);
  const std::string certificate = GuestBytes(kOutput + 0x100, 384);
  // The subject is "AP" and the title ID in 16 hex digits, in which 524d4345 is "RMCE". That makes
  // 18 characters, and the length 19 takes in the closing NUL as well.
  EXPECT_EQ(certificate.substr(WiiEsCrypto::kCertSubject, 19), std::string("AP00010000524d4345", 19));
  // The key is taken from the certificate the request returned. The check thus proves that
  // signature and certificate belong together, and OpenSSL serves as an implementation independent
  // of the one that signed.
  const auto* publicKey = reinterpret_cast<const uint8_t*>(certificate.data() + WiiEsCrypto::kCertPublicKey);
  EXPECT_TRUE(
      wii_test::OpenSslVerifies(publicKey, Memory::GetPointer(kInput, 12), 12, Memory::GetPointer(kOutput, 60)));
  // The 196 bytes between the signature and the certificate must be untouched.
  EXPECT_TRUE(AllEqual(kOutput + 60, 0x100 - 60));
}

TEST_F(EsDeviceTest, RefusedRequestsWriteNothing) {
  PutString(kInput, "data");
  struct Case {
    const char* name;
    uint32_t command;
    uint32_t inputs;
    uint32_t outputs;
    // The list does not own its vectors. They live as long as the cases array because it is
    // initialised in place, while copying a Case elsewhere would leave its list pointing at the
    // array's storage.
    std::initializer_list<RuntimeHle::IoVector> vectors;
  };
  const Case cases[] = {
      {"device ID into 3 bytes", 7, 0, 1, {{kOutput, 3}}},
      {"device ID with an input", 7, 1, 1, {{kInput, 4}, {kOutput, 4}}},
      {"certificate into 383 bytes", 30, 0, 1, {{kOutput, 383}}},
      {"certificate past the end of memory", 30, 0, 1, {{kMemoryEnd - 100, 384}}},
      {"title ID into 7 bytes", 32, 0, 1, {{kOutput, 7}}},
      {"sign into a 59-byte signature", 48, 1, 2, {{kInput, 4}, {kOutput, 59}, {kOutput + 0x100, 384}}},
      {"sign into a 383-byte certificate", 48, 1, 2, {{kInput, 4}, {kOutput, 60}, {kOutput + 0x100, 383}}},
      {"sign data at 0", 48, 1, 2, {{0, 4}, {kOutput, 60}, {kOutput + 0x100, 384}}},
      {"sign data past the end of memory", 48, 1, 2, {{kMemoryEnd - 2, 4}, {kOutput, 60}, {kOutput + 0x100, 384}}},
      {"an unknown command", 31, 0, 1, {{kOutput, 384}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled anew for each case, over both output areas of a signing request. A request that wrote
    // the signature and then refused the certificate buffer would show here.
    Fill(kOutput, 0x300);
    CaptureErrors([&] { EXPECT_EQ(Request(c.command, c.inputs, c.outputs, c.vectors), kIosInvalid); });
    EXPECT_TRUE(AllEqual(kOutput, 0x300));
  }
  const std::string errors = CaptureErrors([&] { Request(31, 0, 1, {{kOutput, 4}}); });
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Ioctlv: unsupported /dev/es cmd=31"));
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosEsHandle, 7, 0, 1, 0), kIosInvalid);
}

// ---- /dev/dolphin

std::vector<std::string> g_presence;

// Replaces the presence hooks with recorders, so the tests see which calls passed the device's
// checks and in which order. The log is a global because the hook functions capture nothing, and
// it is cleared for each test.
class DolphinDeviceTest : public IosTest {
 protected:
  void SetUp() override {
    IosTest::SetUp();
    g_presence.clear();
    g_iosHooks.discordSetClient = [](std::string_view id) { g_presence.push_back("client " + std::string(id)); };
    g_iosHooks.discordSetActivity = [](const IosDiscordActivity& a) {
      // Joins the fields in a fixed order with "|", so one text comparison covers them all and two
      // swapped fields would show.
      g_presence.push_back("activity " + a.details + "|" + a.state + "|" + a.largeImageKey + "|" + a.largeImageText +
                           "|" + a.smallImageKey + "|" + a.smallImageText + "|" + std::to_string(a.startTimestamp) +
                           "|" + std::to_string(a.endTimestamp) + "|" + std::to_string(a.partySize) + "|" +
                           std::to_string(a.partyMax));
    };
    g_iosHooks.discordReset = [] { g_presence.push_back("reset"); };
  }
  int32_t Request(uint32_t command, uint32_t inputs, uint32_t outputs,
                  std::initializer_list<RuntimeHle::IoVector> vectors) {
    // Overwrites the array at kVectors. A test that has called PutActivity must send its request
    // directly, or the ten vectors are lost.
    PutVectors(kVectors, vectors);
    return NAND_IOS_Ioctlv_HLE(kIosDolphinHandle, command, inputs, outputs, kVectors);
  }
  // The ten inputs of a presence request: six texts, two 64-bit times, two words.
  void PutActivity() {
    const char* texts[] = {"details", "state", "large", "large text", "small", "small text"};
    std::vector<RuntimeHle::IoVector> vectors;
    // Texts are placed 32 bytes apart, which holds the longest of them, 10 characters and a NUL.
    // After six texts the numbers start at kInput + 192.
    uint32_t at = kInput;
    for (const char* text : texts) {
      PutString(at, text);
      vectors.push_back({at, static_cast<uint32_t>(std::strlen(text) + 1)});
      at += 32;
    }
    // Times are two big-endian words, high word first, so the start time is 1700000000.
    Memory::Write32(at, 0);
    Memory::Write32(at + 4, 1700000000);
    // These words are not zero on purpose. Read in full they would give 0x100000002, so an end
    // time of 0 can only come from the length of 7.
    Memory::Write32(at + 8, 1);
    Memory::Write32(at + 12, 2);
    Memory::Write32(at + 16, 3);
    Memory::Write32(at + 20, 4);
    vectors.push_back({at, 8});
    vectors.push_back({at + 8, 7});  // too short for a time: 0
    vectors.push_back({at + 16, 4});
    vectors.push_back({at + 20, 4});
    // The list is built at run time, so it is written out by hand: 8 bytes for each vector, the
    // address first and the length at +4.
    for (size_t i = 0; i < vectors.size(); ++i) {
      Memory::Write32(kVectors + 8 * static_cast<uint32_t>(i), vectors[i].address);
      Memory::Write32(kVectors + 8 * static_cast<uint32_t>(i) + 4, vectors[i].length);
    }
  }
};

TEST_F(DolphinDeviceTest, OneOutputAnswers) {
  std::memcpy(Memory::GetPointer(0x80000000, 4), "RMCE", 4);
  struct Case {
    const char* name;
    uint32_t command;
    uint32_t length;
    std::string bytes;  // empty: refused, nothing written
  };
  // Lengths are given explicitly because the answers contain NULs, which would end a plain literal
  // early. The version is 23 characters and its NUL, so 23 bytes of room are refused instead of
  // cutting the text. The numbers are big-endian: 0x64 is 100 and 0x2b73a840 is 729000000.
  const Case cases[] = {
      {"version", 2, 24, std::string("Ferrowick-DolphinDevice", 24)},
      {"version one byte short", 2, 23, ""},
      {"speed limit", 3, 4, std::string("\0\0\0\x64", 4)},
      {"speed limit into 3 bytes", 3, 3, ""},
      {"CPU clock", 5, 4, std::string("\x2b\x73\xa8\x40", 4)},
      {"product code", 6, 8, std::string("RMCE01\0\0", 8)},
      {"product code into 7 bytes", 6, 7, ""},
      {"elapsed time into 3 bytes", 1, 3, ""},
      {"system time into 7 bytes", 10, 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(kOutput, 64);
    // One input before the output: the output is the vector after the inputs.
    const int32_t result = Request(c.command, 1, 1, {{kInput, 4}, {kOutput, c.length}});
    if (c.bytes.empty()) {
      EXPECT_EQ(result, kIosInvalid);
      EXPECT_TRUE(AllEqual(kOutput, 64));
    } else {
      EXPECT_EQ(result, kIosOk);
      // The answer must match and the rest of the 64 bytes must keep the pattern. For the 24-byte
      // version that leaves 40 bytes to check.
      EXPECT_EQ(GuestBytes(kOutput, static_cast<uint32_t>(c.bytes.size())), c.bytes);
      EXPECT_TRUE(
          AllEqual(kOutput + static_cast<uint32_t>(c.bytes.size()), 64 - static_cast<uint32_t>(c.bytes.size())));
    }
  }
  EXPECT_EQ(Request(2, 0, 2, {{kOutput, 64}, {kOutput, 64}}), kIosInvalid) << "two outputs";
  // The output claims 64 bytes but 8 are left in memory, so the claimed length does not count as
  // room.
  EXPECT_EQ(Request(2, 0, 1, {{kMemoryEnd - 8, 64}}), kIosInvalid) << "an output past memory";
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosDolphinHandle, 2, 0, 1, 0), kIosInvalid) << "no vector array";
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosDolphinHandle, 4, 3, 3, 0), kIosOk) << "set speed limit takes anything";
  const std::string errors = CaptureErrors([&] { EXPECT_EQ(Request(11, 0, 1, {{kOutput, 64}}), kIosInvalid); });
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Ioctlv: /dev/dolphin unsupported cmd=11"));
}

TEST_F(DolphinDeviceTest, Clocks) {
  const auto unixMilliseconds = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  // The host clock is read on both sides of the request, so the answer can be checked without an
  // exact value. The test needs the wall clock not to be set back between the readings.
  const uint64_t before = unixMilliseconds();
  ASSERT_EQ(Request(10, 0, 1, {{kOutput, 8}}), kIosOk);
  const uint64_t after = unixMilliseconds();
  // The 64-bit answer is stored as two words with the high one first.
  const uint64_t written = (uint64_t{Memory::Read32(kOutput)} << 32) | Memory::Read32(kOutput + 4);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);

  ASSERT_EQ(Request(1, 0, 1, {{kOutput, 4}}), kIosOk);
  const uint32_t first = Memory::Read32(kOutput);
  ASSERT_EQ(Request(1, 0, 1, {{kOutput, 4}}), kIosOk);
  EXPECT_GE(Memory::Read32(kOutput), first) << "elapsed time never runs back";
}

TEST_F(DolphinDeviceTest, RichPresence) {
  PutString(kInput, "123456");
  EXPECT_EQ(Request(7, 1, 0, {{kInput, 7}}), kIosOk);  // the NUL ends the text
  // Overwrites the client ID text at kInput, which is fine because that request has already been
  // answered.
  PutActivity();
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosDolphinHandle, 8, 10, 0, kVectors), kIosOk);
  // The reset takes no vectors, so an empty list and a missing array are both accepted, and each
  // gives one "reset".
  EXPECT_EQ(Request(9, 0, 0, {}), kIosOk);
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosDolphinHandle, 9, 0, 0, 0), kIosOk);
  EXPECT_THAT(g_presence,
              ElementsAre("client 123456", "activity details|state|large|large text|small|small text|1700000000|0|3|4",
                          "reset", "reset"));
}

TEST_F(DolphinDeviceTest, PresenceShapesAreCheckedFirst) {
  PutString(kInput, "123456");
  EXPECT_EQ(Request(7, 1, 1, {{kInput, 7}, {kOutput, 4}}), kIosInvalid);
  EXPECT_EQ(Request(7, 1, 0, {{0, 7}}), kIosInvalid);
  EXPECT_EQ(Request(7, 1, 0, {{kMemoryEnd - 2, 7}}), kIosInvalid);
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosDolphinHandle, 7, 1, 0, 0), kIosInvalid);
  // With length 0 the address is not looked at, so address 0 passes and the hook receives an empty
  // text. The same address with length 7 was refused above.
  EXPECT_EQ(Request(7, 1, 0, {{0, 0}}), kIosOk) << "an empty client ID";
  PutActivity();
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosDolphinHandle, 8, 9, 0, kVectors), kIosInvalid);
  // Replaces the address of the tenth vector, the last one, with a place 2 bytes before the end of
  // memory while its length stays 4. The nine before it are valid, so the device has to check all
  // inputs before it calls the hook.
  Memory::Write32(kVectors + 8 * 9, kMemoryEnd - 2);
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosDolphinHandle, 8, 10, 0, kVectors), kIosInvalid);
  EXPECT_EQ(Request(9, 1, 0, {{kInput, 4}}), kIosInvalid);
  // The one accepted request is the one logged. Every refusal above left the hooks uncalled.
  EXPECT_THAT(g_presence, ElementsAre("client "));
}

TEST_F(DolphinDeviceTest, PresenceOffInTheSettingsStillAnswers) {
  // Runs in a child process, so the changed setting and whatever the child has read from it do not
  // reach other tests. The guest must still get kIosOk for both requests, as a disabled feature is
  // not an error to it, while the recorder stays empty.
  EXPECT_EXIT(
      {
        const fs::path config = RuntimeConfigFile::ResolveConfigPath();
        fs::create_directories(config.parent_path());
        config_test::WriteFile(config, "[discord]\nenabled = false\n");
        PutString(kInput, "123456");
        const bool answered = Request(7, 1, 0, {{kInput, 7}}) == kIosOk && Request(9, 0, 0, {}) == kIosOk;
        std::_Exit(answered && g_presence.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
