// Opening by path, the file requests on NAND handles, and the routing of
// ioctl and ioctlv requests to the device that owns the handle.
#include "runtime/wii/ios_device.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/os_hooks.h"
#include "runtime/os/replacement_support.h"
#include "runtime/os/thread_wakeup.h"
#include "runtime/wii/ios_guest_memory.h"
#include "runtime/wii/ios_hooks.h"
#include "runtime/wii/isfs_requests.h"
#include "runtime/wii/nand_file_system.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kGetFileStats = 11;
constexpr uint32_t kOpenBodyFrame = 32;

bool IsNetworkFd(int32_t handle) { return g_iosHooks.networkIsFd != nullptr && g_iosHooks.networkIsFd(handle); }

// The network layer reads guest memory with the faulting accessors; a fault
// there is the title's bad buffer, answered like any other.
template <typename Call>
int32_t CallNetwork(const char* tag, Call call) {
  try {
    return call();
  } catch (const Memory::AccessViolation& violation) {
    LogNandError(tag, "network request faulted: %s", violation.what());
    return kIosInvalid;
  }
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

int32_t OpenNandFile(const std::string& guestPath, uint32_t mode) {
  const fs::path host = TranslateNandPath(guestPath.c_str());
  if (g_iosHooks.checkSystemSaveRead != nullptr) {
    if (const std::optional<int32_t> code = g_iosHooks.checkSystemSaveRead("IOS_Open", host, mode, true)) {
      return *code;
    }
  }
  if (!host.empty() && !PathExists(host) && g_iosHooks.isFaceLibResourcePath != nullptr &&
      g_iosHooks.seedFaceLibResource != nullptr && g_iosHooks.isFaceLibResourcePath(guestPath)) {
    g_iosHooks.seedFaceLibResource(host);
  }
  const bool writes = mode == 2 || mode == 3;
  if (writes && !PathExists(host)) {
    LogNandWarning("IOS_Open", "'%s' does not exist; open mode %u never creates it", HostPathText(host).c_str(), mode);
    return kIosNotFound;
  }
  // A folder opens for reading on this host; for the title it is no file.
  std::FILE* file = IsRegularFile(host) ? NandFopen(host, writes ? "r+b" : "rb") : nullptr;
  if (file == nullptr) {
    LogNandError("IOS_Open", "FAILED to open '%s'", HostPathText(host).c_str());
    return kIosNotFound;
  }
  const int fd = AllocateFd(host, nullptr, mode <= 3 ? static_cast<int>(mode) : 1);
  if (fd < 0) {
    std::fclose(file);
    return kIosNotFound;
  }
  GetHandle(fd)->file = file;
  return fd;
}

// The NAND handle with a stream, or null after the "invalid fd" line.
FileHandle* StreamHandle(const char* tag, int32_t handle) {
  FileHandle* entry = GetHandle(handle);
  if (entry == nullptr || entry->file == nullptr) {
    LogNandError(tag, "invalid fd=%d", handle);
    return nullptr;
  }
  return entry;
}

// Offers a blocking request to the network layer; a fault there answers it.
template <typename Call>
IosNetworkStart StartNetwork(const char* tag, Call call) {
  try {
    return call();
  } catch (const Memory::AccessViolation& violation) {
    LogNandError(tag, "network request faulted: %s", violation.what());
    return {IosNetworkStart::kFinished, kIosInvalid, 0};
  }
}

// Where a blocking request lands once the network layer has taken it.
int32_t FinishNetworkRequest(CpuContext* ctx, const IosWaitFrame& frame, const IosNetworkStart& start,
                             int32_t (*runNow)(const CpuContext&)) {
  if (start.disposition == IosNetworkStart::kFinished) return start.result;
  if (start.disposition != IosNetworkStart::kDeferred) return runNow(*ctx);
  if (frame.ok) {
    ctx->gpr[1] = frame.frameSp;
    ctx->gpr[3] = frame.queue;
    OSSleepThread_HLE(ctx);
    ctx->gpr[1] = frame.savedSp;
  }
  int32_t result = 0;
  if (g_iosHooks.networkTakeSyncResult != nullptr && g_iosHooks.networkTakeSyncResult(start.token, &result)) {
    return result;
  }
  std::fprintf(stderr, "[nand] deferred network waiter resumed without result token=%llu\n",
               static_cast<unsigned long long>(start.token));
  return kIosInvalid;
}

int32_t IoctlFromRegisters(const CpuContext& ctx) {
  return NAND_IOS_Ioctl_HLE(static_cast<int32_t>(ctx.gpr[3]), ctx.gpr[4], ctx.gpr[5], ctx.gpr[6], ctx.gpr[7],
                            ctx.gpr[8]);
}

int32_t IoctlvFromRegisters(const CpuContext& ctx) {
  return NAND_IOS_Ioctlv_HLE(static_cast<int32_t>(ctx.gpr[3]), ctx.gpr[4], ctx.gpr[5], ctx.gpr[6], ctx.gpr[7]);
}

}  // namespace

int32_t NAND_IOS_Open_HLE(uint32_t path, uint32_t mode) {
  if (path == 0) {
    LogNandError("IOS_Open", "null path");
    return kIosInvalid;
  }
  const std::string text = ReadGuestCString(path, kIosMaxOpenPath);
  if (text.empty()) {
    LogNandError("IOS_Open", "invalid path ptr 0x%08X", path);
    return kIosInvalid;
  }
  if (!text.starts_with("/dev/")) return OpenNandFile(text, mode);
  if (text == "/dev/fs") return kIosFsHandle;
  if (text == "/dev/es") return kIosEsHandle;
  if (text == "/dev/sha") return OpenShaHandle();
  if (g_iosHooks.networkOpenDevice != nullptr) {
    if (const int32_t fd = g_iosHooks.networkOpenDevice(text.c_str()); fd != 0) return fd;
  }
  if (text == "/dev/dolphin") return kIosDolphinHandle;
  LogNandWarning("IOS_Open", "unknown device '%s' mode=%u", text.c_str(), mode);
  return kIosNotFound;
}

int32_t NAND_IOS_Close_HLE(int32_t handle) {
  if (handle == kIosFsHandle || handle == kIosEsHandle || handle == kIosDolphinHandle) return kIosOk;
  if (CloseShaHandle(handle)) return kIosOk;
  if (IsNetworkFd(handle)) {
    return g_iosHooks.networkClose != nullptr ? g_iosHooks.networkClose(handle) : kIosInvalid;
  }
  if (GetHandle(handle) != nullptr) {
    CloseFd(handle);
    return kIosOk;
  }
  LogNandError("IOS_Close", "invalid fd=%d", handle);
  return kIosInvalid;
}

int32_t NAND_IOS_Read_HLE(int32_t handle, uint32_t buffer, uint32_t length) {
  FileHandle* entry = StreamHandle("IOS_Read", handle);
  if (entry == nullptr) return kIosInvalid;
  if (buffer == 0 || length == 0) return kIosOk;
  // The whole buffer, not just its first byte: the read must not run past it.
  if (!Memory::Contains(buffer, length)) {
    LogNandError("IOS_Read", "invalid buffer ptr 0x%08X", buffer);
    return kIosInvalid;
  }
  // A read may follow a write on an update stream only after a positioning call.
  std::fseek(entry->file, 0, SEEK_CUR);
  const size_t count = std::fread(Memory::GetPointer(buffer, length), 1, length, entry->file);
  if (count == 0 && std::ferror(entry->file)) {
    std::clearerr(entry->file);
    LogNandError("IOS_Read", "fd=%d read of %u bytes FAILED", handle, length);
    return kIosIoFailure;
  }
  OsHleInternal::NotifyGuestRamDmaWrite(buffer, static_cast<uint32_t>(count));
  entry->position += static_cast<uint32_t>(count);
  return static_cast<int32_t>(count);
}

int32_t NAND_IOS_Write_HLE(int32_t handle, uint32_t buffer, uint32_t length) {
  FileHandle* entry = StreamHandle("IOS_Write", handle);
  if (entry == nullptr) return kIosInvalid;
  if (buffer == 0 || length == 0) return kIosOk;
  if (!Memory::Contains(buffer, length)) {
    LogNandError("IOS_Write", "invalid buffer ptr 0x%08X", buffer);
    return kIosInvalid;
  }
  std::fseek(entry->file, 0, SEEK_CUR);
  const size_t count = std::fwrite(Memory::GetPointer(buffer, length), 1, length, entry->file);
  // Bytes that never left the stream's buffer were not written: a failed
  // flush (or a stream opened for reading) is a failure, not a count.
  if (std::fflush(entry->file) != 0 || count == 0) {
    std::clearerr(entry->file);
    LogNandError("IOS_Write", "fd=%d write of %u bytes FAILED", handle, length);
    return kIosIoFailure;
  }
  entry->position += static_cast<uint32_t>(count);
  return static_cast<int32_t>(count);
}

int32_t NAND_IOS_Seek_HLE(int32_t handle, int32_t offset, uint32_t origin) {
  FileHandle* entry = StreamHandle("IOS_Seek", handle);
  if (entry == nullptr) return kIosInvalid;
  const int whence = NandSeekOrigin(origin);
  const long before = std::ftell(entry->file);
  if (std::fseek(entry->file, offset, whence) != 0) {
    LogNandError("IOS_Seek", "fd=%d offset=%d whence=%d FAILED", handle, offset, static_cast<int>(origin));
    return kIosIoFailure;
  }
  const long position = std::ftell(entry->file);
  // A position past 2 GiB would reach the title as a negative result code.
  if (position < 0 || position > INT32_MAX) {
    if (before >= 0) std::fseek(entry->file, before, SEEK_SET);
    LogNandError("IOS_Seek", "fd=%d offset=%d whence=%d FAILED", handle, offset, static_cast<int>(origin));
    return kIosIoFailure;
  }
  entry->position = static_cast<uint32_t>(position);
  return static_cast<int32_t>(position);
}

int32_t NAND_IOS_Ioctl_HLE(int32_t handle, uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output,
                           uint32_t outputLength) {
  if (IsNetworkFd(handle)) {
    if (g_iosHooks.networkIoctl == nullptr) return kIosInvalid;
    return CallNetwork("IOS_Ioctl", [&] {
      return g_iosHooks.networkIoctl(handle, command, input, inputLength, output, outputLength);
    });
  }
  if (IsShaHandle(handle)) {
    LogNandWarning("IOS_Ioctl", "/dev/sha does not support scalar ioctl cmd=%u", command);
    return kIosInvalid;
  }
  if (handle == kIosFsHandle) return HandleIsfsIoctl(command, input, inputLength, output, outputLength);
  if (handle == kIosDolphinHandle) {
    LogNandWarning("IOS_Ioctl", "/dev/dolphin does not support scalar ioctl cmd=%u", command);
    return kIosInvalid;
  }
  FileHandle* entry = GetHandle(handle);
  if (entry == nullptr || command != kGetFileStats) return kIosOk;
  if (output == 0 || outputLength < 8 || !Memory::Contains(output, 8)) return kIosInvalid;
  const auto [position, size] = NandProbeFileExtent(entry->file);
  Memory::Write32(output, size);
  Memory::Write32(output + 4, position);
  return kIosOk;
}

int32_t NAND_IOS_Ioctlv_HLE(int32_t handle, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                            uint32_t vectors) {
  if (IsNetworkFd(handle)) {
    if (g_iosHooks.networkIoctlv == nullptr) return kIosInvalid;
    return CallNetwork("IOS_Ioctlv",
                       [&] { return g_iosHooks.networkIoctlv(handle, command, inputCount, outputCount, vectors); });
  }
  if (IsShaHandle(handle)) return HandleShaIoctlv(handle, command, inputCount, outputCount, vectors);
  if (handle == kIosFsHandle) {
    if (!IosVectorArrayInMemory(vectors, uint64_t{inputCount} + outputCount)) return kIosInvalid;
    return command == kIsfsReadDir ? HandleIsfsReadDir(inputCount, outputCount, vectors) : kIosOk;
  }
  if (handle == kIosEsHandle) return HandleEsIoctlv(command, inputCount, outputCount, vectors);
  if (handle == kIosDolphinHandle) return HandleDolphinIoctlv(command, inputCount, outputCount, vectors);
  return kIosOk;
}

void NAND_IOS_Ioctl_Entry_HLE(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  const int32_t handle = static_cast<int32_t>(ctx->gpr[3]);
  if (!IsNetworkFd(handle) || g_iosHooks.networkStartIoctlSync == nullptr) {
    ctx->gpr[3] = static_cast<uint32_t>(IoctlFromRegisters(*ctx));
    return;
  }
  const IosWaitFrame frame = InitializeIosWaitQueueFrame(ctx->gpr[1]);
  const IosNetworkStart start = StartNetwork("IOS_Ioctl", [&] {
    return g_iosHooks.networkStartIoctlSync(handle, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->gpr[8],
                                            frame.queue);
  });
  ctx->gpr[3] = static_cast<uint32_t>(FinishNetworkRequest(ctx, frame, start, &IoctlFromRegisters));
}

void NAND_IOS_Ioctlv_Entry_HLE(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  const int32_t handle = static_cast<int32_t>(ctx->gpr[3]);
  if (!IsNetworkFd(handle) || g_iosHooks.networkStartIoctlvSync == nullptr) {
    ctx->gpr[3] = static_cast<uint32_t>(IoctlvFromRegisters(*ctx));
    return;
  }
  const IosWaitFrame frame = InitializeIosWaitQueueFrame(ctx->gpr[1]);
  const IosNetworkStart start = StartNetwork("IOS_Ioctlv", [&] {
    return g_iosHooks.networkStartIoctlvSync(handle, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], frame.queue);
  });
  ctx->gpr[3] = static_cast<uint32_t>(FinishNetworkRequest(ctx, frame, start, &IoctlvFromRegisters));
}

void NAND_IOS_OpenBody_HLE(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  ctx->gpr[3] = static_cast<uint32_t>(NAND_IOS_Open_HLE(ctx->gpr[3], ctx->gpr[4]));
  ctx->gpr[1] += kOpenBodyFrame;
}
