// The host side of one open "/dev/sha" handle and the outputs it writes back
// to the guest after every request.
//
// The real running SHA-1 state never leaves the host: the guest's 28-byte
// context area gets the SHA-1 initial values and the bit count only, and the
// handle, not that area, carries the state from one request to the next.
#pragma once

#include <cstdint>

#include <cryptopp/sha.h>

#include "runtime/wii/io_vector.h"

constexpr uint32_t kShaContextSize = 28;
constexpr uint32_t kShaDigestSize = 20;

struct ShaHandle {
  CryptoPP::SHA1 state;      // fresh on creation; restarted by the init and final requests
  uint64_t bytesHashed = 0;  // data bytes fed into `state` since its last restart
};

// Writes the digest of everything hashed so far into the hash area and, when
// that area is a valid one, the context area: the five SHA-1 initial words
// and the bit count (high word, low word), all big-endian. The handle's state
// itself is not finished and can take more data.
//
// False, with nothing written, when the hash vector's address is 0, its
// length is below 20 or its 20 bytes are not guest memory. A context vector
// with address 0, a length below 28 or bytes outside guest memory is left
// alone (the result is still true).
bool WriteShaOutputs(const ShaHandle& handle, RuntimeHle::IoVector context, RuntimeHle::IoVector hash);
