// Inside the LAN lobby: its one process-wide state and the steps its thread
// runs. Only the lobby's own files and the known-device list include this.
// Functions whose names end in Locked expect the lobby mutex to be held.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/cpu/host_clock.h"
#include "runtime/netplay/lobby_datagram.h"
#include "runtime/netplay/lobby_records.h"
#include "runtime/netplay/netplay_transport.h"

namespace NetplayLobby {

using SteadyTime = HostClock::TimePoint;

// One joined member, as the host sees it.
struct HostMember {
  uint8_t slot = 0;
  std::string name;
  Netplay::Address address;  // the IP and port it sends from
  uint32_t token = 0;
  SteadyTime lastHeard{};
  int32_t rttMs = 0;
  std::vector<bool> chunks;  // save chunks it reported having
  bool receiving = false;    // it reported being in Transferring
  bool ready = false;
  SteadyTime lastChunks{};
  SteadyTime lastPlan{};
};

// A room heard while browsing.
struct FoundRoom {
  Room room;
  std::vector<uint32_t> ips;  // addresses its host advertised
  Netplay::Address from;      // sender of the last accepted RoomInfo
  SteadyTime lastSeen{};
};

// The resend timers; kept across Stop, so a lobby started again sends at once
// only where its earlier run was long ago.
struct Timers {
  SteadyTime lastAnnounce{};
  SteadyTime lastState{};
  SteadyTime lastSend{};
  SteadyTime lastDiscover{};
  SteadyTime lastRefresh{};
  bool refreshChecked = false;  // lastRefresh is set on the first check
};

struct State {
  std::mutex mutex;  // guards everything below
  uint32_t phase = static_cast<uint32_t>(Phase::Idle);
  std::string message;
  Netplay::UdpSocket socket;
  std::thread thread;
  bool looping = false;  // a lobby loop runs (the thread, or a test's pump)
  std::atomic<bool> stop{false};
  uint64_t roomId = 0;
  uint8_t maxPlayers = 0;
  int32_t file = 0;
  std::vector<HostMember> members;
  std::vector<FoundRoom> rooms;
  std::vector<Netplay::Address> targets;
  std::vector<uint32_t> ownIps;
  Netplay::Address hostAddress;
  uint64_t joinedRoomId = 0;
  std::vector<uint32_t> hostIps;
  uint32_t joinToken = 0;
  uint8_t mySlot = 0;
  std::string roomName;
  std::vector<Member> roomMembers;
  SteadyTime lastHeard{};
  uint32_t hostClockMs = 0;
  SteadyTime hostClockAt{};
  bool saveComplete = false;
  Plan plan;
  bool planReady = false;
  std::vector<uint8_t> save;
  std::vector<SaveFile> saveFiles;
  uint64_t saveHash = 0;
  std::vector<bool> have;
  SteadyTime phaseSince{};
  SteadyTime restartAt{};
  int32_t startsSent = 0;
  Timers timers;
};

// The process's lobby, made on first use and never destroyed, so a refresh
// thread or lobby thread still running at exit never meets a dead state.
State& S();

inline bool PhaseIs(const State& state, Phase phase) { return state.phase == static_cast<uint32_t>(phase); }
inline void SetPhase(State& state, Phase phase) { state.phase = static_cast<uint32_t>(phase); }

// The port hosts bind and everyone addresses: 52130 outside tests.
uint16_t LobbyPort();

// Sends on the lobby socket, honouring Tailscale-only mode.
void SendLocked(State& state, const Netplay::Address& to, Type type, uint64_t value,
                std::span<const uint8_t> body = {});
// This device as slot 0, then every joined member, by slot.
std::vector<Member> HostMembersLocked(const State& state);
// The bodies of the host's announcements, from the state.
std::vector<uint8_t> RoomInfoBody(const State& state);
std::vector<uint8_t> StateBody(const State& state);
// Cuts the concatenated save into the plan's files.
void FillPlanFiles(Plan& plan, std::span<const uint8_t> save, const std::vector<SaveFile>& files);
// Learns a Tailscale address named by a lobby datagram.
void LearnLocked(State& state, uint32_t ip);

// One received datagram (steps taken by the host or by a member).
void DispatchLocked(State& state, const Netplay::Address& from, std::span<const uint8_t> datagram, SteadyTime now);
void HostTickLocked(State& state, SteadyTime now);
void MemberTickLocked(State& state, SteadyTime now);

// The refresh thread's result: replaces the targets while the lobby hosts or
// browses (never dropping one), without this device's own addresses.
void ApplyRefreshedTargets(std::vector<Netplay::Address> fresh);

}  // namespace NetplayLobby
