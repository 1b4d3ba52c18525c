// For tests only; the program never includes this header. Seams that put the
// lobby's outside world (port, NAND root, hosts.txt, the Tailscale client, its
// thread) in a test's hands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/netplay/netplay_transport.h"

namespace NetplayLobbyTesting {
// Where hosts.txt lives; an empty path puts the user-data one back. Forgets
// the cached list.
void SetHostsFile(std::filesystem::path file);
// Runs in place of the Tailscale client: gets the command, returns its output.
// An empty function puts the real client back.
using TailscaleRunner = std::function<std::string(const std::vector<std::string>& command)>;
void SetTailscaleRunner(TailscaleRunner runner);
// Overrides the environment's Tailscale-only switch; none puts it back.
void SetTailscaleOnly(std::optional<bool> only);
// With automatic refresh off, RefreshTargets only counts the request.
void SetAutomaticRefresh(bool on);
int RefreshRequests();
// One refresh on the calling thread (which must not hold the lobby mutex).
void RunRefreshNow();
// Returns once no refresh thread runs.
void WaitForRefresh();

// The UDP port hosts bind and everyone addresses (0 puts 52130 back).
void SetLobbyPort(uint16_t port);
// The NAND root the host's save is read from; empty puts the process's back.
void SetNandRoot(std::filesystem::path root);
// Without the lobby thread: Host and Browse start none, and each Pump runs one
// iteration of its loop on the calling thread, waiting at most `waitMs` for a
// datagram. True when a datagram arrived.
void SetManualPump(bool on);
bool Pump(int waitMs);

std::vector<Netplay::Address> Targets();
void SetTargets(std::vector<Netplay::Address> targets);
// The lobby socket's bound port; 0 while it has none.
uint16_t LocalPort();
// Stops the lobby and puts every field and timer back to its first value.
void Reset();
}  // namespace NetplayLobbyTesting
