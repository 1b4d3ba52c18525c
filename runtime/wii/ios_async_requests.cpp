#include "runtime/wii/ios_async_requests.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/replacement_support.h"
#include "runtime/wii/ios_device.h"
#include "runtime/wii/ios_guest_memory.h"
#include "runtime/wii/nand_ios_callbacks.h"
#include "runtime/wii/net_deferred_work.h"
#include "runtime/wii/net_devices.h"

namespace {

int32_t Arg(const CpuContext& ctx, int index) { return static_cast<int32_t>(ctx.gpr[index]); }

void Accept(CpuContext* ctx, int32_t result, uint32_t callback, uint32_t userData) {
  NandQueueIosCallback(callback, result, userData);
  ctx->gpr[3] = 0;
}

// A guest buffer the network layer found unusable while reading it is the
// title's bad request: answered like the synchronous requests answer it.
template <typename Call>
auto CatchingFaults(const char* tag, Call call, decltype(call()) faulted) -> decltype(call()) {
  try {
    return call();
  } catch (const Memory::AccessViolation& violation) {
    std::fprintf(stderr, "[net] %s: network request faulted: %s\n", tag, violation.what());
    return faulted;
  }
}

// Answers a network request the deferred work did not keep.
void FinishNetwork(CpuContext* ctx, const IosNetworkStart& start, int32_t (*runNow)(const CpuContext&),
                   uint32_t callback, uint32_t userData, const char* tag) {
  if (start.disposition == IosNetworkStart::kDeferred) {
    ctx->gpr[3] = 0;
    return;
  }
  const int32_t result = start.disposition == IosNetworkStart::kFinished
                             ? start.result
                             : CatchingFaults(tag, [&] { return runNow(*ctx); }, kIosInvalid);
  Accept(ctx, result, callback, userData);
}

}  // namespace

void IOS_OpenAsync_HLE(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  const uint32_t path = ctx->gpr[3];
  const uint32_t mode = ctx->gpr[4];
  int32_t result = 0;
  if (path != 0) {
    // The text is read within guest memory: a path that runs off its end is
    // refused by the NAND side, never read past it.
    const std::string text = ReadGuestCString(path, kIosMaxOpenPath);
    if (!text.empty()) result = Network_HLE_OpenDevice(text.c_str());
  }
  if (result == 0) result = NAND_IOS_Open_HLE(path, mode);
  Accept(ctx, result, ctx->gpr[5], ctx->gpr[6]);
}

void IOS_CloseAsync_HLE(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  const int32_t fd = Arg(*ctx, 3);
  const int32_t result = Network_HLE_IsFd(fd) ? Network_HLE_Close(fd) : NAND_IOS_Close_HLE(fd);
  Accept(ctx, result, ctx->gpr[4], ctx->gpr[5]);
}

void IOS_ReadAsync_HLE(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  Accept(ctx, NAND_IOS_Read_HLE(Arg(*ctx, 3), ctx->gpr[4], ctx->gpr[5]), ctx->gpr[6], ctx->gpr[7]);
}

void IOS_WriteAsync_HLE(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  Accept(ctx, NAND_IOS_Write_HLE(Arg(*ctx, 3), ctx->gpr[4], ctx->gpr[5]), ctx->gpr[6], ctx->gpr[7]);
}

void IOS_SeekAsync_HLE(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  Accept(ctx, NAND_IOS_Seek_HLE(Arg(*ctx, 3), Arg(*ctx, 4), ctx->gpr[5]), ctx->gpr[6], ctx->gpr[7]);
}

void IOS_IoctlAsync(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  const int32_t fd = Arg(*ctx, 3);
  const uint32_t callback = ctx->gpr[9];
  const uint32_t userData = ctx->gpr[10];
  if (!Network_HLE_IsFd(fd)) {
    Accept(ctx, NAND_IOS_Ioctl_HLE(fd, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->gpr[8]), callback,
           userData);
    return;
  }
  const IosNetworkStart start = Network_HLE_StartIoctlAsync(fd, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7],
                                                            ctx->gpr[8], callback, userData);
  FinishNetwork(
      ctx, start,
      [](const CpuContext& c) {
        return Network_HLE_Ioctl(static_cast<int32_t>(c.gpr[3]), c.gpr[4], c.gpr[5], c.gpr[6], c.gpr[7], c.gpr[8]);
      },
      callback, userData, "IOS_IoctlAsync");
}

void IOS_IoctlvAsync_HLE(CpuContext* ctx) {
  ctx = OsHleInternal::OrPersistent(ctx);
  const int32_t fd = Arg(*ctx, 3);
  const uint32_t callback = ctx->gpr[8];
  const uint32_t userData = ctx->gpr[9];
  if (!Network_HLE_IsFd(fd)) {
    Accept(ctx, NAND_IOS_Ioctlv_HLE(fd, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7]), callback, userData);
    return;
  }
  const IosNetworkStart start = CatchingFaults(
      "IOS_IoctlvAsync",
      [&] {
        return Network_HLE_StartIoctlvAsync(fd, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], callback,
                                            userData);
      },
      IosNetworkStart{IosNetworkStart::kFinished, kIosInvalid, 0});
  FinishNetwork(
      ctx, start,
      [](const CpuContext& c) {
        return Network_HLE_Ioctlv(static_cast<int32_t>(c.gpr[3]), c.gpr[4], c.gpr[5], c.gpr[6], c.gpr[7]);
      },
      callback, userData, "IOS_IoctlvAsync");
}
