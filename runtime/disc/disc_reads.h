// The game's disc calls, answered from the disc index and the runtime
// file-system table. Reads complete before the replacement returns: the bytes
// are in guest memory (and reported to the GX bridge), the command block says
// done, and the game's callback is queued for the next pump point. Guest
// records are big-endian: a command block's state at +12 (0 done, 0xFFFFFFFF
// failed) and transferred size at +32; a file info is a command block with
// the file's disc offset at +48 and its length at +52.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CpuContext;
struct DVDFileEntry;

namespace DvdReadContract {
enum class HostReadFailure : uint8_t {
  None = 0,
  Missing = 1,        // missing or not openable
  OffsetOutside = 2,  // the offset is outside the host file
  Incomplete = 3,     // the host file does not hold the whole range
};
// "no error", ..., "unknown host read error" for any other value.
const char* HostReadFailureText(HostReadFailure reason);
// Exactly `length` bytes at `offset` of the host file, from the disk.
bool ReadExact(const std::filesystem::path& hostPath, uint64_t offset, uint32_t length, std::vector<uint8_t>& bytes,
               HostReadFailure& reason);
}  // namespace DvdReadContract

// Guest replacements (arguments from r3 up, result into r3).
void DVDInit();
int32_t DVD__ReadAsyncPrio_HLE(uint32_t fileInfo, uint32_t destination, int32_t length, int32_t offset,
                               uint32_t callback, int32_t priority);
int32_t DVD__ReadAbsAsyncPrio_HLE(uint32_t block, uint32_t destination, int32_t length, uint32_t discOffset,
                                  uint32_t callback, int32_t priority);
int32_t DVDLowRead(uint32_t destination, uint32_t length, uint32_t discOffset, uint32_t callback);
int32_t DVDLowInquiry(uint32_t record, uint32_t callback);
int32_t DVDLowReadDiskID(uint32_t record, uint32_t callback);
int32_t DVDInquiryAsync_Gc(uint32_t block, uint32_t information, uint32_t callback);
int32_t DVDReadDiskID_Gc(uint32_t block, uint32_t record, uint32_t callback);
int32_t DVDCheckDisk_Gc();
int32_t DVDGetDriveStatus_Gc();
int32_t DVDGetCommandBlockStatus_Gc(uint32_t block);
// Present for the SDK's other drive calls; bound nowhere in this game.
int32_t DVDLowInit();
int32_t DVDLowUnencryptedRead(uint32_t destination, uint32_t length, uint32_t discOffset, uint32_t callback);
int32_t DVDCheckDevice();
int32_t DVDLowClearCoverInterrupt();

// Host slots named like the translated functions at the bound addresses.
extern "C" void func_8010F52C(CpuContext* ctx);  // DVDInit
extern "C" void func_8010F238(CpuContext* ctx);  // DVDReadAsyncPrio
extern "C" void func_80110FCC(CpuContext* ctx);  // DVDReadAbsAsyncPrio
extern "C" void func_8010E2EC(CpuContext* ctx);  // DVDLowRead
extern "C" void func_8010E800(CpuContext* ctx);  // DVDLowInquiry
extern "C" void func_8010E644(CpuContext* ctx);  // DVDLowReadDiskID
extern "C" void func_80111318(CpuContext* ctx);  // DVDInquiryAsync
extern "C" void func_80111244(CpuContext* ctx);  // DVDReadDiskID
extern "C" void func_801119E0(CpuContext* ctx);  // DVDCheckDisk
extern "C" void func_80111478(CpuContext* ctx);  // DVDGetDriveStatus
extern "C" void func_8011142C(CpuContext* ctx);  // DVDGetCommandBlockStatus

// The synchronous read behind DVDReadAsyncPrio: the requested length, or -3
// (the block then says failed).
int32_t DVDReadPrio(uint32_t fileInfo, uint32_t destination, int32_t length, int32_t offset);

struct AbsReadResult {
  const DVDFileEntry* entry;
  uint32_t offset;  // within the file
  uint32_t length;
};
// The file holding a disc offset: as a byte offset, else in the disc range
// of a file the table moved (OldExtent; the offset counts from where the
// file began there), else, outside every range the disc's table gave a file,
// as a word offset (by the same two lookups). The length is cut to the
// file's end (0: the rest of the file).
std::optional<AbsReadResult> ResolveAbsRead(uint32_t discOffset, uint32_t length);

// From the read cache when it holds the file, else from the disk; timed into
// the counters below.
bool ReadHostFile(const std::filesystem::path& hostPath, uint64_t offset, uint32_t length, std::vector<uint8_t>& bytes,
                  DvdReadContract::HostReadFailure& reason);
// The bytes into guest memory, then the range reported to the GX bridge.
void CopyToGuestAsDma(uint32_t destination, const uint8_t* bytes, uint32_t count);
// Reports a failed read (once per host path and offset), names the block and
// the extents near its file, and marks the block failed.
void DvdReadFatal(uint32_t block, std::string_view path, int64_t offset, uint32_t length, const char* reason);
void ReportDvdReadError(std::string_view path, int64_t offset, uint32_t length, const char* reason);
// The game code at 0x80000000 when it is four ASCII letters or digits, else "KQWE".
uint32_t CurrentDiscGameCode();

uint64_t DvdReadNanosTotal();
uint32_t DvdReadCount();

// The intro movies that skip_intro shortens to one frame: the logo movies
// (their names belong to the user's disc; none is known yet), then this one.
inline constexpr std::string_view kIntroMovie = "Intro.bik";
