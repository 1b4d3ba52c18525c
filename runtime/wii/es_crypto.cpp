// Certificates and ECDSA over sect233r1 with SHA-1 for the ES device.
#include "runtime/wii/es_crypto.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <cryptopp/integer.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>

#include "runtime/config/runtime_config_file.h"

namespace WiiEsCrypto {
namespace {

using GroupParameters = CryptoPP::DL_GroupParameters_EC<CryptoPP::EC2N>;
using Signer = CryptoPP::ECDSA<CryptoPP::EC2N, CryptoPP::SHA1>::Signer;

constexpr size_t kNameSize = 64;

// Every title's AP key unless the settings give another. Any scalar that is not 0 modulo the subgroup order
// would do; this one lies below the order, so it is used as it stands.
constexpr PrivateKey kApPrivateKey = {
    0x00, 0x7a, 0x41, 0x3c, 0x96, 0x0e, 0x52, 0xd8, 0x1b, 0x6f, 0xc4, 0x27, 0x90, 0x35, 0xe1,
    0x4d, 0xb8, 0x02, 0x69, 0xfa, 0x13, 0x87, 0x5c, 0xae, 0x31, 0xd6, 0x48, 0x9b, 0x0c, 0x75,
};

// A copy per call: the group's lazily filled caches are not meant to be
// shared between threads, and signing may run on several. The lookup by
// name, which fills Crypto++'s table of named curves on first use, runs once
// under our own one-time initialisation so concurrent first signatures never
// meet inside it.
GroupParameters Sect233r1() {
  static const GroupParameters named(CryptoPP::ASN1::sect233r1());
  return named;
}

// Each thread's own pool, made on its first signature and kept until the
// thread ends, so signing needs no lock.
CryptoPP::AutoSeededRandomPool& ThreadRandomPool() {
  thread_local CryptoPP::AutoSeededRandomPool pool(/*blocking=*/false, /*seedSize=*/32);
  return pool;
}

void PutWord(uint8_t* out, size_t offset, uint32_t value) {
  out[offset] = static_cast<uint8_t>(value >> 24);
  out[offset + 1] = static_cast<uint8_t>(value >> 16);
  out[offset + 2] = static_cast<uint8_t>(value >> 8);
  out[offset + 3] = static_cast<uint8_t>(value);
}

void PutName(uint8_t* out, size_t offset, std::string_view name) {
  std::memcpy(out + offset, name.data(), name.size() < kNameSize ? name.size() : kNameSize);
}

std::string Hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string DeviceIssuer(const Identity& identity) {
  return "Root-CA" + Hex8(identity.caId) + "-MS" + Hex8(identity.msId);
}

// Type, issuer, key type, subject, key ID and public key; the signature and
// the padding stay zero.
Certificate UnsignedCertificate(std::string_view issuer, std::string_view subject, uint32_t keyId,
                                const PublicKey& publicKey) {
  Certificate cert{};
  PutWord(cert.data(), kCertSignatureType, kEccSignatureType);
  PutName(cert.data(), kCertIssuer, issuer);
  PutWord(cert.data(), kCertKeyType, kEccKeyType);
  PutName(cert.data(), kCertSubject, subject);
  PutWord(cert.data(), kCertKeyId, keyId);
  std::memcpy(cert.data() + kCertPublicKey, publicKey.data(), publicKey.size());
  return cert;
}

}  // namespace

const PrivateKey& ApPrivateKey() {
  static const PrivateKey key = ApPrivateKeyFromSetting(RuntimeConfigFile::Get().es_ap_private_key).value_or(kApPrivateKey);
  return key;
}

std::string Hex16(uint64_t value) {
  return Hex8(static_cast<uint32_t>(value >> 32)) + Hex8(static_cast<uint32_t>(value));
}

EcdsaPrivateKey MakePrivateKey(const PrivateKey& key) {
  const GroupParameters params = Sect233r1();
  CryptoPP::Integer exponent(key.data(), key.size(), CryptoPP::Integer::UNSIGNED, CryptoPP::BIG_ENDIAN_ORDER);
  exponent %= params.GetSubgroupOrder();
  if (exponent.IsZero()) throw std::invalid_argument("Wii ES private key is outside the sect233r1 subgroup");
  EcdsaPrivateKey privateKey;
  privateKey.Initialize(params, exponent);
  return privateKey;
}

PublicKey PrivToPub(const PrivateKey& key) {
  const EcdsaPrivateKey privateKey = MakePrivateKey(key);
  const CryptoPP::EC2N::Point point =
      privateKey.GetGroupParameters().ExponentiateBase(privateKey.GetPrivateExponent());
  PublicKey out{};
  point.x.Encode(out.data(), kPrivateKeySize);
  point.y.Encode(out.data() + kPrivateKeySize, kPrivateKeySize);
  return out;
}

namespace {

// Crypto++ makes the signer's shared algorithm objects on first use behind
// fences that ThreadSanitizer cannot follow. One signature made under our own
// one-time initialisation creates them before any two threads can meet there.
void MakeSignerSingletonsOnce() {
  static const bool ready = [] {
    PrivateKey one{};
    one.back() = 1;
    const Signer signer(MakePrivateKey(one));
    CryptoPP::AutoSeededRandomPool pool(/*blocking=*/false, /*seedSize=*/32);
    static constexpr uint8_t kByte = 0;
    Signature unused{};
    if (signer.SignatureLength() == kSignatureSize) signer.SignMessage(pool, &kByte, 1, unused.data());
    return true;
  }();
  (void)ready;
}

}  // namespace

Signature SignMessage(const PrivateKey& key, const uint8_t* message, size_t length) {
  MakeSignerSingletonsOnce();
  const Signer signer(MakePrivateKey(key));
  if (signer.SignatureLength() != kSignatureSize) {
    throw std::runtime_error("Crypto++ returned an unexpected sect233r1 signature size");
  }
  // The signer hashes nothing from a null pointer; an empty message still
  // gets a signature.
  static constexpr uint8_t kEmpty = 0;
  Signature out{};
  const size_t written =
      signer.SignMessage(ThreadRandomPool(), length == 0 ? &kEmpty : message, length, out.data());
  if (written != kSignatureSize) throw std::runtime_error("Crypto++ produced a truncated Wii ES signature");
  return out;
}

Certificate GetDeviceCertificate(const Identity& identity) {
  Certificate cert = UnsignedCertificate(DeviceIssuer(identity), "NG" + Hex8(identity.deviceId), identity.keyId,
                                         PrivToPub(identity.privateKey));
  std::memcpy(cert.data() + kCertSignature, identity.signature.data(), identity.signature.size());
  return cert;
}

void Sign(uint64_t titleId, const uint8_t* data, size_t size, const Identity& identity, uint8_t* signature,
          uint8_t* certificate) {
  // Everything is made before anything is written, so a throw leaves the
  // caller's arrays as they were.
  Certificate cert = UnsignedCertificate(DeviceIssuer(identity) + "-NG" + Hex8(identity.deviceId),
                                         "AP" + Hex16(titleId), 0, PrivToPub(ApPrivateKey()));
  const Signature certSignature = SignMessage(identity.privateKey, cert.data() + kCertSignedBegin, kCertSignedSize);
  std::memcpy(cert.data() + kCertSignature, certSignature.data(), certSignature.size());
  const Signature dataSignature = SignMessage(ApPrivateKey(), data, size);
  std::memcpy(certificate, cert.data(), cert.size());
  std::memcpy(signature, dataSignature.data(), dataSignature.size());
}

void Sign(uint64_t titleId, const uint8_t* data, size_t size, uint8_t* signature, uint8_t* certificate) {
  Sign(titleId, data, size, CurrentIdentity(), signature, certificate);
}

}  // namespace WiiEsCrypto
