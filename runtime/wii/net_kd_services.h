// The small network services a Wii title talks to besides its sockets,
// answered without any host network traffic: the KD request device
// ("/dev/net/kd/request": a fixed suspend handshake, a fixed user ID, socket
// start-up and clean-up), the KD time device ("/dev/net/kd/time": an offset
// between the host's UTC clock and the time the guest sets) and the network
// configuration device ("/dev/net/ncd/manage": one fixed network profile and
// the console's MAC address).
//
// Most commands write a result word (big-endian s32) at the start of their
// output buffer. A buffer counts only when its address is non-zero and all of
// it lies in guest memory; a missing, short or unmapped buffer makes a
// command write less, never fail. Emulation thread only; no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/wii/console_identity.h"
#include "runtime/wii/io_vector.h"

namespace NetworkHle {

constexpr int32_t kKdTimeUnsupported = -9;
constexpr int32_t kKdSuspendRefused = -42;
constexpr uint32_t kNcdProfileSize = 24;
// The profile name at bytes 10 to 23 of the network profile, no terminator.
constexpr char kNcdProfileName[15] = "FerrowickNet01";
// Upper word 1, lower word four letters naming the port family.
constexpr uint64_t kGeneratedUserId = 0x00000001'4652574Bull;  // "FRWK"

// The guest's network time: host UTC seconds plus g_kdTimeUtcDiff.
extern int64_t g_kdTimeUtcDiff;
// The guest's last real-time-clock reading (a u32, zero-extended).
extern int64_t g_kdTimeRtc;
extern bool g_kdBootProbeSeen;
extern int g_kdTrySuspendPhase;

// KD time commands: 20 get UTC, 21 set UTC, 22 unsupported (-9), 23 set the
// RTC reading, 24 UTC minus that reading; each also writes result word 0.
int32_t HandleKdTimeIoctl(uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output,
                          uint32_t outputLength);
// KD request commands (2 suspend, 3 resume, 4 versions, 6 socket start-up,
// 7 socket clean-up, 15 user ID); the result word goes to the output, the
// function always returns 0.
int32_t HandleKdIoctl(uint32_t command, uint32_t output, uint32_t outputLength);
// Network configuration commands 1 to 8 on the output vectors; the result
// word goes to output 1 when there are two outputs, else output 0. Returns 0.
int32_t HandleNcdIoctlv(uint32_t command, const std::vector<RuntimeHle::IoVector>& outputs);
// The network profile: the whole buffer zeroed, then u32 1 (4 bytes or
// more), bytes 2, 0x1E, 7 at +4 (8 or more), 0xA7, 3 and the profile name
// at +8 (24 or more).
void WriteNcdConfig(uint32_t address, uint32_t length);

// The console identity's MAC address (the NAND's identity, read on first use).
RuntimeConsoleIdentity::MacAddress RuntimeMacAddress();
uint64_t RuntimeGeneratedUserId();

}  // namespace NetworkHle
