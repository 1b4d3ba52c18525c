// Any text as Config.toml's "[wii]" "es_identity" and "ap_private_key".
// Reading must never throw; an accepted identity must give a device
// certificate and an accepted key a signature (a key no key pair can be made
// from would break every ES request later).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "runtime/wii/es_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace WiiEsCrypto;
  const std::optional<std::string> text = std::string(reinterpret_cast<const char*>(data), size);
  if (const std::optional<Identity> identity = IdentityFromSetting(text)) {
    if (identity->deviceId == 0 || identity->caId == 0 || identity->msId == 0 || identity->keyId == 0 ||
        identity->loadedFromKeyDump) {
      std::abort();
    }
    GetDeviceCertificate(*identity);
  }
  if (const std::optional<PrivateKey> key = ApPrivateKeyFromSetting(text)) {
    const uint8_t message[] = {1, 2, 3};
    SignMessage(*key, message, sizeof message);
  }
  return 0;
}
