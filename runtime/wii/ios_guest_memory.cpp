#include "runtime/wii/ios_guest_memory.h"

#include <cstring>

#include "runtime/cpu/memory.h"

namespace {

// Reads bytes until a NUL, the end of guest memory or `maximum`; `ended` says
// whether a NUL was found.
std::string ReadUntilNul(uint32_t address, uint32_t maximum, bool& ended) {
  ended = false;
  std::string text;
  if (address == 0) return text;
  for (uint64_t i = 0; i < maximum; ++i) {
    const uint64_t at = uint64_t{address} + i;
    if (at > UINT32_MAX || !Memory::Contains(static_cast<uint32_t>(at), 1)) break;
    const char c = static_cast<char>(*Memory::GetPointer(static_cast<uint32_t>(at), 1));
    if (c == '\0') {
      ended = true;
      break;
    }
    text += c;
  }
  return text;
}

}  // namespace

std::string ReadGuestCString(uint32_t address, uint32_t maximum) {
  bool ended = false;
  return ReadUntilNul(address, maximum, ended);
}

std::optional<std::string> ReadGuestTerminatedString(uint32_t address, uint32_t field) {
  bool ended = false;
  std::string text = ReadUntilNul(address, field, ended);
  if (!ended) return std::nullopt;
  return text;
}

bool IosVectorArrayInMemory(uint32_t array, uint64_t count) {
  return array != 0 && Memory::Contains(array, count == 0 ? 1 : count * 8);
}

RuntimeHle::IoVector ReadIosVector(uint32_t array, uint32_t index) {
  const uint32_t at = array + 8 * index;
  return {Memory::Read32(at), Memory::Read32(at + 4)};
}

bool IosVectorHolds(RuntimeHle::IoVector vector, uint32_t needed) {
  return vector.address != 0 && vector.length >= needed && Memory::Contains(vector.address, needed);
}

bool IosBufferInMemory(uint32_t address, uint32_t length) {
  return length == 0 || (address != 0 && Memory::Contains(address, length));
}

bool WriteGuestBytes(uint32_t address, uint32_t capacity, const void* bytes, uint32_t count) {
  if (address == 0 || capacity < count || !Memory::Contains(address, count)) return false;
  if (count != 0) std::memcpy(Memory::GetPointer(address, count), bytes, count);
  return true;
}

bool WriteGuestWord(uint32_t address, uint32_t value) {
  if (address == 0 || !Memory::Contains(address, 4)) return false;
  Memory::Write32(address, value);
  return true;
}

IosWaitFrame InitializeIosWaitQueueFrame(uint32_t stackPointer) {
  IosWaitFrame frame;
  frame.savedSp = stackPointer;
  frame.frameSp = stackPointer - kIosWaitFrameSize;
  if (stackPointer < kIosWaitFrameSize || !Memory::Contains(frame.frameSp, kIosWaitFrameSize)) return frame;
  Memory::Write32(frame.frameSp, stackPointer);  // back chain
  Memory::Write32(frame.frameSp + 4, 0);         // link-register save word
  Memory::Write32(frame.frameSp + kIosWaitQueueOffset, 0);
  Memory::Write32(frame.frameSp + kIosWaitQueueOffset + 4, 0);
  frame.queue = frame.frameSp + kIosWaitQueueOffset;
  frame.ok = true;
  return frame;
}
