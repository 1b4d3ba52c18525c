// Guest-memory and text helpers shared by the Wii network services, and
// their "[net] " diagnostic line. Guest data is big-endian; every access goes
// through the guest-memory accessors, which throw Memory::AccessViolation
// outside guest memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/wii/io_vector.h"

namespace NetworkHle {

// Stores `value` as a big-endian word at `address` when the address is not 0
// and `length` holds at least 4 bytes; true when it did.
bool WriteReturn(uint32_t address, uint32_t length, int32_t value);
// WriteReturn for vector `index`, when the list has one there.
bool WriteVectorReturn(const std::vector<RuntimeHle::IoVector>& vectors, size_t index, int32_t value);
// `count` vectors from the guest array at `address`; empty for 0.
std::vector<RuntimeHle::IoVector> ReadVectors(uint32_t address, uint32_t count);
// `length` zero bytes; nothing when the address or the length is 0.
void ZeroMemoryRange(uint32_t address, uint32_t length);
// Copies `length` host bytes into guest memory; true, copying nothing, when
// the source is null or the address or length 0.
bool CopyToGuest(uint32_t address, const void* source, uint32_t length);
// Guest bytes up to the first NUL or `maximum`, whichever comes first;
// empty when the address or the maximum is 0.
std::string ReadGuestString(uint32_t address, uint32_t maximum);

// Whether the guest range [address, address + length) is a usable buffer:
// a non-zero address with every byte in guest memory. A zero length counts
// as usable at any non-zero address.
bool GuestBufferUsable(uint32_t address, uint32_t length);

std::string Lower(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);

// "[net] <message>\n" on standard error, flushed. The message is formatted
// with printf rules into 512 bytes (longer text is cut); nothing is printed
// when the format fails.
void NetFail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace NetworkHle
