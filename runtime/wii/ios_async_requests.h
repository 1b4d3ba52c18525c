// The asynchronous IOS requests a title makes (IOS_OpenAsync and its
// companions): each is done at once, or handed to the network layer's
// deferred work, and completed by queuing the title's callback (callback,
// result, user data) on the IOS callback queue (nand_ios_callbacks.h).
// Network descriptors go to the network devices (net_devices.h), every other
// descriptor to the NAND side (ios_device.h); read, write and seek always go
// to the NAND side.
//
// Each takes the guest register file (null: the persistent one), reads its
// arguments from r3 upward in the order of the SDK's function, and leaves 0
// (request accepted) in r3. Guest thread only. This game registers none of
// them; they serve titles that use the console's network services.
#pragma once

struct CpuContext;

// r3 path, r4 mode, r5 callback, r6 user data.
void IOS_OpenAsync_HLE(CpuContext* ctx);
// r3 fd, r4 callback, r5 user data.
void IOS_CloseAsync_HLE(CpuContext* ctx);
// r3 fd, r4 buffer, r5 length, r6 callback, r7 user data.
void IOS_ReadAsync_HLE(CpuContext* ctx);
void IOS_WriteAsync_HLE(CpuContext* ctx);
// r3 fd, r4 offset, r5 origin, r6 callback, r7 user data.
void IOS_SeekAsync_HLE(CpuContext* ctx);
// r3 fd, r4 command, r5 input, r6 input length, r7 output, r8 output length,
// r9 callback, r10 user data.
void IOS_IoctlAsync(CpuContext* ctx);
// r3 fd, r4 command, r5 input count, r6 output count, r7 vectors,
// r8 callback, r9 user data.
void IOS_IoctlvAsync_HLE(CpuContext* ctx);
