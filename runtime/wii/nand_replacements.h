// The host replacements of the Wii SDK's NAND file library: open, read,
// write, seek, create, delete, move and query files of the emulated NAND,
// done at once on host files below the NAND root. Each takes its guest
// arguments as 32-bit values (guest addresses included) and returns a NAND
// result code; the asynchronous forms (nand_async_replacements.h) call these.
//
// Guest paths and records are outside input: a path that is null, not guest
// memory or not terminated within guest memory, and a record or output that
// does not lie wholly in guest memory, are refused with kNandResultInvalid;
// nothing is ever read or written outside guest memory.
//
// This game registers none of them; they serve titles that call the Wii NAND
// API at their own SDK addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/wii/nand_file_system.h"

struct CpuContext;

// The NAND results besides those of nand_file_system.h.
inline constexpr int32_t kNandResultStaleShadow = -1;
inline constexpr int32_t kNandResultExists = -6;
inline constexpr int32_t kNandResultNotFound = -12;
inline constexpr int32_t kNandResultContentRead = -101;
inline constexpr int32_t kNandResultContentFastOpen = -106;

// The fields of the title's file-information record that the replacements
// touch (big-endian): the fd, the access type of a safe open, the open flag.
inline constexpr uint32_t kNandFileInfoFd = 0;
inline constexpr uint32_t kNandFileInfoAccessType = 136;
inline constexpr uint32_t kNandFileInfoOpenFlag = 138;
inline constexpr uint32_t kNandFileInfoSpan = 139;

// Open flags: opened and closed by NANDOpen/NANDClose, opened by the safe
// open, closed by the safe close from 3; 5 is a safe-open state taken like 3
// and closed into 6.
inline constexpr uint8_t kNandFlagOpen = 1;
inline constexpr uint8_t kNandFlagClosed = 2;
inline constexpr uint8_t kNandFlagSafeOpen = 3;
inline constexpr uint8_t kNandFlagSafeClosed = 4;
inline constexpr uint8_t kNandFlagSafeOpenAlt = 5;
inline constexpr uint8_t kNandFlagSafeClosedAlt = 6;

namespace NandGuest {
// The longest guest path taken, without its NUL.
inline constexpr uint32_t kMaxPathBytes = 1024;
// The NUL-terminated text at `address`; empty for 0, for an address outside
// guest memory and for text not terminated within kMaxPathBytes bytes of
// guest memory.
std::optional<std::string> ReadPath(uint32_t address);
// Whether a file-information record at `record` lies wholly in guest memory.
bool RecordReachable(uint32_t record);
// "%p" of a guest address, as the invalid-params messages print it.
const void* AsPointer(uint32_t address);
}  // namespace NandGuest

// Whether a host path is the NAND root itself, which no guest call may
// delete or move: an emptied root would otherwise go with its folder.
bool IsNandRootPath(const std::filesystem::path& host);

// Where the title keeps its NAND library's current-folder buffer and state
// word, which NANDInit_HLE fills; 0 leaves that write out. A title sets them
// before registering NANDInit_HLE.
void SetNandLibraryAddresses(uint32_t currentDirBuffer, uint32_t stateWord);

void NANDInit_HLE(CpuContext* ctx);
int32_t NANDGetCurrentDir_HLE(uint32_t buffer);
int32_t NANDCheck_HLE(uint32_t blockSize, uint32_t blockCount, uint32_t answer);
int32_t NANDOpen_HLE(uint32_t path, uint32_t fileInfo, uint32_t mode);
int32_t NANDClose_HLE(uint32_t fileInfo);
int32_t NANDRead_HLE(uint32_t fileInfo, uint32_t buffer, uint32_t length);
int32_t NANDWrite_HLE(uint32_t fileInfo, uint32_t buffer, uint32_t length);
int32_t NANDSeek_HLE(uint32_t fileInfo, int32_t offset, uint32_t origin);
int32_t NANDGetLength_HLE(uint32_t fileInfo, uint32_t lengthAddress);
int32_t NANDCreate_HLE(uint32_t path, uint32_t permissions, uint32_t attributes);
int32_t NANDDelete_HLE(uint32_t path);
int32_t NANDCreateDir_HLE(uint32_t path);
int32_t NANDMove_HLE(uint32_t path, uint32_t destinationDir);
int32_t NANDGetStatus_HLE(uint32_t path, uint32_t statusAddress);
int32_t NANDGetType_HLE(uint32_t path, uint32_t typeAddress);
int32_t contentFastOpenNAND_HLE();
int32_t contentReadNAND_HLE();

// ---- The cross-volume road of NANDMove_HLE, for tests: moves `source` to
// `target` (a new name inside `destinationDir`) by copying through a staging
// folder and removing the source; kNandResultOk or kNandResultHostIo.
int32_t NandMoveAcrossVolumes(const std::filesystem::path& source, const std::filesystem::path& destinationDir,
                              const std::filesystem::path& target);
// Publishes `staged` at `target` without ever replacing an entry there.
std::error_code PublishNoReplace(const std::filesystem::path& staged, const std::filesystem::path& target,
                                 bool isDirectory);
