/*
 * Answers the guest's card calls by converting their arguments, calling the host card interface
 * and handing back its result code. Each _Gc function first runs EnsureCardInit, so the guest may
 * begin with any of them. Where a call has both a blocking and an asynchronous form, both use one
 * helper for the work, and the asynchronous form passes the outcome through CompleteAsync. The
 * func_ slots at the end connect the same functions to the guest's registers. The only state kept
 * here is the pair of trace counters.
 */
#include "runtime/disc/card_replacements.h"

#include <cstdio>
#include <string>

#include "easel/card/card.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/disc/card_guest_records.h"
#include "runtime/disc/card_replacements_testing.h"
#include "runtime/disc/card_setup.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/os/os_hooks.h"

using CardGuest::LoadFileInfo;
using CardGuest::StoreFileInfo;
using CardGuest::WriteS32;

namespace {

// Result codes that this code returns itself or tests for; other codes from the card interface
// pass through by value.
constexpr int32_t kNoCard = -3;
constexpr int32_t kNoFile = -4;
constexpr int32_t kBroken = -6;
constexpr int32_t kInsufficientSpace = -9;
constexpr int32_t kEncodingMismatch = -13;
constexpr int32_t kFatalError = -128;

// What one 128-megabit card holds for saves: its blocks but the five system
// blocks.
constexpr uint32_t kCardDataBytes = (128 * 16 - 5) * 8192;

// Probes have a budget of their own, so a guest that probes over and over does not use up the 400
// general lines.
constexpr uint64_t kTracedCalls = 400;
constexpr uint64_t kTracedProbes = 8;

// Both counters go on rising after their limit is reached; only the printing stops.
uint64_t g_traceCalls = 0;
uint64_t g_probeTraceCalls = 0;

// Counts every call; prints the first 400.
void Trace(const std::string& label, int32_t result) {
  // The increment comes after the comparison, so counts 0 to 399 print and the 401st call is the
  // first silent one.
  if (g_traceCalls++ >= kTracedCalls) return;
  std::fprintf(stderr, "[os] [card] %s -> %d\n", label.c_str(), result);
  std::fflush(stderr);
}

// The asynchronous rule: errors are answered at once and call nobody; broken
// and encoding results still reach the game's callback, as a finished call.
int32_t CompleteAsync(uint32_t callback, int32_t chan, int32_t result) {
  // A -4 is returned as -4 and queues nothing. A -6 is queued for the callback as 0xFFFFFFFA while
  // the caller gets 0, so the guest learns of a broken card only in its callback.
  if (result < 0 && result != kBroken && result != kEncodingMismatch) return result;
  QueueGuestCallback(callback, static_cast<uint32_t>(chan), static_cast<uint32_t>(result));
  return 0;
}

// The card is there but the name is not: the game waits for -4 here, and the
// folder store answers -3 for a name it does not hold.
int32_t NoFileOnPresentCard(int32_t chan, int32_t result) {
  // The probe runs only for a result of -3. If it answers 0 there is no card, and -3 stands.
  return result == kNoCard && CARDProbe(chan) != 0 ? kNoFile : result;
}

// Shared by every open. The trace shows the result after the change from -3 to -4, which is what
// the guest sees.
int32_t OpenFile(int32_t chan, uint32_t fileName, uint32_t fileInfo) {
  const std::string name = CardGuest::ReadFileName(fileName);
  CARDFileInfo info{};
  const int32_t result = NoFileOnPresentCard(chan, CARDOpen(chan, name.c_str(), &info));
  Trace("CARDOpen " + name, result);
  // A failed open leaves the guest's file record as it was.
  if (result >= 0) StoreFileInfo(fileInfo, info);
  return result;
}

// The size limit is (2048 - 5) * 8192 = 16736256 bytes. A request for 16736257 bytes on a present
// card gets -9 and never reaches CARDCreate; with no card it is passed on, so the guest gets the
// interface's own answer instead of -9. The probe is skipped for sizes within the limit.
int32_t CreateFile(int32_t chan, uint32_t fileName, uint32_t size, uint32_t fileInfo) {
  const std::string name = CardGuest::ReadFileName(fileName);
  CARDFileInfo info{};
  // The folder store writes a new save's whole size at once: a size no card
  // holds (a stray length, say) would fill the disk with gigabytes of zeros.
  const bool fits = size <= kCardDataBytes || CARDProbe(chan) != 1;
  const int32_t result = fits ? CARDCreate(chan, name.c_str(), size, &info) : kInsufficientSpace;
  Trace("CARDCreate " + name, result);
  // As with an open, the guest's record is filled only on success.
  if (result >= 0) StoreFileInfo(fileInfo, info);
  return result;
}

int32_t DeleteFile(int32_t chan, uint32_t fileName) {
  const std::string name = CardGuest::ReadFileName(fileName);
  // The same change from -3 to -4 as in OpenFile.
  const int32_t result = NoFileOnPresentCard(chan, CARDDelete(chan, name.c_str()));
  Trace("CARDDelete " + name, result);
  return result;
}

// Moves `length` bytes between the card and guest memory at `buffer`; -128
// for a length that is not positive, without asking the card.
int32_t Transfer(CARDFileInfo& info, uint32_t buffer, int32_t length, int32_t offset, bool write) {
  // Has to come before the cast below: a length of -1 would become an enormous unsigned range.
  if (length <= 0) return kFatalError;
  // Asks for the whole range at once, since the card call then works on the host pointer directly
  // and makes no further guest-address checks.
  uint8_t* host = Memory::GetPointer(buffer, static_cast<uint64_t>(length));
  return write ? CARDWrite(&info, host, length, offset) : CARDRead(&info, host, length, offset);
}

// A transfer through the guest's file record, which takes back the record's
// new state; the card's channel comes back in `chan` for the callback.
int32_t TransferFile(uint32_t fileInfo, uint32_t buffer, int32_t length, int32_t offset, bool write, int32_t& chan) {
  // For a zero record address the channel loads as -1, and the store further down does nothing.
  CARDFileInfo info = LoadFileInfo(fileInfo);
  const int32_t result = Transfer(info, buffer, length, offset, write);
  // Texture and palette shadows of the range are stale once the card wrote it.
  if (!write && result >= 0) OsHleInternal::NotifyGuestRamDmaWrite(buffer, static_cast<uint32_t>(length));
  // Runs after failed transfers too, so the guest's record follows whatever the card call did to
  // the copy.
  StoreFileInfo(fileInfo, info);
  // Taken from the record because read and write calls have no channel argument of their own.
  chan = info.chan;
  return result;
}

// The count starts at 0 and is written to the guest even when the check fails.
int32_t CheckEx(int32_t chan, uint32_t xferBytes) {
  int32_t transferred = 0;
  const int32_t result = CARDCheckEx(chan, &transferred);
  Trace("CARDCheckEx", result);
  WriteS32(xferBytes, transferred);
  return result;
}

// Copies the guest's status into a host record first, because CARDSetStatus takes a host pointer.
int32_t SetStatus(int32_t chan, int32_t fileNo, uint32_t status) {
  const CARDStat host = CardGuest::LoadStat(status);
  const int32_t result = CARDSetStatus(chan, fileNo, &host);
  Trace("CARDSetStatus", result);
  return result;
}

int32_t Format(int32_t chan) {
  const int32_t result = CARDFormat(chan);
  Trace("CARDFormat", result);
  return result;
}

int32_t Mount(int32_t chan) {
  // The two null arguments stand in for the guest's work area and detach callback, which the
  // callers below leave unnamed.
  const int32_t result = CARDMount(chan, nullptr, nullptr);
  Trace("CARDMount", result);
  return result;
}

}  // namespace

// Gives both traces their full budget again, so one test's output does not depend on how many
// calls earlier tests made.
void ResetCardTraceForTesting() {
  g_traceCalls = 0;
  g_probeTraceCalls = 0;
}

void CARDInit_Gc() { EnsureCardInit(); }

int32_t CARDGetResultCode_Gc(int32_t chan) {
  EnsureCardInit();
  return CARDGetResultCode(chan);
}

int32_t CARDFreeBlocks_Gc(int32_t chan, uint32_t bytesNotUsed, uint32_t filesNotUsed) {
  EnsureCardInit();
  int32_t bytes = 0;
  int32_t files = 0;
  const int32_t result = CARDFreeBlocks(chan, &bytes, &files);
  Trace("CARDFreeBlocks", result);
  // Both outputs are written whatever the result; they start at 0, so they are defined even if the
  // call sets neither.
  WriteS32(bytesNotUsed, bytes);
  WriteS32(filesNotUsed, files);
  return result;
}

int32_t CARDCheckExAsync_Gc(int32_t chan, uint32_t xferBytes, uint32_t callback) {
  EnsureCardInit();
  // CheckEx finishes before CompleteAsync starts, so the byte count is in guest memory before the
  // callback is queued.
  return CompleteAsync(callback, chan, CheckEx(chan, xferBytes));
}

int32_t CARDCheckAsync_Gc(int32_t chan, uint32_t callback) {
  EnsureCardInit();
  const int32_t result = CARDCheck(chan);
  Trace("CARDCheck", result);
  return CompleteAsync(callback, chan, result);
}

// Prints its own line with both outputs instead of going through Trace. Like CARDFreeBlocks_Gc, it
// writes the outputs on failure as well.
int32_t CARDProbeEx_Gc(int32_t chan, uint32_t memSize, uint32_t sectorSize) {
  EnsureCardInit();
  uint32_t memory = 0;
  int32_t sector = 0;
  const int32_t result = CARDProbeEx(chan, &memory, &sector);
  if (g_probeTraceCalls++ < kTracedProbes) {
    std::fprintf(stderr, "[os] [card] CARDProbeEx chan %d memSize %d sectorSize %d\n", chan,
                 static_cast<int32_t>(memory), sector);
    std::fflush(stderr);
  }
  WriteS32(memSize, static_cast<int32_t>(memory));
  WriteS32(sectorSize, sector);
  return result;
}

int32_t CARDMountAsync_Gc(int32_t chan, uint32_t /*workArea*/, uint32_t /*detachCallback*/, uint32_t attachCallback) {
  EnsureCardInit();
  // Only the attach callback is ever queued, with the mount's result.
  return CompleteAsync(attachCallback, chan, Mount(chan));
}

int32_t CARDMount_Gc(int32_t chan, uint32_t /*workArea*/, uint32_t /*detachCallback*/) {
  EnsureCardInit();
  return Mount(chan);
}

int32_t CARDUnmount_Gc(int32_t chan) {
  EnsureCardInit();
  // The unsigned cast covers both ends of the range in one test: -1 becomes 0xFFFFFFFF, which is
  // above 1, and gets -128.
  const int32_t result = static_cast<uint32_t>(chan) <= 1 ? 0 : kFatalError;
  Trace("CARDUnmount", result);
  return result;
}

int32_t CARDFormatAsync_Gc(int32_t chan, uint32_t callback) {
  EnsureCardInit();
  return CompleteAsync(callback, chan, Format(chan));
}

int32_t CARDOpen_Gc(int32_t chan, uint32_t fileName, uint32_t fileInfo) {
  EnsureCardInit();
  return OpenFile(chan, fileName, fileInfo);
}

int32_t CARDClose_Gc(uint32_t fileInfo) {
  EnsureCardInit();
  CARDFileInfo info = LoadFileInfo(fileInfo);
  const int32_t result = CARDClose(&info);
  Trace("CARDClose", result);
  // The record goes back whatever the result, so any change CARDClose made to the copy reaches the
  // guest.
  StoreFileInfo(fileInfo, info);
  return result;
}

int32_t CARDCreateAsync_Gc(int32_t chan, uint32_t fileName, uint32_t size, uint32_t fileInfo, uint32_t callback) {
  EnsureCardInit();
  // The new file's record is stored inside CreateFile, so it is complete before the callback is
  // queued.
  return CompleteAsync(callback, chan, CreateFile(chan, fileName, size, fileInfo));
}

int32_t CARDReadAsync_Gc(uint32_t fileInfo, uint32_t buffer, int32_t length, int32_t offset, uint32_t callback) {
  EnsureCardInit();
  int32_t chan = 0;
  // Must stay a separate statement: TransferFile fills chan by reference, and the order in which
  // arguments are evaluated is not fixed, so nesting it in the CompleteAsync call could pass the
  // initial 0.
  const int32_t result = TransferFile(fileInfo, buffer, length, offset, false, chan);
  return CompleteAsync(callback, chan, result);
}

int32_t CARDWriteAsync_Gc(uint32_t fileInfo, uint32_t buffer, int32_t length, int32_t offset, uint32_t callback) {
  EnsureCardInit();
  int32_t chan = 0;
  // Kept apart from CompleteAsync for the same reason as in CARDReadAsync_Gc.
  const int32_t result = TransferFile(fileInfo, buffer, length, offset, true, chan);
  return CompleteAsync(callback, chan, result);
}

int32_t CARDDeleteAsync_Gc(int32_t chan, uint32_t fileName, uint32_t callback) {
  EnsureCardInit();
  return CompleteAsync(callback, chan, DeleteFile(chan, fileName));
}

int32_t CARDGetStatus_Gc(int32_t chan, int32_t fileNo, uint32_t status) {
  EnsureCardInit();
  CARDStat host{};
  const int32_t result = CARDGetStatus(chan, fileNo, &host);
  Trace("CARDGetStatus", result);
  // Unlike the free-block and probe outputs, the status is written only on success, so an error
  // does not overwrite the guest's record with zeros.
  if (result >= 0) CardGuest::StoreStat(status, host);
  return result;
}

int32_t CARDSetStatusAsync_Gc(int32_t chan, int32_t fileNo, uint32_t status, uint32_t callback) {
  EnsureCardInit();
  return CompleteAsync(callback, chan, SetStatus(chan, fileNo, status));
}

int32_t CARDSetStatus_Gc(int32_t chan, int32_t fileNo, uint32_t status) {
  EnsureCardInit();
  return SetStatus(chan, fileNo, status);
}

int32_t CARDCheckEx_Gc(int32_t chan, uint32_t xferBytes) {
  EnsureCardInit();
  return CheckEx(chan, xferBytes);
}

int32_t CARDFormat_Gc(int32_t chan) {
  EnsureCardInit();
  return Format(chan);
}

int32_t CARDCreate_Gc(int32_t chan, uint32_t fileName, uint32_t size, uint32_t fileInfo) {
  EnsureCardInit();
  return CreateFile(chan, fileName, size, fileInfo);
}

// The blocking read drops the channel, as there is no callback to tell, and it traces its result,
// which the asynchronous read does not.
int32_t CARDRead_Gc(uint32_t fileInfo, uint32_t buffer, int32_t length, int32_t offset) {
  EnsureCardInit();
  int32_t chan = 0;
  const int32_t result = TransferFile(fileInfo, buffer, length, offset, false, chan);
  Trace("CARDRead", result);
  return result;
}

int32_t CARDDelete_Gc(int32_t chan, uint32_t fileName) {
  EnsureCardInit();
  return DeleteFile(chan, fileName);
}

int32_t CARDGetEncoding_Gc(int32_t chan, uint32_t encode) {
  EnsureCardInit();
  const int32_t probe = CARDProbe(chan);
  // Present cards probe above 0. Of the rest, 0 means an empty slot and becomes -3, while a
  // negative code is returned unchanged.
  if (probe <= 0) {
    // A bad channel probes as -128: it is answered as such, not as a card
    // with encoding 0.
    const int32_t result = probe == 0 ? kNoCard : probe;
    Trace("CARDGetEncoding", result);
    return result;
  }
  // The guest's output is 16 bits wide, so WriteS32 would overwrite the two bytes after it.
  if (encode != 0) Memory::Write16(encode, 0);
  return 0;
}

// Uses the same host call as CARDProbeEx_Gc but reports only the sector size, writes it only on
// success and does not count against the probe trace. Successful calls print nothing.
int32_t CARDGetSectorSize_Gc(int32_t chan, uint32_t size) {
  EnsureCardInit();
  uint32_t memory = 0;
  int32_t sector = 0;
  const int32_t result = CARDProbeEx(chan, &memory, &sector);
  if (result < 0) {
    Trace("CARDGetSectorSize", result);
    return result;
  }
  WriteS32(size, sector);
  return 0;
}

// Entry points that take the guest's CPU context; the thunk moves arguments and result between its
// registers and the typed function. extern "C" keeps the names unmangled, so code that refers to a
// slot by its address-based name links to it. The address in each name has to match that
// function's row in the binding table.
extern "C" void func_80131DB4(CpuContext* ctx) { AbiRawCpuThunk<&CARDInit_Gc>::Invoke(ctx); }
extern "C" void func_80131FD4(CpuContext* ctx) { AbiRawCpuThunk<&CARDGetResultCode_Gc>::Invoke(ctx); }
extern "C" void func_80132054(CpuContext* ctx) { AbiRawCpuThunk<&CARDFreeBlocks_Gc>::Invoke(ctx); }
extern "C" void func_80133FC0(CpuContext* ctx) { AbiRawCpuThunk<&CARDCheckExAsync_Gc>::Invoke(ctx); }
extern "C" void func_800013F8(CpuContext* ctx) { AbiRawCpuThunk<&CARDCheckAsync_Gc>::Invoke(ctx); }
extern "C" void func_80134674(CpuContext* ctx) { AbiRawCpuThunk<&CARDProbeEx_Gc>::Invoke(ctx); }
extern "C" void func_80134CFC(CpuContext* ctx) { AbiRawCpuThunk<&CARDMountAsync_Gc>::Invoke(ctx); }
extern "C" void func_80134EFC(CpuContext* ctx) { AbiRawCpuThunk<&CARDMount_Gc>::Invoke(ctx); }
extern "C" void func_80135018(CpuContext* ctx) { AbiRawCpuThunk<&CARDUnmount_Gc>::Invoke(ctx); }
extern "C" void func_8000140C(CpuContext* ctx) { AbiRawCpuThunk<&CARDFormatAsync_Gc>::Invoke(ctx); }
extern "C" void func_801357A4(CpuContext* ctx) { AbiRawCpuThunk<&CARDOpen_Gc>::Invoke(ctx); }
extern "C" void func_801358AC(CpuContext* ctx) { AbiRawCpuThunk<&CARDClose_Gc>::Invoke(ctx); }
extern "C" void func_80135B00(CpuContext* ctx) { AbiRawCpuThunk<&CARDCreateAsync_Gc>::Invoke(ctx); }
extern "C" void func_801362C0(CpuContext* ctx) { AbiRawCpuThunk<&CARDReadAsync_Gc>::Invoke(ctx); }
extern "C" void func_80136798(CpuContext* ctx) { AbiRawCpuThunk<&CARDWriteAsync_Gc>::Invoke(ctx); }
extern "C" void func_80136A08(CpuContext* ctx) { AbiRawCpuThunk<&CARDDeleteAsync_Gc>::Invoke(ctx); }
extern "C" void func_80136CB4(CpuContext* ctx) { AbiRawCpuThunk<&CARDGetStatus_Gc>::Invoke(ctx); }
extern "C" void func_80136E38(CpuContext* ctx) { AbiRawCpuThunk<&CARDSetStatusAsync_Gc>::Invoke(ctx); }
extern "C" void func_80137070(CpuContext* ctx) { AbiRawCpuThunk<&CARDSetStatus_Gc>::Invoke(ctx); }
extern "C" void func_80134534(CpuContext* ctx) { AbiRawCpuThunk<&CARDCheckEx_Gc>::Invoke(ctx); }
extern "C" void func_8013555C(CpuContext* ctx) { AbiRawCpuThunk<&CARDFormat_Gc>::Invoke(ctx); }
extern "C" void func_80135DBC(CpuContext* ctx) { AbiRawCpuThunk<&CARDCreate_Gc>::Invoke(ctx); }
extern "C" void func_801364A0(CpuContext* ctx) { AbiRawCpuThunk<&CARDRead_Gc>::Invoke(ctx); }
extern "C" void func_80136B24(CpuContext* ctx) { AbiRawCpuThunk<&CARDDelete_Gc>::Invoke(ctx); }
extern "C" void func_8013214C(CpuContext* ctx) { AbiRawCpuThunk<&CARDGetEncoding_Gc>::Invoke(ctx); }
extern "C" void func_801321B8(CpuContext* ctx) { AbiRawCpuThunk<&CARDGetSectorSize_Gc>::Invoke(ctx); }
