// The asynchronous NAND replacements and the safe open and close.
//
// Each asynchronous form does its work at once through the synchronous
// replacement (nand_replacements.h), queues (callback, result, user word) on
// the IOS callback queue (nand_ios_callbacks.h) when the callback is not 0,
// and returns the same result: the title sees it as the return value and in
// r3 of its callback at the next alarm pass.
//
// The safe open writes through a shadow that replaces the real file only on a
// successful safe close; it never creates the real file and never writes in
// place. This game registers none of these.
#pragma once

#include <cstdint>

// Safe open: r3 path, r4 file-information record, r5 access type 1 to 3 (the
// scratch buffer and its length that follow are not read).
int32_t NANDSafeOpen_HLE(uint32_t path, uint32_t fileInfo, uint32_t accessType);
int32_t NANDSafeClose_HLE(uint32_t fileInfo);

int32_t NANDOpenAsync_HLE(uint32_t path, uint32_t fileInfo, uint32_t mode, uint32_t callback, uint32_t user);
int32_t NANDPrivateOpenAsync_HLE(uint32_t path, uint32_t fileInfo, uint32_t mode, uint32_t callback, uint32_t user);
int32_t NANDCloseAsync_HLE(uint32_t fileInfo, uint32_t callback, uint32_t user);
int32_t NANDReadAsync_HLE(uint32_t fileInfo, uint32_t buffer, uint32_t length, uint32_t callback, uint32_t user);
int32_t NANDWriteAsync_HLE(uint32_t fileInfo, uint32_t buffer, uint32_t length, uint32_t callback, uint32_t user);
int32_t NANDSeekAsync_HLE(uint32_t fileInfo, int32_t offset, uint32_t origin, uint32_t callback, uint32_t user);
int32_t NANDGetLengthAsync_HLE(uint32_t fileInfo, uint32_t lengthAddress, uint32_t callback, uint32_t user);
int32_t NANDCreateAsync_HLE(uint32_t path, uint32_t permissions, uint32_t attributes, uint32_t callback,
                            uint32_t user);
int32_t NANDPrivateCreateAsync_HLE(uint32_t path, uint32_t permissions, uint32_t attributes, uint32_t callback,
                                   uint32_t user);
// r4 and r5 (permissions, attributes) are not read.
int32_t NANDPrivateCreateDirAsync_HLE(uint32_t path, uint32_t permissions, uint32_t attributes, uint32_t callback,
                                      uint32_t user);
int32_t NANDDeleteAsync_HLE(uint32_t path, uint32_t callback, uint32_t user);
int32_t NANDPrivateDeleteAsync_HLE(uint32_t path, uint32_t callback, uint32_t user);
int32_t NANDPrivateGetStatusAsync_HLE(uint32_t path, uint32_t statusAddress, uint32_t callback, uint32_t user);
int32_t NANDPrivateGetTypeAsync_HLE(uint32_t path, uint32_t typeAddress, uint32_t callback, uint32_t user);
int32_t NANDCheckAsync_HLE(uint32_t blockSize, uint32_t blockCount, uint32_t answer, uint32_t callback,
                           uint32_t user);
// r6 and r7 (the scratch buffer and its length) are not read.
int32_t NANDPrivateSafeOpenAsync_HLE(uint32_t path, uint32_t fileInfo, uint32_t accessType, uint32_t scratch,
                                     uint32_t scratchLength, uint32_t callback, uint32_t user);
int32_t NANDSafeCloseAsync_HLE(uint32_t fileInfo, uint32_t callback, uint32_t user);
// The current folder stays the title data folder: nothing done, result 0.
int32_t NANDChangeDirAsync_HLE(uint32_t path, uint32_t callback, uint32_t user);
