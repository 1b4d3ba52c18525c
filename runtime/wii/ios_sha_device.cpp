// "/dev/sha": SHA-1 over guest data, one running state per open handle.
#include <map>
#include <mutex>

#include "runtime/cpu/memory.h"
#include "runtime/wii/ios_device.h"
#include "runtime/wii/ios_guest_memory.h"
#include "runtime/wii/ios_handle_numbers.h"
#include "runtime/wii/ios_hooks.h"
#include "runtime/wii/nand_file_system.h"
#include "runtime/wii/sha1_service.h"

namespace {

// Keyed by handle number. The mutex covers the map and the next number, not the hashing itself,
// which works on the found entry after the lock is released.
std::map<int32_t, ShaHandle> g_shaHandles;
int32_t g_nextShaFd = kIosFirstShaHandle;
std::mutex g_shaMutex;

// Command 1, between these two, neither restarts before nor after: it only adds its data to the
// running hash.
constexpr uint32_t kShaInit = 0;
constexpr uint32_t kShaFinal = 2;

// Entries of a std::map stay where they are until erased, and only the guest
// thread erases them.
ShaHandle* FindShaHandle(int32_t handle) {
  std::lock_guard lock(g_shaMutex);
  const auto it = g_shaHandles.find(handle);
  // The pointer is used after the lock is gone, which holds only while no other thread erases
  // entries.
  return it == g_shaHandles.end() ? nullptr : &it->second;
}

void Restart(ShaHandle& sha) {
  sha.state.Restart();
  sha.bytesHashed = 0;
}

}  // namespace

int32_t OpenShaHandle() {
  std::lock_guard lock(g_shaMutex);
  // A number an open NAND file or network device holds is passed over, and
  // the numbers never wrap into the ranges of the other handles.
  const int32_t handle = IosHandleNumbers::Claim(g_nextShaFd);
  if (handle < 0) {
    LogNandError("IOS_Open", "FAILED: no /dev/sha handles left");
    return kIosInvalid;
  }
  // The entry starts with a default-constructed state, so a title may send data without an init
  // first.
  g_shaHandles.try_emplace(handle);
  return handle;
}

bool CloseShaHandle(int32_t handle) {
  std::lock_guard lock(g_shaMutex);
  // The number is released only if this map held it. A second close returns false and cannot free
  // a number that another kind of handle has claimed since.
  if (g_shaHandles.erase(handle) == 0) return false;
  IosHandleNumbers::Release(handle);
  return true;
}

bool IsShaHandle(int32_t handle) { return FindShaHandle(handle) != nullptr; }

void SetNextShaHandleForTesting(int32_t next) {
  std::lock_guard lock(g_shaMutex);
  g_nextShaFd = next;
}

void CloseAllShaHandlesForTesting() {
  std::lock_guard lock(g_shaMutex);
  // The numbers go back before the clear, as the map keys are the only record of them.
  for (const auto& entry : g_shaHandles) IosHandleNumbers::Release(entry.first);
  g_shaHandles.clear();
  g_nextShaFd = kIosFirstShaHandle;
}

int32_t HandleShaIoctlv(int32_t handle, uint32_t command, uint32_t inputCount, uint32_t outputCount, uint32_t vectors) {
  ShaHandle* sha = FindShaHandle(handle);
  if (sha == nullptr) return kIosInvalid;
  // The sum is 64 bits wide: in 32 bits, 0xFFFFFFFF inputs and 1 output would add up to 0.
  if (!IosVectorArrayInMemory(vectors, uint64_t{inputCount} + outputCount)) return kIosInvalid;
  if (inputCount != 1 || outputCount != 2) {
    LogNandWarning("IOS_Ioctlv", "/dev/sha unsupported vector shape cmd=%u numIn=%u numOut=%u", command, inputCount,
                   outputCount);
    return kIosInvalid;
  }
  const RuntimeHle::IoVector data = ReadIosVector(vectors, 0);
  const RuntimeHle::IoVector context = ReadIosVector(vectors, 1);
  const RuntimeHle::IoVector hash = ReadIosVector(vectors, 2);
  // Empty data passes with any address, zero included, since nothing is read from it.
  const bool dataValid = data.length == 0 || (data.address != 0 && Memory::Contains(data.address, data.length));
  if (!dataValid || !IosVectorHolds(context, kShaContextSize) || !IosVectorHolds(hash, kShaDigestSize)) {
    LogNandWarning("IOS_Ioctlv", "/dev/sha invalid buffers cmd=%u in=0x%08X/%u ctx=0x%08X/%u hash=0x%08X/%u", command,
                   data.address, data.length, context.address, context.length, hash.address, hash.length);
    return kIosInvalid;
  }
  // The last check before the state is touched, so a refused request leaves the running hash as it
  // was.
  if (command > kShaFinal) {
    LogNandWarning("IOS_Ioctlv", "/dev/sha unsupported cmd=%u", command);
    return kIosInvalid;
  }
  // Init restarts first and then hashes the data of the same request. Init with 64 bytes, command
  // 1 with 64 and final with 10 give a digest over 138 bytes.
  if (command == kShaInit) Restart(*sha);
  if (data.length != 0) {
    sha->state.Update(Memory::GetPointer(data.address, data.length), data.length);
    sha->bytesHashed += data.length;
  }
  if (!WriteShaOutputs(*sha, context, hash)) return kIosInvalid;
  // Only after the outputs are written, because they are made from the state this clears.
  if (command == kShaFinal) Restart(*sha);
  return kIosOk;
}
