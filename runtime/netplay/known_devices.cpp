#include "runtime/netplay/known_devices.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/command_output.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/netplay/lobby_state.h"
#include "runtime/netplay/lobby_testing.h"

namespace NetplayLobby {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kHostsHeader =
    "# Devices asked for LAN play rooms directly (Tailscale doesn't carry broadcasts).\n"
    "# One Tailscale name or address per line.\n";
// The line above the entries learned from lobby traffic, oldest first. Older
// readers skip it as a comment and read every entry as before.
constexpr std::string_view kLearnedHeader =
    "# Learned from players met before, oldest first; the oldest makes room when you add a device.";
// The Tailscale client's usual place first, then whatever the search path
// finds.
const std::vector<std::string> kTailscaleInstalled = {"/usr/bin/tailscale", "status", "--json"};
const std::vector<std::string> kTailscaleOnPath = {"tailscale", "status", "--json"};

// hosts.txt and what was last read from it.
std::mutex g_hostsMutex;
HostsLists g_cached;
fs::file_time_type g_cachedStamp{};
bool g_loaded = false;
fs::path g_hostsFileOverride;  // tests only; guarded by g_hostsMutex

std::atomic<bool> g_refreshing{false};

// Test seams.
std::mutex g_seamMutex;
NetplayLobbyTesting::TailscaleRunner g_tailscaleRunner;
std::optional<bool> g_tailscaleOnlyOverride;
bool g_automaticRefresh = true;
int g_refreshRequests = 0;

fs::path HostsFileLocked() { return g_hostsFileOverride.empty() ? HostsFile() : g_hostsFileOverride; }

HostsLists ReadHostsLocked() {
  const fs::path file = HostsFileLocked();
  std::error_code error;
  const fs::file_time_type stamp = fs::last_write_time(file, error);
  if (g_loaded && !error && stamp == g_cachedStamp) return g_cached;

  HostsLists entries;
  if (std::ifstream in(file, std::ios::binary); in) {
    std::ostringstream text;
    text << in.rdbuf();
    entries = ParseHostsLists(text.str());
  }
  g_cached = entries;
  g_loaded = !error;
  g_cachedStamp = error ? fs::file_time_type{} : stamp;
  return entries;
}

// False when the file could not be written whole. The cache takes the
// written list at once: on a file system whose timestamps are coarser than
// two quick writes, a stale cache would otherwise hand an old list to the
// next change, which would write it back and lose an entry.
bool WriteHostsLocked(const HostsLists& entries) {
  const fs::path file = HostsFileLocked();
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string text = HostsText(entries);
    if (out) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.flush();
    }
    if (!out) {
      std::fprintf(stderr, "[runtime] netplay: couldn't write %s\n", file.string().c_str());
      return false;
    }
  }
  const fs::file_time_type stamp = fs::last_write_time(file, error);
  g_cached = entries;
  g_loaded = !error;
  g_cachedStamp = error ? fs::file_time_type{} : stamp;
  return true;
}

std::string RunTailscale(const std::vector<std::string>& command) {
  NetplayLobbyTesting::TailscaleRunner runner;
  {
    std::lock_guard lock(g_seamMutex);
    runner = g_tailscaleRunner;
  }
  return runner ? runner(command) : TailscaleStatusJson(command);
}

void Refresh() {
  std::vector<std::string> known;
  {
    std::lock_guard lock(g_hostsMutex);
    known = ReadHostsLocked().All();
  }
  std::string status = RunTailscale(kTailscaleInstalled);
  if (status.find("\"Self\"") == std::string::npos) status = RunTailscale(kTailscaleOnPath);
  ApplyRefreshedTargets(ResolveTargets(known, TailscalePeerAddresses(status)));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Holds(const std::vector<std::string>& entries, std::string_view text) {
  return std::find(entries.begin(), entries.end(), text) != entries.end();
}

// The user's own entry: it may take the place of the oldest learned one, and
// one that was learned becomes the user's (it is not forgotten later).
bool RememberOwnHostText(const std::string& text) {
  std::lock_guard lock(g_hostsMutex);
  HostsLists entries = ReadHostsLocked();
  if (Holds(entries.own, text)) return false;
  if (Holds(entries.learned, text)) {
    std::erase(entries.learned, text);
    entries.own.push_back(text);
    (void)WriteHostsLocked(entries);
    return false;
  }
  if (entries.own.size() >= kMaxKnownDevices) return false;
  std::string forgotten;
  if (entries.own.size() + entries.learned.size() >= kMaxKnownDevices) {
    forgotten = entries.learned.front();
    entries.learned.erase(entries.learned.begin());
  }
  entries.own.push_back(text);
  if (!WriteHostsLocked(entries)) return false;
  if (!forgotten.empty()) {
    std::fprintf(stderr, "[runtime] netplay: no longer asking %s (learned from players met before) to make room\n",
                 forgotten.c_str());
  }
  return true;
}
}  // namespace

std::vector<std::string> HostsLists::All() const {
  std::vector<std::string> all = own;
  all.insert(all.end(), learned.begin(), learned.end());
  return all;
}

fs::path HostsFile() { return RuntimeConfigFile::ApplicationDataDirectory() / "Netplay" / "hosts.txt"; }

HostsLists ParseHostsLists(std::string_view text) {
  HostsLists entries;
  std::vector<std::string>* list = &entries.own;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    if (line == kLearnedHeader) list = &entries.learned;
    if (line.empty() || line.front() == '#') continue;
    list->emplace_back(line);
  }
  return entries;
}

std::vector<std::string> ParseHostsText(std::string_view text) { return ParseHostsLists(text).All(); }

std::string HostsText(const HostsLists& entries) {
  std::string text(kHostsHeader);
  for (const std::string& entry : entries.own) {
    text += entry;
    text += '\n';
  }
  if (!entries.learned.empty()) {
    text += kLearnedHeader;
    text += '\n';
  }
  for (const std::string& entry : entries.learned) {
    text += entry;
    text += '\n';
  }
  return text;
}

std::string HostsText(const std::vector<std::string>& entries) { return HostsText(HostsLists{entries, {}}); }

std::vector<std::string> KnownDevices() {
  std::lock_guard lock(g_hostsMutex);
  return ReadHostsLocked().All();
}

HostsLists KnownDeviceLists() {
  std::lock_guard lock(g_hostsMutex);
  return ReadHostsLocked();
}

bool RememberHostText(const std::string& text) {
  std::lock_guard lock(g_hostsMutex);
  HostsLists entries = ReadHostsLocked();
  if (Holds(entries.own, text) || Holds(entries.learned, text)) return false;
  if (entries.own.size() + entries.learned.size() >= kMaxKnownDevices) return false;
  entries.learned.push_back(text);
  return WriteHostsLocked(entries);
}

bool AddKnownDevice(std::string_view text) {
  std::string entry;
  for (char c : text) {
    if (!IsBlank(c)) entry.push_back(c);
  }
  if (entry.empty() || entry.size() > kMaxKnownDeviceText || entry.front() == '#') return false;
  const bool added = RememberOwnHostText(entry);
  RefreshTargets();
  return added;
}

void RemoveKnownDevice(std::string_view text) {
  std::lock_guard lock(g_hostsMutex);
  HostsLists entries = ReadHostsLocked();
  std::erase(entries.own, text);
  std::erase(entries.learned, text);
  (void)WriteHostsLocked(entries);
}

std::vector<uint32_t> OwnIps() {
  std::vector<uint32_t> tailscale;
  std::vector<uint32_t> others;
  for (const Netplay::LocalInterface& local : Netplay::LocalInterfaces()) {
    if ((local.ip >> 24) == 127) continue;
    (Netplay::IsTailscaleIp(local.ip) ? tailscale : others).push_back(local.ip);
  }
  tailscale.insert(tailscale.end(), others.begin(), others.end());
  return tailscale;
}

std::vector<std::string> OwnAddresses() {
  std::vector<std::string> texts;
  for (uint32_t ip : OwnIps()) texts.push_back(Netplay::IpToString(ip));
  return texts;
}

void LearnAddress(std::vector<Netplay::Address>& targets, const std::vector<uint32_t>& ownIps, uint32_t ip) {
  if (!Netplay::IsTailscaleIp(ip)) return;
  if (std::find(ownIps.begin(), ownIps.end(), ip) != ownIps.end()) return;
  const Netplay::Address target{ip, LobbyPort()};
  if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
  const std::string text = Netplay::IpToString(ip);
  if (RememberHostText(text)) std::fprintf(stderr, "[runtime] netplay: will ask %s for rooms from now on\n", text.c_str());
}

std::vector<uint32_t> SharedDevices() {
  std::vector<std::string> entries;
  {
    std::lock_guard lock(g_hostsMutex);
    entries = ReadHostsLocked().All();
  }
  std::vector<uint32_t> shared;
  for (const std::string& entry : entries) {
    if (shared.size() >= kMaxSharedAddresses) break;
    Netplay::Address address;
    if (Netplay::ParseAddress(entry, kLobbyPort, address) && Netplay::IsTailscaleIp(address.ip)) {
      shared.push_back(address.ip);
    }
  }
  return shared;
}

void WriteSharedDevices(Writer& writer) {
  const std::vector<uint32_t> shared = SharedDevices();
  writer.Addresses(shared, kMaxSharedAddresses);
  static std::atomic<size_t> lastLogged{std::numeric_limits<size_t>::max()};
  if (lastLogged.exchange(shared.size()) != shared.size()) {
    std::fprintf(stderr, "[runtime] netplay: passing on %zu known Tailscale device(s)\n", shared.size());
  }
}

std::vector<Netplay::Address> TailscalePeerAddresses(std::string_view status) {
  constexpr std::string_view kSelf = "\"Self\"";
  constexpr std::string_view kIps = "\"TailscaleIPs\"";
  size_t ownBegin = std::string_view::npos;
  size_t ownEnd = std::string_view::npos;
  if (const size_t self = status.find(kSelf); self != std::string_view::npos) {
    ownBegin = self;
    if (const size_t ips = status.find(kIps, self); ips != std::string_view::npos) ownEnd = status.find('}', ips);
  }
  const auto insideOwn = [&](size_t at) {
    return ownBegin != std::string_view::npos && at > ownBegin && (ownEnd == std::string_view::npos || at < ownEnd);
  };

  std::vector<Netplay::Address> peers;
  for (size_t at = status.find(kIps); at != std::string_view::npos; at = status.find(kIps, at + kIps.size())) {
    if (insideOwn(at)) continue;
    const size_t open = status.find('[', at + kIps.size());
    if (open == std::string_view::npos) break;
    const size_t close = status.find(']', open);
    if (close == std::string_view::npos) break;
    const std::string_view list = status.substr(open + 1, close - open - 1);
    for (size_t quote = list.find('"'); quote != std::string_view::npos;) {
      const size_t end = list.find('"', quote + 1);
      if (end == std::string_view::npos) break;
      Netplay::Address address;
      if (Netplay::ParseAddress(list.substr(quote + 1, end - quote - 1), LobbyPort(), address)) peers.push_back(address);
      quote = list.find('"', end + 1);
    }
  }
  return peers;
}

std::vector<Netplay::Address> ResolveTargets(const std::vector<std::string>& known,
                                             const std::vector<Netplay::Address>& peers) {
  std::vector<Netplay::Address> targets;
  const auto add = [&](const Netplay::Address& address) {
    if (std::find(targets.begin(), targets.end(), address) == targets.end()) targets.push_back(address);
  };
  for (const std::string& entry : known) {
    Netplay::Address address;
    if (Netplay::ResolveAddress(entry, LobbyPort(), address)) add(address);
  }
  for (const Netplay::Address& peer : peers) {
    Netplay::Address address;
    if (Netplay::ResolveAddress(Netplay::ToString(peer), LobbyPort(), address)) add(address);
  }
  return targets;
}

std::string TailscaleStatusJson(const std::vector<std::string>& command) {
  std::string output;
  if (!platform::RunForOutput(command, output).ok()) return {};
  return output;
}

void RefreshTargets() {
  {
    std::lock_guard lock(g_seamMutex);
    ++g_refreshRequests;
    if (!g_automaticRefresh) return;
  }
  if (g_refreshing.exchange(true)) return;
  std::thread([] {
    Refresh();
    g_refreshing.store(false);
  }).detach();
}

bool TailscaleOnlyValue(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

bool TailscaleOnly() {
  {
    std::lock_guard lock(g_seamMutex);
    if (g_tailscaleOnlyOverride) return *g_tailscaleOnlyOverride;
  }
  static const bool only = TailscaleOnlyValue(std::getenv("HALVQ_NET_TAILSCALE_ONLY"));
  return only;
}

}  // namespace NetplayLobby

namespace NetplayLobbyTesting {
void SetHostsFile(std::filesystem::path file) {
  std::lock_guard lock(NetplayLobby::g_hostsMutex);
  NetplayLobby::g_hostsFileOverride = std::move(file);
  NetplayLobby::g_cached = {};
  NetplayLobby::g_loaded = false;
  NetplayLobby::g_cachedStamp = {};
}

void SetTailscaleRunner(TailscaleRunner runner) {
  std::lock_guard lock(NetplayLobby::g_seamMutex);
  NetplayLobby::g_tailscaleRunner = std::move(runner);
}

void SetTailscaleOnly(std::optional<bool> only) {
  std::lock_guard lock(NetplayLobby::g_seamMutex);
  NetplayLobby::g_tailscaleOnlyOverride = only;
}

void SetAutomaticRefresh(bool on) {
  std::lock_guard lock(NetplayLobby::g_seamMutex);
  NetplayLobby::g_automaticRefresh = on;
  NetplayLobby::g_refreshRequests = 0;
}

int RefreshRequests() {
  std::lock_guard lock(NetplayLobby::g_seamMutex);
  return NetplayLobby::g_refreshRequests;
}

void RunRefreshNow() { NetplayLobby::Refresh(); }

void WaitForRefresh() {
  while (NetplayLobby::g_refreshing.load()) std::this_thread::yield();
}
}  // namespace NetplayLobbyTesting
