/*
 * Gives each asynchronous NAND call the result of its synchronous counterpart. The work is
 * finished before the function returns, then one shared helper queues the callback with the result
 * and the user word and passes the result back. Failures take the same path as successes, so a
 * title waiting on its callback hears of both.
 */
#include "runtime/wii/nand_async_replacements.h"

#include "runtime/wii/nand_ios_callbacks.h"
#include "runtime/wii/nand_replacements.h"

namespace {
// The result, also queued for the callback (a callback of 0 queues nothing).
int32_t Complete(int32_t result, uint32_t callback, uint32_t user) {
  // Queued here, not called: the title's callback does not run inside the request that caused it.
  NandQueueIosCallback(callback, result, user);
  return result;
}
}  // namespace

int32_t NANDOpenAsync_HLE(uint32_t path, uint32_t fileInfo, uint32_t mode, uint32_t callback, uint32_t user) {
  // The open is an argument of the helper call, so it has completed, file information included,
  // before anything is queued.
  return Complete(NANDOpen_HLE(path, fileInfo, mode), callback, user);
}

int32_t NANDPrivateOpenAsync_HLE(uint32_t path, uint32_t fileInfo, uint32_t mode, uint32_t callback, uint32_t user) {
  // The private form shares the public open, so both treat a path and mode alike.
  return Complete(NANDOpen_HLE(path, fileInfo, mode), callback, user);
}

int32_t NANDCloseAsync_HLE(uint32_t fileInfo, uint32_t callback, uint32_t user) {
  return Complete(NANDClose_HLE(fileInfo), callback, user);
}

int32_t NANDReadAsync_HLE(uint32_t fileInfo, uint32_t buffer, uint32_t length, uint32_t callback, uint32_t user) {
  // The read is over on return, so the buffer need not wait for the callback; its result goes to
  // both places.
  return Complete(NANDRead_HLE(fileInfo, buffer, length), callback, user);
}

int32_t NANDWriteAsync_HLE(uint32_t fileInfo, uint32_t buffer, uint32_t length, uint32_t callback, uint32_t user) {
  // The title's buffer is finished with by the time this returns.
  return Complete(NANDWrite_HLE(fileInfo, buffer, length), callback, user);
}

int32_t NANDSeekAsync_HLE(uint32_t fileInfo, int32_t offset, uint32_t origin, uint32_t callback, uint32_t user) {
  return Complete(NANDSeek_HLE(fileInfo, offset, origin), callback, user);
}

int32_t NANDGetLengthAsync_HLE(uint32_t fileInfo, uint32_t lengthAddress, uint32_t callback, uint32_t user) {
  return Complete(NANDGetLength_HLE(fileInfo, lengthAddress), callback, user);
}

int32_t NANDCreateAsync_HLE(uint32_t path, uint32_t permissions, uint32_t attributes, uint32_t callback,
                            uint32_t user) {
  return Complete(NANDCreate_HLE(path, permissions, attributes), callback, user);
}

int32_t NANDPrivateCreateAsync_HLE(uint32_t path, uint32_t permissions, uint32_t attributes, uint32_t callback,
                                   uint32_t user) {
  return Complete(NANDCreate_HLE(path, permissions, attributes), callback, user);
}

int32_t NANDPrivateCreateDirAsync_HLE(uint32_t path, uint32_t, uint32_t, uint32_t callback, uint32_t user) {
  // Only the path reaches the synchronous call. The two unnamed parameters keep the callback and
  // user word in their proper argument positions.
  return Complete(NANDCreateDir_HLE(path), callback, user);
}

int32_t NANDDeleteAsync_HLE(uint32_t path, uint32_t callback, uint32_t user) {
  return Complete(NANDDelete_HLE(path), callback, user);
}

int32_t NANDPrivateDeleteAsync_HLE(uint32_t path, uint32_t callback, uint32_t user) {
  return Complete(NANDDelete_HLE(path), callback, user);
}

int32_t NANDPrivateGetStatusAsync_HLE(uint32_t path, uint32_t statusAddress, uint32_t callback, uint32_t user) {
  // The status record is filled in before the callback is queued, so the callback can read it.
  return Complete(NANDGetStatus_HLE(path, statusAddress), callback, user);
}

int32_t NANDPrivateGetTypeAsync_HLE(uint32_t path, uint32_t typeAddress, uint32_t callback, uint32_t user) {
  return Complete(NANDGetType_HLE(path, typeAddress), callback, user);
}

int32_t NANDCheckAsync_HLE(uint32_t blockSize, uint32_t blockCount, uint32_t answer, uint32_t callback,
                           uint32_t user) {
  // The answer goes to the title's address, while the return value and the callback carry the
  // call's own result.
  return Complete(NANDCheck_HLE(blockSize, blockCount, answer), callback, user);
}

int32_t NANDPrivateSafeOpenAsync_HLE(uint32_t path, uint32_t fileInfo, uint32_t accessType, uint32_t, uint32_t,
                                     uint32_t callback, uint32_t user) {
  // The two unnamed parameters hold the places of the scratch buffer and its length, so that
  // callback and user word are taken from the right arguments.
  return Complete(NANDSafeOpen_HLE(path, fileInfo, accessType), callback, user);
}

int32_t NANDSafeCloseAsync_HLE(uint32_t fileInfo, uint32_t callback, uint32_t user) {
  // The callback is queued after the safe close has ended, and so carries its final outcome.
  return Complete(NANDSafeClose_HLE(fileInfo), callback, user);
}

int32_t NANDChangeDirAsync_HLE(uint32_t, uint32_t callback, uint32_t user) {
  // The path is neither read nor checked, so a folder that does not exist succeeds too. The
  // callback is still queued, as a title may wait for it.
  return Complete(kNandResultOk, callback, user);
}
