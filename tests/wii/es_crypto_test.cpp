// The ES identity, certificates and signatures. Signatures are checked with
// OpenSSL, not with the library that made them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/wii/es_crypto.h"
#include "runtime/wii/nand_root.h"
#include "tests/config/config_test_support.h"
#include "tests/wii/openssl_ecdsa.h"

namespace {

namespace fs = std::filesystem;
using namespace WiiEsCrypto;
using config_test::TempFolder;
using wii_test::OpenSslVerifies;

// sect233r1's subgroup order and base point (SEC 2).
constexpr PrivateKey kOrder = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0xe9, 0x74, 0xe7, 0x2f,
                               0x8a, 0x69, 0x22, 0x03, 0x1d, 0x26, 0x03, 0xcf, 0xe0, 0xd7};
constexpr PublicKey kBasePoint = {
    0x00, 0xfa, 0xc9, 0xdf, 0xcb, 0xac, 0x83, 0x13, 0xbb, 0x21, 0x39, 0xf1, 0xbb, 0x75, 0x5f,
    0xef, 0x65, 0xbc, 0x39, 0x1f, 0x8b, 0x36, 0xf8, 0xf8, 0xeb, 0x73, 0x71, 0xfd, 0x55, 0x8b,
    0x01, 0x00, 0x6a, 0x08, 0xa4, 0x19, 0x03, 0x35, 0x06, 0x78, 0xe5, 0x85, 0x28, 0xbe, 0xbf,
    0x8a, 0x0b, 0xef, 0xf8, 0x67, 0xa7, 0xca, 0x36, 0x71, 0x6f, 0x7e, 0x01, 0xf8, 0x10, 0x52};
// The authority that signed the built-in identity's device certificate.
constexpr PublicKey kBuiltInAuthority = {
    0x00, 0x71, 0x3d, 0x5e, 0x83, 0x46, 0xf7, 0xb6, 0x44, 0x4c, 0xaa, 0x27, 0xcc, 0x15, 0x93,
    0xbf, 0x79, 0x34, 0xc9, 0x92, 0xa4, 0xd2, 0xfe, 0x59, 0x34, 0xbc, 0x31, 0x7b, 0x90, 0x50,
    0x00, 0xe8, 0x60, 0xd5, 0x0c, 0xf0, 0x97, 0xc8, 0x8f, 0x55, 0xeb, 0xfc, 0xb7, 0x1f, 0x4e,
    0xc3, 0x2c, 0x81, 0xd4, 0x81, 0x8b, 0xcb, 0xba, 0xbf, 0xb2, 0x80, 0x42, 0xe0, 0xcb, 0x86};

constexpr PrivateKey kDumpKey = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11,
                                 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                                 0xcc, 0xdd, 0xee, 0xff, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab};

PrivateKey Plus(PrivateKey key, int delta) {
  int carry = delta;
  for (size_t i = key.size(); i-- > 0 && carry != 0;) {
    const int sum = key[i] + carry;
    key[i] = static_cast<uint8_t>(sum & 0xFF);
    carry = sum < 0 ? -1 : sum >> 8;
  }
  return key;
}

PrivateKey Small(uint8_t value) {
  PrivateKey key{};
  key.back() = value;
  return key;
}

uint32_t WordAt(const uint8_t* bytes, size_t offset) {
  return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
         bytes[offset + 3];
}

// The 64 bytes of a name field: the text, then NULs.
std::string NameField(const std::string& text) {
  std::string field = text;
  field.resize(64, '\0');
  return field;
}
std::string Bytes(const uint8_t* at, size_t size) { return std::string(reinterpret_cast<const char*>(at), size); }
bool AllZero(const uint8_t* at, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (at[i] != 0) return false;
  }
  return true;
}

struct DumpFields {
  uint32_t deviceId = 18;
  uint32_t caId = 1;
  uint32_t msId = 2;
  uint32_t keyId = 0x77;
  PrivateKey key = kDumpKey;
  size_t size = kKeysBinSize;
};

void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A key dump with every other byte non-zero, so only the named fields matter.
std::vector<uint8_t> KeysBin(const DumpFields& f) {
  std::vector<uint8_t> bytes(f.size);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x40 + i % 61);
  if (f.size < 0x248) return bytes;
  PutWord(bytes, 0x124, f.deviceId);
  std::copy(f.key.begin(), f.key.end(), bytes.begin() + 0x128);
  PutWord(bytes, 0x200, f.msId);
  PutWord(bytes, 0x204, f.caId);
  PutWord(bytes, 0x208, f.keyId);
  for (size_t i = 0; i < kSignatureSize; ++i) bytes[0x20C + i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Identity DumpIdentity() {
  Identity identity;
  identity.deviceId = 18;
  identity.caId = 1;
  identity.msId = 2;
  identity.keyId = 0x77;
  identity.privateKey = kDumpKey;
  for (size_t i = 0; i < kSignatureSize; ++i) identity.signature[i] = static_cast<uint8_t>(i + 1);
  identity.loadedFromKeyDump = true;
  return identity;
}

TEST(EsKeysBin, OnlyACompleteDumpOfAtLeast1024BytesIsUsed) {
  struct Case {
    const char* name;
    std::optional<DumpFields> dump;  // none: no "keys.bin" at all
    bool usable;
    const char* warning = "";  // the start of what standard error shows
  };
  DumpFields zeroKey;
  zeroKey.key = PrivateKey{};
  DumpFields keyIsOrder;
  keyIsOrder.key = kOrder;
  const Case cases[] = {
      {"a complete 1024-byte dump", DumpFields{}, true},
      {"a longer dump: only the first 1024 bytes count", DumpFields{.size = 4096}, true},
      {"1023 bytes", DumpFields{.size = 1023}, false},
      {"no keys.bin", std::nullopt, false},
      {"device ID 0", DumpFields{.deviceId = 0}, false},
      {"CA ID 0", DumpFields{.caId = 0}, false},
      {"MS ID 0", DumpFields{.msId = 0}, false},
      {"key ID 0", DumpFields{.keyId = 0}, false},
      {"an all-zero private key", zeroKey, false},
      // No key pair can be made from it: every certificate would throw.
      {"a private key equal to the subgroup order", keyIsOrder, false,
       "[nand] keys.bin holds a private key outside the sect233r1 subgroup; using the built-in identity: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    if (c.dump) WriteFile(root / "keys.bin", KeysBin(*c.dump));
    ::testing::internal::CaptureStderr();
    const std::optional<Identity> identity = LoadIdentityFromNand(root.path());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.substr(0, std::strlen(c.warning)), c.warning);
    if (c.warning[0] == '\0') {
      EXPECT_EQ(errors, "");
    }
    ASSERT_EQ(identity.has_value(), c.usable);
    if (!identity) continue;
    const Identity expected = DumpIdentity();
    EXPECT_EQ(identity->deviceId, expected.deviceId);
    EXPECT_EQ(identity->caId, expected.caId);
    EXPECT_EQ(identity->msId, expected.msId);
    EXPECT_EQ(identity->keyId, expected.keyId);
    EXPECT_EQ(identity->privateKey, expected.privateKey);
    EXPECT_EQ(identity->signature, expected.signature);
    EXPECT_TRUE(identity->loadedFromKeyDump);
  }
}

TEST(EsKeysBin, AnEmptyRootOrAFolderNamedKeysBinGivesNothing) {
  EXPECT_FALSE(LoadIdentityFromNand(fs::path()).has_value());
  TempFolder root;
  fs::create_directories(root / "keys.bin");
  EXPECT_FALSE(LoadIdentityFromNand(root.path()).has_value());
}

TEST(EsCertificates, TheDeviceCertificateCarriesTheDumpsNamesKeyAndStoredSignature) {
  const Identity identity = DumpIdentity();
  const Certificate cert = GetDeviceCertificate(identity);
  EXPECT_EQ(WordAt(cert.data(), 0x000), 0x00010002u);
  EXPECT_EQ(Bytes(cert.data() + 0x004, 60), Bytes(identity.signature.data(), 60));
  EXPECT_TRUE(AllZero(cert.data() + 0x040, 64));
  EXPECT_EQ(Bytes(cert.data() + 0x080, 64), NameField("Root-CA00000001-MS00000002"));
  EXPECT_EQ(WordAt(cert.data(), 0x0C0), 2u);
  EXPECT_EQ(Bytes(cert.data() + 0x0C4, 64), NameField("NG00000012"));
  EXPECT_EQ(WordAt(cert.data(), 0x104), 0x77u);
  const PublicKey pub = PrivToPub(identity.privateKey);
  EXPECT_EQ(Bytes(cert.data() + 0x108, 60), Bytes(pub.data(), 60));
  EXPECT_TRUE(AllZero(cert.data() + 0x144, 60));
}

TEST(EsCertificates, SignMakesAnApCertificateTheDeviceKeyVouchesFor) {
  const Identity identity = DumpIdentity();
  const Certificate device = GetDeviceCertificate(identity);
  const std::string data = "a title's save banner";
  std::array<uint8_t, 60> signature{};
  std::array<uint8_t, 384> ap{};
  Sign(0x0001000012345678ull, reinterpret_cast<const uint8_t*>(data.data()), data.size(), identity, signature.data(),
       ap.data());

  EXPECT_EQ(WordAt(ap.data(), 0x000), 0x00010002u);
  EXPECT_TRUE(AllZero(ap.data() + 0x040, 64));
  EXPECT_EQ(Bytes(ap.data() + 0x080, 64), NameField("Root-CA00000001-MS00000002-NG00000012"));
  EXPECT_EQ(WordAt(ap.data(), 0x0C0), 2u);
  EXPECT_EQ(Bytes(ap.data() + 0x0C4, 64), NameField("AP0001000012345678"));
  EXPECT_EQ(WordAt(ap.data(), 0x104), 0u);
  const PublicKey apPub = PrivToPub(ApPrivateKey());
  EXPECT_EQ(Bytes(ap.data() + 0x108, 60), Bytes(apPub.data(), 60));
  EXPECT_TRUE(AllZero(ap.data() + 0x144, 60));

  // The device certificate's key verifies the AP certificate, whose key
  // verifies the data.
  EXPECT_TRUE(OpenSslVerifies(device.data() + 0x108, ap.data() + 0x080, 0x100, ap.data() + 0x004));
  EXPECT_TRUE(
      OpenSslVerifies(ap.data() + 0x108, reinterpret_cast<const uint8_t*>(data.data()), data.size(), signature.data()));
  const std::string other = "a title's save bannes";
  EXPECT_FALSE(
      OpenSslVerifies(ap.data() + 0x108, reinterpret_cast<const uint8_t*>(other.data()), other.size(), signature.data()));
}

// The certificate is made and signed before anything is written, so a key
// that cannot sign leaves the caller's arrays as they were.
TEST(EsCertificates, ASignFailureWritesNeitherOutput) {
  Identity identity = DumpIdentity();
  identity.privateKey = kOrder;
  const uint8_t data[] = {1, 2, 3};
  std::array<uint8_t, 60> signature;
  std::array<uint8_t, 384> ap;
  signature.fill(0xA5);
  ap.fill(0xA5);
  try {
    Sign(1, data, sizeof data, identity, signature.data(), ap.data());
    ADD_FAILURE() << "signed";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Wii ES private key is outside the sect233r1 subgroup");
  }
  for (const uint8_t byte : signature) ASSERT_EQ(byte, 0xA5);
  for (const uint8_t byte : ap) ASSERT_EQ(byte, 0xA5);
}

TEST(EsSignatures, ThePublicKeyVerifiesAndTwoSignaturesOfOneMessageDiffer) {
  const std::string message = "abc";
  const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
  const PublicKey pub = PrivToPub(kDumpKey);
  const Signature first = SignMessage(kDumpKey, bytes, message.size());
  const Signature second = SignMessage(kDumpKey, bytes, message.size());
  EXPECT_TRUE(OpenSslVerifies(pub.data(), bytes, message.size(), first.data()));
  EXPECT_TRUE(OpenSslVerifies(pub.data(), bytes, message.size(), second.data()));
  EXPECT_NE(first, second);
  const PublicKey otherPub = PrivToPub(Small(5));
  EXPECT_FALSE(OpenSslVerifies(otherPub.data(), bytes, message.size(), first.data()));
  // An empty message is signed too.
  const Signature empty = SignMessage(kDumpKey, nullptr, 0);
  EXPECT_TRUE(OpenSslVerifies(pub.data(), bytes, 0, empty.data()));
}

TEST(EsSignatures, EachThreadSignsWithItsOwnPool) {
  const std::string message = "from several threads";
  const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
  std::array<Signature, 4> signatures{};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < signatures.size(); ++i) {
    threads.emplace_back([&, i] { signatures[i] = SignMessage(kDumpKey, bytes, message.size()); });
  }
  for (std::thread& thread : threads) thread.join();
  const PublicKey pub = PrivToPub(kDumpKey);
  for (const Signature& signature : signatures) {
    EXPECT_TRUE(OpenSslVerifies(pub.data(), bytes, message.size(), signature.data()));
  }
  EXPECT_NE(signatures[0], signatures[1]);
}

TEST(EsKeys, PrivateKeysAreTakenModuloTheSubgroupOrder) {
  struct Case {
    const char* name;
    PrivateKey key;
    bool rejected;
    PublicKey expected;  // when accepted
  };
  // -G has G's x and x XOR y as its y on a binary curve.
  PublicKey minusBase = kBasePoint;
  for (size_t i = 0; i < 30; ++i) minusBase[30 + i] = kBasePoint[i] ^ kBasePoint[30 + i];
  const Case cases[] = {
      {"1 gives the base point", Small(1), false, kBasePoint},
      {"order + 1 is reduced to 1", Plus(kOrder, 1), false, kBasePoint},
      {"order - 1 gives minus the base point", Plus(kOrder, -1), false, minusBase},
      {"the order itself is refused", kOrder, true, {}},
      {"zero is refused", PrivateKey{}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rejected) {
      try {
        MakePrivateKey(c.key);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Wii ES private key is outside the sect233r1 subgroup");
      }
      EXPECT_THROW(PrivToPub(c.key), std::invalid_argument);
      EXPECT_THROW(SignMessage(c.key, nullptr, 0), std::invalid_argument);
    } else {
      EXPECT_EQ(PrivToPub(c.key), c.expected);
    }
  }
}

TEST(EsKeys, AKeyAboveTheOrderSignsAsItsRemainder) {
  const PrivateKey above = Plus(kOrder, 7);
  const std::string message = "reduced";
  const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
  const Signature signature = SignMessage(above, bytes, message.size());
  EXPECT_TRUE(OpenSslVerifies(PrivToPub(Small(7)).data(), bytes, message.size(), signature.data()));
}

TEST(EsKeys, Hex16GivesTheHighWordsDigitsThenTheLowWords) {
  struct Case {
    uint64_t value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0000000000000000"},
      {0x0001000012345678ull, "0001000012345678"},
      {0xABCDEF0000000001ull, "abcdef0000000001"},
      {0xFFFFFFFFFFFFFFFFull, "ffffffffffffffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex16(c.value), c.text) << std::hex << c.value;
}

TEST(EsIdentity, TheBuiltInIdentityIsCompleteAndItsCertificateIsSigned) {
  const Identity& builtIn = BuiltInIdentity();
  EXPECT_FALSE(builtIn.loadedFromKeyDump);
  EXPECT_NE(builtIn.deviceId, 0u);
  EXPECT_NE(builtIn.caId, 0u);
  EXPECT_NE(builtIn.msId, 0u);
  EXPECT_NE(builtIn.keyId, 0u);
  const Certificate cert = GetDeviceCertificate(builtIn);
  EXPECT_TRUE(OpenSslVerifies(kBuiltInAuthority.data(), cert.data() + 0x080, 0x100, cert.data() + 0x004));
}

// The identity is chosen once per process, so each choice runs in a child.
TEST(EsIdentity, TheCurrentIdentityComesFromTheNandRootsDumpElseIsBuiltIn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder withDump;
  WriteFile(withDump / "keys.bin", KeysBin(DumpFields{}));
  TempFolder withoutDump;
  struct Case {
    const char* name;
    fs::path root;
    uint32_t deviceId;
    bool fromDump;
  };
  const Case cases[] = {
      {"a usable keys.bin", withDump.path(), 18, true},
      {"no keys.bin", withoutDump.path(), BuiltInIdentity().deviceId, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto child = [&c] {
          // The override stands for the process's NAND root; the console
          // settings file is made in it as in any root.
          RuntimeNandPath::NandRootOverride() = c.root;
          const Identity& first = CurrentIdentity();
          const Identity& again = CurrentIdentity();
          // The five-argument Sign signs with the current identity.
          const uint8_t data[] = {1, 2, 3};
          std::array<uint8_t, 60> signature{};
          std::array<uint8_t, 384> ap{};
          Sign(0x0001000052454630ull, data, sizeof data, signature.data(), ap.data());
          const Certificate device = GetDeviceCertificate(first);
          const bool ok = &first == &again && first.deviceId == c.deviceId &&
                          first.loadedFromKeyDump == c.fromDump &&
                          OpenSslVerifies(device.data() + 0x108, ap.data() + 0x080, 0x100, ap.data() + 0x004);
          std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace

namespace {

std::string HexOf(const uint8_t* bytes, size_t size) {
  std::string text;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// The setting's text of an identity: the four IDs, the key, the signature.
std::string IdentityText(const Identity& identity) {
  std::string text;
  for (const uint32_t id : {identity.deviceId, identity.caId, identity.msId, identity.keyId}) {
    const uint8_t word[4] = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                             static_cast<uint8_t>(id)};
    text += HexOf(word, 4);
  }
  return text + HexOf(identity.privateKey.data(), kPrivateKeySize) + HexOf(identity.signature.data(), kSignatureSize);
}

TEST(EsSettings, TheProvisionedIdentityAndApKeyAreReadStrictlyAndNeverShown) {
  Identity other = DefaultIdentity();
  other.deviceId = 0x01020304;
  other.privateKey = Small(7);
  const std::string good = IdentityText(other);
  std::string upper = good;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  const struct {
    const char* name;
    std::optional<std::string> text;
    bool used;
    bool reported;
  } identities[] = {
      {"absent: silently the program's own", std::nullopt, false, false},
      {"a usable identity", good, true, false},
      {"upper-case digits", upper, true, false},
      {"one digit short", good.substr(1), false, true},
      {"a character that is no digit", "g" + good.substr(1), false, true},
      {"a device ID of 0", "00000000" + good.substr(8), false, true},
      {"a private key equal to the subgroup order",
       good.substr(0, 32) + HexOf(kOrder.data(), kPrivateKeySize) + good.substr(92), false, true},
  };
  for (const auto& c : identities) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const std::optional<Identity> identity = IdentityFromSetting(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(identity.has_value(), c.used);
    if (c.used) {
      EXPECT_EQ(identity->deviceId, 0x01020304u);
      EXPECT_EQ(identity->caId, other.caId);
      EXPECT_EQ(identity->privateKey, other.privateKey);
      EXPECT_EQ(identity->signature, other.signature);
      EXPECT_FALSE(identity->loadedFromKeyDump);
    }
    EXPECT_EQ(err, c.reported ? "[wii] Config.toml [wii] es_identity is not usable; using the program's own\n" : "");
  }

  const struct {
    const char* name;
    std::optional<std::string> text;
    bool used;
  } apKeys[] = {
      {"absent", std::nullopt, false},
      {"a usable key", HexOf(Small(9).data(), kPrivateKeySize), true},
      {"zero", std::string(60, '0'), false},
      {"too long", HexOf(Small(9).data(), kPrivateKeySize) + "00", false},
  };
  for (const auto& c : apKeys) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const std::optional<PrivateKey> key = ApPrivateKeyFromSetting(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(key.has_value(), c.used);
    if (c.used) {
      EXPECT_EQ(*key, Small(9));
    }
    // A refused key is named, its value never printed.
    EXPECT_EQ(err.empty(), c.used || !c.text);
    if (c.text) {
      EXPECT_EQ(err.find(*c.text), std::string::npos);
    }
  }
}

}  // namespace
