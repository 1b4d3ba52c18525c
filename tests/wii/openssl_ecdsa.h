// An independent check of the ES signatures: OpenSSL's ECDSA over sect233r1
// with SHA-1, given a public key as x then y (30 bytes each) and a signature
// as r then s (30 bytes each).
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wii_test {

inline bool OpenSslVerifies(const uint8_t* publicKey, const uint8_t* message, size_t length,
                            const uint8_t* signature) {
  uint8_t point[61];
  point[0] = 0x04;  // uncompressed
  std::memcpy(point + 1, publicKey, 60);
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "sect233r1", 0);
  OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = params != nullptr && context != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
            EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;

  ECDSA_SIG* parsed = ECDSA_SIG_new();
  ECDSA_SIG_set0(parsed, BN_bin2bn(signature, 30, nullptr), BN_bin2bn(signature + 30, 30, nullptr));
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(parsed, &der);

  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  ok = ok && derLength > 0 && EVP_DigestVerifyInit(digest, nullptr, EVP_sha1(), nullptr, key) == 1 &&
       EVP_DigestVerify(digest, der, static_cast<size_t>(derLength), message, length) == 1;

  EVP_MD_CTX_free(digest);
  OPENSSL_free(der);
  ECDSA_SIG_free(parsed);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  return ok;
}

}  // namespace wii_test
