// Choosing the console identity: the NAND root's key dump, else the one
// built into the program.
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <optional>
#include <vector>
#include <string_view>

#include "runtime/config/runtime_config_file.h"
#include "runtime/wii/es_crypto.h"
#include "runtime/wii/nand_root.h"

namespace WiiEsCrypto {
namespace {

// Offsets in "keys.bin" (big-endian).
constexpr size_t kDumpDeviceId = 0x124;
constexpr size_t kDumpPrivateKey = 0x128;
constexpr size_t kDumpMsId = 0x200;
constexpr size_t kDumpCaId = 0x204;
constexpr size_t kDumpKeyId = 0x208;
constexpr size_t kDumpSignature = 0x20C;

uint32_t GetWord(const uint8_t* bytes, size_t offset) {
  return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
         bytes[offset + 3];
}

// The fields of a whole dump; nothing when an ID is 0 or the key is all zero.
std::optional<Identity> ParseKeysBin(const std::array<uint8_t, kKeysBinSize>& dump) {
  Identity identity;
  identity.deviceId = GetWord(dump.data(), kDumpDeviceId);
  identity.msId = GetWord(dump.data(), kDumpMsId);
  identity.caId = GetWord(dump.data(), kDumpCaId);
  identity.keyId = GetWord(dump.data(), kDumpKeyId);
  std::copy_n(dump.begin() + kDumpPrivateKey, kPrivateKeySize, identity.privateKey.begin());
  std::copy_n(dump.begin() + kDumpSignature, kSignatureSize, identity.signature.begin());
  identity.loadedFromKeyDump = true;
  if (identity.deviceId == 0 || identity.caId == 0 || identity.msId == 0 || identity.keyId == 0) return std::nullopt;
  if (identity.privateKey == PrivateKey{}) return std::nullopt;
  return identity;
}

// Provisioned for consoles without a key dump. The signature is a real one
// over this identity's device certificate (bytes 0x080 to 0x17F), made once
// with a private authority key that is not kept; the tests hold that
// authority's public key and check it.
const Identity kBuiltInIdentity = {
    /*deviceId=*/0x0f3e5d21,
    /*caId=*/0x00000001,
    /*msId=*/0x00000002,
    /*keyId=*/0x3a1b2c4d,
    /*privateKey=*/
    {0x00, 0xdb, 0x7d, 0x5a, 0x23, 0x29, 0x15, 0xde, 0x4c, 0x4b, 0x97, 0xba, 0x85, 0x5b, 0x25,
     0x81, 0xe1, 0xfd, 0xfc, 0x9a, 0x26, 0xef, 0x05, 0x25, 0x2b, 0xc1, 0x46, 0x7f, 0x61, 0x77},
    /*signature=*/
    {0x00, 0x5d, 0x2f, 0xbe, 0x2f, 0xda, 0x6b, 0x30, 0xe3, 0x4b, 0x2f, 0x07, 0x89, 0xa0, 0x72,
     0xb4, 0xd9, 0xfc, 0xd8, 0x7e, 0x88, 0xd0, 0x2a, 0xdd, 0x4a, 0x9f, 0x3b, 0xe9, 0x36, 0x36,
     0x00, 0xff, 0x42, 0xd9, 0x42, 0x2b, 0x7e, 0x7b, 0xce, 0x3d, 0x24, 0x04, 0x33, 0x3f, 0xd5,
     0x0b, 0xa4, 0x01, 0xf7, 0x28, 0x03, 0x26, 0xc6, 0x1d, 0x2f, 0xf7, 0x57, 0xc7, 0x01, 0x26},
    /*loadedFromKeyDump=*/false,
};

}  // namespace

const Identity& DefaultIdentity() { return kBuiltInIdentity; }

const Identity& BuiltInIdentity() {
  static const Identity identity = IdentityFromSetting(RuntimeConfigFile::Get().es_identity).value_or(kBuiltInIdentity);
  return identity;
}

namespace {
// Exactly `digits` hexadecimal digits into bytes; nothing for another shape.
std::optional<std::vector<uint8_t>> HexBytes(std::string_view text, size_t digits) {
  if (text.size() != digits) return std::nullopt;
  std::vector<uint8_t> bytes(digits / 2);
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[i];
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (value < 0) return std::nullopt;
    bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] << 4 | value);
  }
  return bytes;
}

bool UsableKey(const PrivateKey& key) {
  try {
    MakePrivateKey(key);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

void ReportUnusableSetting(const char* key) {
  std::fprintf(stderr, "[wii] Config.toml [wii] %s is not usable; using the program's own\n", key);
}
}  // namespace

std::optional<Identity> IdentityFromSetting(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::optional<std::vector<uint8_t>> bytes = HexBytes(*text, 212);
  Identity identity;
  if (bytes) {
    const uint8_t* p = bytes->data();
    identity.deviceId = GetWord(p, 0);
    identity.caId = GetWord(p, 4);
    identity.msId = GetWord(p, 8);
    identity.keyId = GetWord(p, 12);
    std::copy_n(p + 16, kPrivateKeySize, identity.privateKey.begin());
    std::copy_n(p + 16 + kPrivateKeySize, kSignatureSize, identity.signature.begin());
  }
  if (!bytes || identity.deviceId == 0 || identity.caId == 0 || identity.msId == 0 || identity.keyId == 0 ||
      !UsableKey(identity.privateKey)) {
    ReportUnusableSetting("es_identity");
    return std::nullopt;
  }
  return identity;
}

std::optional<PrivateKey> ApPrivateKeyFromSetting(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::optional<std::vector<uint8_t>> bytes = HexBytes(*text, 2 * kPrivateKeySize);
  PrivateKey key{};
  if (bytes) std::copy(bytes->begin(), bytes->end(), key.begin());
  if (!bytes || !UsableKey(key)) {
    ReportUnusableSetting("ap_private_key");
    return std::nullopt;
  }
  return key;
}

std::optional<Identity> LoadIdentityFromKeysBin(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file.is_open()) return std::nullopt;
  const std::streamoff size = file.tellg();
  if (size < static_cast<std::streamoff>(kKeysBinSize)) return std::nullopt;  // also -1 for no position
  std::array<uint8_t, kKeysBinSize> dump{};
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(dump.data()), static_cast<std::streamsize>(dump.size()))) return std::nullopt;
  std::optional<Identity> identity = ParseKeysBin(dump);
  if (!identity) return std::nullopt;
  try {
    MakePrivateKey(identity->privateKey);
  } catch (const std::invalid_argument&) {
    std::fprintf(stderr, "[nand] keys.bin holds a private key outside the sect233r1 subgroup; using the built-in "
                         "identity: %s\n", path.string().c_str());
    return std::nullopt;
  }
  return identity;
}

std::optional<Identity> LoadIdentityFromNand(const std::filesystem::path& root) {
  if (root.empty()) return std::nullopt;
  return LoadIdentityFromKeysBin(root / "keys.bin");
}

const Identity& CurrentIdentity() {
  static const Identity identity = [] {
    std::optional<Identity> fromNand = LoadIdentityFromNand(RuntimeNandPath::DiscoverNandRootPath());
    return fromNand ? *fromNand : BuiltInIdentity();
  }();
  return identity;
}

}  // namespace WiiEsCrypto
