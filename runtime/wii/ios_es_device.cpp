// "/dev/es": the console's device ID and certificate, the title ID, and
// signatures made with the title's certificate.
#include <array>
#include <cstdint>
#include <exception>

#include "runtime/cpu/memory.h"
#include "runtime/wii/es_crypto.h"
#include "runtime/wii/ios_device.h"
#include "runtime/wii/ios_guest_memory.h"
#include "runtime/wii/nand_file_system.h"

namespace {

constexpr uint32_t kGetDeviceId = 7;
constexpr uint32_t kGetDeviceCertificate = 30;
constexpr uint32_t kGetTitleId = 32;
constexpr uint32_t kSign = 48;
constexpr uint32_t kTitleIdHi = 0x00010000;

uint64_t CurrentTitleId() { return (uint64_t{kTitleIdHi} << 32) | CurrentKvrzTitleIdLo(); }

}  // namespace

int32_t HandleEsIoctlv(uint32_t command, uint32_t inputCount, uint32_t outputCount, uint32_t vectors) {
  if (!IosVectorArrayInMemory(vectors, uint64_t{inputCount} + outputCount)) return kIosInvalid;
  const auto shape = [&](uint32_t inputs, uint32_t outputs) { return inputCount == inputs && outputCount == outputs; };
  switch (command) {
    case kGetDeviceId: {
      if (!shape(0, 1)) return kIosInvalid;
      const RuntimeHle::IoVector out = ReadIosVector(vectors, 0);
      if (!IosVectorHolds(out, 4)) return kIosInvalid;
      Memory::Write32(out.address, WiiEsCrypto::CurrentIdentity().deviceId);
      return kIosOk;
    }
    case kGetDeviceCertificate: {
      if (!shape(0, 1)) return kIosInvalid;
      const RuntimeHle::IoVector out = ReadIosVector(vectors, 0);
      if (!IosVectorHolds(out, WiiEsCrypto::kCertificateSize)) return kIosInvalid;
      try {
        const WiiEsCrypto::Certificate certificate = WiiEsCrypto::GetDeviceCertificate(WiiEsCrypto::CurrentIdentity());
        WriteGuestBytes(out.address, out.length, certificate.data(), WiiEsCrypto::kCertificateSize);
      } catch (const std::exception& error) {
        LogNandError("IOS_Ioctlv", "/dev/es device certificate FAILED: %s", error.what());
        return kIosInvalid;
      }
      return kIosOk;
    }
    case kGetTitleId: {
      if (!shape(0, 1)) return kIosInvalid;
      const RuntimeHle::IoVector out = ReadIosVector(vectors, 0);
      if (!IosVectorHolds(out, 8)) return kIosInvalid;
      Memory::Write32(out.address, kTitleIdHi);
      Memory::Write32(out.address + 4, CurrentKvrzTitleIdLo());
      return kIosOk;
    }
    case kSign: {
      if (!shape(1, 2)) return kIosInvalid;
      const RuntimeHle::IoVector data = ReadIosVector(vectors, 0);
      const RuntimeHle::IoVector signatureOut = ReadIosVector(vectors, 1);
      const RuntimeHle::IoVector certificateOut = ReadIosVector(vectors, 2);
      // Both outputs are checked before anything is signed, so a request
      // that cannot be answered whole writes nothing.
      if (data.address == 0 || !IosBufferInMemory(data.address, data.length) ||
          !IosVectorHolds(signatureOut, WiiEsCrypto::kSignatureSize) ||
          !IosVectorHolds(certificateOut, WiiEsCrypto::kCertificateSize)) {
        return kIosInvalid;
      }
      WiiEsCrypto::Signature signature{};
      WiiEsCrypto::Certificate certificate{};
      try {
        static constexpr uint8_t kNoData = 0;
        const uint8_t* bytes = data.length == 0 ? &kNoData : Memory::GetPointer(data.address, data.length);
        WiiEsCrypto::Sign(CurrentTitleId(), bytes, data.length, signature.data(), certificate.data());
      } catch (const std::exception& error) {
        LogNandError("IOS_Ioctlv", "/dev/es sign FAILED: %s", error.what());
        return kIosInvalid;
      }
      WriteGuestBytes(signatureOut.address, signatureOut.length, signature.data(), WiiEsCrypto::kSignatureSize);
      WriteGuestBytes(certificateOut.address, certificateOut.length, certificate.data(), WiiEsCrypto::kCertificateSize);
      return kIosOk;
    }
    default:
      LogNandWarning("IOS_Ioctlv", "unsupported /dev/es cmd=%u", command);
      return kIosInvalid;
  }
}
