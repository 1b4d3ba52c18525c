// The console's IOS interface as a title calls it: open a device or a NAND
// file by path, close, read, write, seek, ioctl and ioctlv on the handle the
// open gave. NAND files are host files below the NAND root
// (runtime/wii/nand_file_system.h); "/dev/fs" answers the ISFS requests
// (runtime/wii/isfs_requests.h); "/dev/es" the console identity, its
// certificate and signatures; "/dev/sha" SHA-1 over guest data;
// "/dev/dolphin" timing, version and product code and the title's rich
// presence; network handles go to the network layer (runtime/wii/ios_hooks.h).
//
// The replacements take 32-bit guest arguments (r3 upward) and return the IOS
// result that goes to r3. Every guest address, length and vector is outside
// input: a refusal is an IOS code, never a fault or a byte written outside
// the buffer the title named. Guest thread only. This game registers none of
// them; they serve titles that call IOS.
#pragma once

#include <cstdint>

struct CpuContext;

// Handles.
inline constexpr int32_t kIosFsHandle = 1;
inline constexpr int32_t kIosEsHandle = 3;
inline constexpr int32_t kIosDolphinHandle = 4;
inline constexpr int32_t kIosFirstShaHandle = 0x10001;

// IOS results.
inline constexpr int32_t kIosOk = 0;
inline constexpr int32_t kIosInvalid = -101;
inline constexpr int32_t kIosExists = -105;
inline constexpr int32_t kIosNotFound = -106;
inline constexpr int32_t kIosIoFailure = -114;

// Longest path an open reads.
inline constexpr uint32_t kIosMaxOpenPath = 1024;

// r3 path address, r4 mode (1 read, 2 write, 3 both) → handle or code. A NAND
// path never creates a file.
int32_t NAND_IOS_Open_HLE(uint32_t path, uint32_t mode);
int32_t NAND_IOS_Close_HLE(int32_t handle);
// Byte count or code; the handle's running position grows by the count.
int32_t NAND_IOS_Read_HLE(int32_t handle, uint32_t buffer, uint32_t length);
int32_t NAND_IOS_Write_HLE(int32_t handle, uint32_t buffer, uint32_t length);
// Origin 0 start, 1 current, 2 end (others start) → new position or code.
int32_t NAND_IOS_Seek_HLE(int32_t handle, int32_t offset, uint32_t origin);
int32_t NAND_IOS_Ioctl_HLE(int32_t handle, uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output,
                           uint32_t outputLength);
// `vectors`: the guest address of input-count then output-count IoVectors.
int32_t NAND_IOS_Ioctlv_HLE(int32_t handle, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                            uint32_t vectors);

// The same two on the whole register file; a request the network layer
// defers parks the calling guest thread until its result is there.
void NAND_IOS_Ioctl_Entry_HLE(CpuContext* ctx);
void NAND_IOS_Ioctlv_Entry_HLE(CpuContext* ctx);
// In place of the body of the title's own open routine, after its prologue
// pushed a 32-byte frame: r3 = the open's result, and the frame is dropped.
void NAND_IOS_OpenBody_HLE(CpuContext* ctx);

// ---- The devices' requests, dispatched by NAND_IOS_Ioctlv_HLE.
int32_t HandleShaIoctlv(int32_t handle, uint32_t command, uint32_t inputCount, uint32_t outputCount, uint32_t vectors);
int32_t HandleEsIoctlv(uint32_t command, uint32_t inputCount, uint32_t outputCount, uint32_t vectors);
int32_t HandleDolphinIoctlv(uint32_t command, uint32_t inputCount, uint32_t outputCount, uint32_t vectors);

// ---- The "/dev/sha" handles: numbers from 0x10001, one more per open.
int32_t OpenShaHandle();
// True when `handle` was an open "/dev/sha" handle; it is closed now.
bool CloseShaHandle(int32_t handle);
bool IsShaHandle(int32_t handle);
// The number the next "/dev/sha" open takes; tests only.
void SetNextShaHandleForTesting(int32_t next);
// Closes every "/dev/sha" handle and starts the numbers at 0x10001 again, as
// in a new process; tests only.
void CloseAllShaHandlesForTesting();
