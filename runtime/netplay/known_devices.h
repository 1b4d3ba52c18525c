// The devices the LAN lobby asks directly, beside its broadcasts (Tailscale
// carries no broadcasts): the entries of "hosts.txt" in the user-data
// directory's "Netplay" folder (typed in by the user or learned from players
// met before), and the peers the Tailscale client reports. Also this device's
// own addresses and the Tailscale-only switch.
//
// The user's own entries and the learned ones share the 64 places, but a
// learned entry never keeps the user's out: an entry the user adds to a full
// list takes the place of the oldest learned one. The learned entries follow
// the user's in the file, between two comment lines of their own; only an
// address the lobby could have learned (a dotted IPv4 address as it writes
// one) counts as learned there, so a name or an address with a port the user
// put in by hand stays the user's. The program edits the file in place: every
// line the user wrote (comments, blank lines, repeats, line ends) stays as it
// is, unless the user removes that entry.
//
// hosts.txt and its cache are guarded by one mutex of their own. Lock order:
// the lobby mutex before it, never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/netplay/lobby_datagram.h"
#include "runtime/netplay/netplay_transport.h"

namespace NetplayLobby {

constexpr size_t kMaxKnownDevices = 64;

// hosts.txt's entries by where they came from.
struct HostsLists {
  std::vector<std::string> own;      // typed in by the user
  std::vector<std::string> learned;  // from lobby traffic, oldest first
  // Own entries first.
  std::vector<std::string> All() const;
  bool operator==(const HostsLists&) const = default;
};
// The longest host name the system resolver takes.
constexpr size_t kMaxKnownDeviceText = 253;

// ---- For the settings overlay's LAN page.
// The known-device list (read from disk only when the file changed), each
// entry once.
std::vector<std::string> KnownDevices();

// What AddKnownDevice did.
enum class AddResult {
  kAdded,       // a new entry of the user's
  kMadeOwn,     // it was learned; now it is the user's and never makes room
  kAlreadyOwn,  // the user's already: nothing changed
  kInvalid,     // not a text a device can have: nothing happened
  kListFull,    // 64 of the user's own: nothing changed
  kNotWritten,  // hosts.txt could not be read or written: nothing changed
};
struct AddedDevice {
  AddResult result = AddResult::kInvalid;
  // With kAdded: the learned entry that made room for it, if one had to.
  std::string madeRoom;
  bool operator==(const AddedDevice&) const = default;
};
// Removes every space, tab, CR and LF, then adds the text as an entry of the
// user's and asks for fresh targets (not for an invalid text: empty, longer
// than 253 characters or starting with "#"). In a list full with learned
// entries among them, the oldest learned one makes room (one line says so).
AddedDevice AddKnownDevice(std::string_view text);
// The known-device list by where the entries came from.
HostsLists KnownDeviceLists();
// Removes every entry equal to the text and rewrites the file.
void RemoveKnownDevice(std::string_view text);
// This device's IPv4 addresses as dotted text, Tailscale addresses first.
std::vector<std::string> OwnAddresses();

// ---- For the lobby.
// <user data>/Netplay/hosts.txt.
std::filesystem::path HostsFile();
// The addresses of the local interfaces without 127.x.x.x, Tailscale ones
// moved to the front, the order otherwise kept.
std::vector<uint32_t> OwnIps();
// Adds one learned entry (an address met in lobby traffic, as IsLearnedText)
// if it is absent and the list has room; true when it was added and written.
bool RememberHostText(const std::string& text);
// Appends `ip` (port 52130) to `targets` when it is a Tailscale address, not
// one of `ownIps` and not yet a target, and remembers it in hosts.txt.
// The caller holds the lobby mutex.
void LearnAddress(std::vector<Netplay::Address>& targets, const std::vector<uint32_t>& ownIps, uint32_t ip);
// The known devices written as literal Tailscale addresses, at most 16 in
// list order; names are not resolved here.
std::vector<uint32_t> SharedDevices();
// Appends the shared-device list (count byte and addresses) to a body.
void WriteSharedDevices(Writer& writer);
// Starts the background refresh of the lobby's targets from hosts.txt and the
// Tailscale client, unless one runs. May be called with the lobby mutex held.
void RefreshTargets();
// True when HALVQ_NET_TAILSCALE_ONLY is exactly "1" (read once per process):
// nothing is sent to, and nothing accepted from, addresses outside Tailscale.
bool TailscaleOnly();

// ---- The pieces above with their inputs given.
// What the lobby learns and writes: a dotted IPv4 address without a port, as
// Netplay::IpToString writes it.
bool IsLearnedText(std::string_view text);
// hosts.txt's entries, each once: trailing blanks, CRs and LFs cut, empty
// lines and lines starting with "#" skipped, leading blanks kept. Learned are
// the texts IsLearnedText takes between the learned entries' comment line and
// the line that ends them (or the file's end: an older build wrote none), and
// that are not the user's too; every other entry is the user's.
HostsLists ParseHostsLists(std::string_view text);
// The entries of both lists, the user's own first.
std::vector<std::string> ParseHostsText(std::string_view text);
// One change to hosts.txt: entries whose lines go (every line of each), then
// entries added when no line holds them yet.
struct HostsEdit {
  std::vector<std::string> dropOwn;
  std::vector<std::string> dropLearned;
  std::vector<std::string> addOwn;      // after the user's last entry outside the learned ones
  std::vector<std::string> addLearned;  // at the end of the learned entries
};
// The text with the change made and every other line kept byte for byte. New
// lines end as the file's first line does. A file that had no learned entry
// left loses the learned entries' two comment lines; one whose learned entries
// had no ending line (an older build's) gets it after the last of them. An
// empty text starts with the two comment lines of a new file.
std::string EditHostsText(std::string_view text, const HostsEdit& edit);
// A new file: the two comment lines, one line per own entry, then (when there
// are any) the learned entries between their two comment lines.
std::string HostsText(const HostsLists& entries);
// The same with every entry the user's own.
std::string HostsText(const std::vector<std::string>& entries);
// The peers' IPv4 addresses (port 52130) in the Tailscale client's status
// text, found by plain text search: every "TailscaleIPs" list outside the
// "Self" entry, IPv6 entries dropped.
std::vector<Netplay::Address> TailscalePeerAddresses(std::string_view status);
// What the command printed; empty when it could not be started.
std::string TailscaleStatusJson(const std::vector<std::string>& command);
// The Tailscale-only rule for one value of the environment variable.
bool TailscaleOnlyValue(const char* value);
// The new target list of one refresh: the known devices, then the peers,
// each resolved (unresolved ones left out), without repeats.
std::vector<Netplay::Address> ResolveTargets(const std::vector<std::string>& known,
                                             const std::vector<Netplay::Address>& peers);

}  // namespace NetplayLobby
