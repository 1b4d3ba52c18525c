// The console identity behind the ES device: the device ("NG") key pair with
// its authority-signed certificate, application ("AP") certificates signed by
// the device key, and ECDSA signatures over sect233r1 with SHA-1.
//
// The identity comes from the console's key backup "keys.bin" in the NAND
// root when it holds a usable one, else from the identity built into the
// program. Certificates and signatures are written into caller-owned arrays;
// signing may run on any thread (each thread keeps its own random pool).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <cryptopp/eccrypto.h>
#include <cryptopp/ec2n.h>
#include <cryptopp/sha.h>

namespace WiiEsCrypto {

constexpr size_t kPrivateKeySize = 30;  // a sect233r1 scalar, big-endian
constexpr size_t kPublicKeySize = 60;   // x then y, 30 bytes each
constexpr size_t kSignatureSize = 60;   // r then s, 30 bytes each
constexpr size_t kCertificateSize = 384;
constexpr size_t kKeysBinSize = 1024;

using PrivateKey = std::array<uint8_t, kPrivateKeySize>;
using PublicKey = std::array<uint8_t, kPublicKeySize>;
using Signature = std::array<uint8_t, kSignatureSize>;
using Certificate = std::array<uint8_t, kCertificateSize>;

// Where the certificate's fields lie (all integers big-endian).
constexpr size_t kCertSignatureType = 0x000;  // 0x00010002
constexpr size_t kCertSignature = 0x004;
constexpr size_t kCertIssuer = 0x080;  // 64 bytes, ASCII, NUL-padded
constexpr size_t kCertKeyType = 0x0C0;  // 2
constexpr size_t kCertSubject = 0x0C4;  // 64 bytes, ASCII, NUL-padded
constexpr size_t kCertKeyId = 0x104;
constexpr size_t kCertPublicKey = 0x108;
// A certificate's signature covers its bytes from the issuer to the end.
constexpr size_t kCertSignedBegin = 0x080;
constexpr size_t kCertSignedSize = 0x100;
constexpr uint32_t kEccSignatureType = 0x00010002;
constexpr uint32_t kEccKeyType = 2;

struct Identity {
  uint32_t deviceId = 0;  // the console's NG ID; names the device certificate
  uint32_t caId = 0;      // issuing certificate authority
  uint32_t msId = 0;      // its signing sub-authority
  uint32_t keyId = 0;     // stored in the device certificate
  PrivateKey privateKey{};
  Signature signature{};  // the authority's signature over the device certificate
  bool loadedFromKeyDump = false;
};

using EcdsaPrivateKey = CryptoPP::ECDSA<CryptoPP::EC2N, CryptoPP::SHA1>::PrivateKey;

// The process's identity, chosen on first use: the NAND root's "keys.bin"
// when usable, else the built-in identity. Thread-safe.
const Identity& CurrentIdentity();
// The identity the program is provisioned with (never from a key dump):
// Config.toml's "[wii]" "es_identity" when it holds a usable one, else the
// program's own. Decided on first use.
const Identity& BuiltInIdentity();
// The program's own identity, whatever the settings say.
const Identity& DefaultIdentity();

// The settings' texts, read strictly: "es_identity" is 212 hexadecimal
// digits (device, CA, MS and key IDs, 8 each, then the private key's 60 and
// the signature's 120), "ap_private_key" 60. Nothing, with a "[wii] " line
// naming the key (never its value), for a text of another shape, an ID of 0
// or a private key that is 0 modulo the subgroup order; nothing, silently,
// for an absent setting.
std::optional<Identity> IdentityFromSetting(const std::optional<std::string>& text);
std::optional<PrivateKey> ApPrivateKeyFromSetting(const std::optional<std::string>& text);

// Nothing for an empty root; else LoadIdentityFromKeysBin(root / "keys.bin").
std::optional<Identity> LoadIdentityFromNand(const std::filesystem::path& root);
// Nothing when the file does not open, is shorter than 1024 bytes, cannot be
// read, has an ID of 0 or an all-zero private key; nothing either, with a
// "[nand] " line, for a private key that is 0 modulo the curve's subgroup
// order (no key pair can be made from it, so every certificate would fail).
// Only the first 1024 bytes are read.
std::optional<Identity> LoadIdentityFromKeysBin(const std::filesystem::path& path);

// The identity's device certificate, carrying its stored signature.
// Throws std::invalid_argument for a private key outside the subgroup.
Certificate GetDeviceCertificate(const Identity& identity);

// The title's AP certificate, signed by the identity's device key, into
// `certificate`, and the AP key's signature over the data into `signature`.
// Throws the exceptions of MakePrivateKey and SignMessage.
void Sign(uint64_t titleId, const uint8_t* data, size_t size, uint8_t* signature, uint8_t* certificate);
void Sign(uint64_t titleId, const uint8_t* data, size_t size, const Identity& identity, uint8_t* signature,
          uint8_t* certificate);

// The public point of a private key: x then y, 30 big-endian bytes each.
PublicKey PrivToPub(const PrivateKey& key);
// The key reduced modulo the subgroup order; throws std::invalid_argument
// "Wii ES private key is outside the sect233r1 subgroup" when that gives 0.
EcdsaPrivateKey MakePrivateKey(const PrivateKey& key);
// r then s; a fresh random nonce each time, so two signatures of the same
// message differ. Throws std::runtime_error when the signer's sizes are off.
Signature SignMessage(const PrivateKey& key, const uint8_t* message, size_t length);

// 16 lower-case hexadecimal digits: the high word's 8, then the low word's.
std::string Hex16(uint64_t value);

// The AP private key every title's certificate carries the public key of:
// Config.toml's "[wii]" "ap_private_key" when usable, else the program's own.
// Decided on first use.
const PrivateKey& ApPrivateKey();

}  // namespace WiiEsCrypto
