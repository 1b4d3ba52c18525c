/*
 * Keeps the list of devices asked directly for rooms in a text file and turns it, with the peers
 * the Tailscale client reports, into the lobby's targets. Reads go through a cache checked by the
 * file's time stamp; changes start from the text on disk, pass through EditHostsText and are
 * written whole. RefreshTargets hands the slow part, running the client and resolving names, to a
 * detached thread that ends in ApplyRefreshedTargets. Functions ending in Locked expect the caller
 * to hold g_hostsMutex; the test seams have a mutex of their own.
 */
#include "runtime/netplay/known_devices.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "platform/command_output.h"
#include "platform/folders.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/netplay/file_bytes.h"
#include "runtime/netplay/lobby_state.h"
#include "runtime/netplay/lobby_testing.h"

namespace NetplayLobby {
namespace {
namespace fs = std::filesystem;

// Each line here must end in "\n": EditHostsText cuts this text at the line ends, and a last piece
// without one would keep its loop from ending.
constexpr std::string_view kHostsHeader =
    "# Devices asked for LAN play rooms directly (Tailscale doesn't carry broadcasts).\n"
    "# One Tailscale name or address per line.\n";
// The lines around the entries learned from lobby traffic, oldest first.
// Older readers skip them as comments and read every entry as before.
constexpr std::string_view kLearnedHeader =
    "# Learned from players met before, oldest first; the oldest makes room when you add a device.";
// Both learned-group lines are also how SplitHostsLines finds the group in a file, compared as
// whole lines. With other wording, groups in files already written would no longer be recognised
// and their entries would count as the user's.
constexpr std::string_view kLearnedEnd = "# End of the learned ones: yours go above them or below this line.";
// The Tailscale client's usual place first, then whatever the search path
// finds.
const std::vector<std::string> kTailscaleInstalled = {"/usr/bin/tailscale", "status", "--json"};
const std::vector<std::string> kTailscaleOnPath = {"tailscale", "status", "--json"};

// hosts.txt and what was last read from it.
std::mutex g_hostsMutex;
// Valid only while g_loaded is true and the file's write time still equals g_cachedStamp;
// ReadHostsLocked checks both before using it.
HostsLists g_cached;
fs::file_time_type g_cachedStamp{};
bool g_loaded = false;
fs::path g_hostsFileOverride;  // tests only; guarded by g_hostsMutex

// True from the accepted request until its thread has applied the new targets, so at most one
// background refresh runs at a time.
std::atomic<bool> g_refreshing{false};

// Test seams.
std::mutex g_seamMutex;
NetplayLobbyTesting::TailscaleRunner g_tailscaleRunner;
std::optional<bool> g_tailscaleOnlyOverride;
bool g_automaticRefresh = true;
int g_refreshRequests = 0;

fs::path HostsFileLocked() { return g_hostsFileOverride.empty() ? HostsFile() : g_hostsFileOverride; }

// hosts.txt as it is on disk now, for a change: empty when there is none;
// none when it is there but cannot be read (a change would then lose it).
std::optional<std::string> ReadHostsTextLocked() {
  // Missing and unreadable must stay apart: an empty string lets an edit create the file, while
  // none makes the callers give up before they overwrite entries they couldn't see.
  const fs::path file = HostsFileLocked();
  std::error_code error;
  if (fs::status(file, error).type() == fs::file_type::not_found) return std::string();
  return Netplay::ReadFileBytes(file);
}

// If the time stamp can't be read, the list is stored but g_loaded stays false, so the next read
// goes to the disk again.
void CacheLocked(HostsLists entries, const fs::path& file) {
  std::error_code error;
  const fs::file_time_type stamp = fs::last_write_time(file, error);
  g_cached = std::move(entries);
  g_loaded = !error;
  g_cachedStamp = error ? fs::file_time_type{} : stamp;
}

HostsLists ReadHostsLocked() {
  const fs::path file = HostsFileLocked();
  std::error_code error;
  const fs::file_time_type stamp = fs::last_write_time(file, error);
  if (g_loaded && !error && stamp == g_cachedStamp) return g_cached;
  // For reading, a file that can't be read counts as an empty list; only changes need to tell the
  // two apart.
  const HostsLists entries = ParseHostsLists(ReadHostsTextLocked().value_or(std::string()));
  CacheLocked(entries, file);
  return entries;
}

// Makes one change to the file as it is on disk now; false (one line) when it
// could not be read or written whole. The file is replaced at once, never
// left half written, through a link to it when it is one. The cache takes the
// written list at once: on a file system whose timestamps are coarser than
// two quick writes, a stale cache would otherwise be read as the file.
bool EditHostsLocked(const std::string& current, const HostsEdit& edit) {
  // The write replaces the file, so a link is followed to its target first; otherwise the link
  // itself would be replaced by a plain file. If the target can't be resolved, the path stays as
  // it was.
  fs::path file = HostsFileLocked();
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(file, error))) {
    if (const fs::path target = fs::canonical(file, error); !error) file = target;
  }
  // An error here isn't checked on its own: without the directory the write below fails and
  // reports it.
  fs::create_directories(file.parent_path(), error);
  const std::string text = EditHostsText(current, edit);
  // A result that tests true means failure here. The cache is left alone then, so it doesn't hold
  // a list that never reached the disk.
  if (platform::WriteFileAtomically(file, text, /*replaceExisting=*/true)) {
    std::fprintf(stderr, "[runtime] netplay: couldn't write %s\n", file.string().c_str());
    return false;
  }
  // Takes the path before link resolution, the same one ReadHostsLocked asks for its time stamp.
  CacheLocked(ParseHostsLists(text), HostsFileLocked());
  return true;
}

std::string RunTailscale(const std::vector<std::string>& command) {
  NetplayLobbyTesting::TailscaleRunner runner;
  {
    // The runner is copied under the lock and called after it is released, so a slow command
    // doesn't hold up the other users of the seams, and a runner may call them itself.
    std::lock_guard lock(g_seamMutex);
    runner = g_tailscaleRunner;
  }
  return runner ? runner(command) : TailscaleStatusJson(command);
}

// Holds the hosts mutex just for the read. It is free again before the commands, the name lookups
// and ApplyRefreshedTargets, which keeps to the lock order of lobby mutex first.
void Refresh() {
  std::vector<std::string> known;
  {
    std::lock_guard lock(g_hostsMutex);
    known = ReadHostsLocked().All();
  }
  std::string status = RunTailscale(kTailscaleInstalled);
  // Output without a "Self" entry counts as no answer, including the empty text of a command that
  // failed, and the search path gets its turn.
  if (status.find("\"Self\"") == std::string::npos) status = RunTailscale(kTailscaleOnPath);
  ApplyRefreshedTargets(ResolveTargets(known, TailscalePeerAddresses(status)));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Holds(const std::vector<std::string>& entries, std::string_view text) {
  return std::find(entries.begin(), entries.end(), text) != entries.end();
}

bool Full(const HostsLists& entries) { return entries.own.size() + entries.learned.size() >= kMaxKnownDevices; }

AddedDevice Outcome(AddResult result, std::string madeRoom = {}) { return {result, std::move(madeRoom)}; }

// The user's own entry: it may take the place of the oldest learned one, and
// one that was learned becomes the user's (it is not forgotten later).
AddedDevice RememberOwnHostText(const std::string& text) {
  std::lock_guard lock(g_hostsMutex);
  // The decision rests on the text the edit will start from, not on the cache, so a line the user
  // just saved in an editor isn't lost.
  const std::optional<std::string> current = ReadHostsTextLocked();
  if (!current) return Outcome(AddResult::kNotWritten);
  const HostsLists entries = ParseHostsLists(*current);
  if (Holds(entries.own, text)) return Outcome(AddResult::kAlreadyOwn);
  HostsEdit edit;
  edit.addOwn = {text};
  // Checked before the room is counted, since moving an entry leaves the total as it was: 63 own
  // and 1 learned become 64 own with nothing forgotten.
  if (Holds(entries.learned, text)) {
    edit.dropLearned = {text};
    return Outcome(EditHostsLocked(*current, edit) ? AddResult::kMadeOwn : AddResult::kNotWritten);
  }
  if (entries.own.size() >= kMaxKnownDevices) return Outcome(AddResult::kListFull);
  // A learned entry surely exists here: own is below 64 while both lists together reach 64. With
  // 60 own and 4 learned, the first of the 4 goes, as the list runs oldest first.
  if (Full(entries)) edit.dropLearned = {entries.learned.front()};
  if (!EditHostsLocked(*current, edit)) return Outcome(AddResult::kNotWritten);
  if (edit.dropLearned.empty()) return Outcome(AddResult::kAdded);
  std::fprintf(stderr, "[runtime] netplay: no longer asking %s (learned from players met before) to make room\n",
               edit.dropLearned.front().c_str());
  return Outcome(AddResult::kAdded, edit.dropLearned.front());
}

// One line of hosts.txt and what it holds.
enum class LineKind { kOther, kOwn, kLearned, kLearnedOpen, kLearnedClose };
// The views point into the text given to SplitHostsLines, which must outlive the lines.
struct HostsLine {
  std::string_view text;   // without its "\n"
  bool ended = true;       // false only for a last line without "\n"
  LineKind kind = LineKind::kOther;
  std::string_view entry;  // kOwn and kLearned: the text, trailing blanks cut
};

// Classifies each line by its content and by whether a learned group is open. A text ending in
// "\n" yields no extra empty line, so "a\nb\n" gives two lines, both ended, and "a\nb" gives two
// with the second not ended.
std::vector<HostsLine> SplitHostsLines(std::string_view text) {
  std::vector<HostsLine> lines;
  bool inLearned = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    HostsLine line;
    line.ended = end != std::string_view::npos;
    if (!line.ended) end = text.size();
    line.text = text.substr(at, end - at);
    at = end + 1;
    std::string_view entry = line.text;
    while (!entry.empty() && IsBlank(entry.back())) entry.remove_suffix(1);
    if (entry == kLearnedHeader) {
      line.kind = LineKind::kLearnedOpen;
      inLearned = true;
    } else if (entry == kLearnedEnd && inLearned) {
      // An ending line counts only while a group is open; a stray one elsewhere is an ordinary
      // comment and is kept as such.
      line.kind = LineKind::kLearnedClose;
      inLearned = false;
    } else if (!entry.empty() && entry.front() != '#') {
      // Inside the group, a text the lobby couldn't have learned, such as a host name, stays the
      // user's.
      line.kind = inLearned && IsLearnedText(entry) ? LineKind::kLearned : LineKind::kOwn;
      line.entry = entry;
    }
    lines.push_back(line);
  }
  return lines;
}

// A line EditHostsText writes: kept from the file (`kept`) or new (`text`).
struct OutLine {
  const HostsLine* kept = nullptr;
  std::string text;
  LineKind kind = LineKind::kOther;
  std::string_view entry;
};
OutLine Kept(const HostsLine& line) { return {&line, {}, line.kind, line.entry}; }
OutLine New(std::string_view text, LineKind kind) { return {nullptr, std::string(text), kind, {}}; }

using EntrySet = std::unordered_set<std::string_view>;
EntrySet SetOf(const std::vector<std::string>& entries) { return {entries.begin(), entries.end()}; }
}  // namespace

std::vector<std::string> HostsLists::All() const {
  std::vector<std::string> all = own;
  all.insert(all.end(), learned.begin(), learned.end());
  return all;
}

fs::path HostsFile() { return RuntimeConfigFile::ApplicationDataDirectory() / "Netplay" / "hosts.txt"; }

// Parsing and writing back must give the same text, which rejects a port and any spelling other
// than the one IpToString writes.
bool IsLearnedText(std::string_view text) {
  Netplay::Address address;
  return Netplay::ParseAddress(text, kLobbyPort, address) && Netplay::IpToString(address.ip) == text;
}

// The user's entries are collected in a pass of their own first, so one standing below the learned
// group still wins over the same text inside it. The first of several equal lines sets the
// position.
HostsLists ParseHostsLists(std::string_view text) {
  HostsLists entries;
  const std::vector<HostsLine> lines = SplitHostsLines(text);
  EntrySet own;
  for (const HostsLine& line : lines) {
    if (line.kind == LineKind::kOwn && own.insert(line.entry).second) entries.own.emplace_back(line.entry);
  }
  EntrySet learned;
  for (const HostsLine& line : lines) {
    if (line.kind == LineKind::kLearned && !own.contains(line.entry) && learned.insert(line.entry).second) {
      entries.learned.emplace_back(line.entry);
    }
  }
  return entries;
}

std::vector<std::string> ParseHostsText(std::string_view text) { return ParseHostsLists(text).All(); }

// Works on a list of lines in a fixed order: drop, add the user's, close an open group, add the
// learned, remove empty groups, then write. Group positions are looked up only after the user's
// lines are in, since those insertions shift the indexes.
std::string EditHostsText(std::string_view text, const HostsEdit& edit) {
  const std::vector<HostsLine> lines = SplitHostsLines(text);
  std::vector<OutLine> out;
  if (lines.empty()) {
    for (std::string_view header = kHostsHeader; !header.empty();) {
      const size_t end = header.find('\n');
      out.push_back(New(header.substr(0, end), LineKind::kOther));
      header.remove_prefix(end + 1);
    }
  }
  const EntrySet dropOwn = SetOf(edit.dropOwn);
  const EntrySet dropLearned = SetOf(edit.dropLearned);
  EntrySet own;
  EntrySet learned;
  // The sets hold just the entries that survive the drops. An entry dropped as learned and added
  // as own in one edit therefore gets its new line.
  for (const HostsLine& line : lines) {
    if (line.kind == LineKind::kOwn) {
      if (dropOwn.contains(line.entry)) continue;
      own.insert(line.entry);
    } else if (line.kind == LineKind::kLearned) {
      if (dropLearned.contains(line.entry)) continue;
      learned.insert(line.entry);
    }
    out.push_back(Kept(line));
  }

  // The user's new entries go after their last one outside the learned ones,
  // else above the learned ones, else at the end.
  {
    std::optional<size_t> afterOwn;
    std::optional<size_t> firstLearned;
    bool inLearned = false;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].kind == LineKind::kLearnedOpen) {
        if (!firstLearned) firstLearned = i;
        inLearned = true;
      } else if (out[i].kind == LineKind::kLearnedClose) {
        // Lines after this are outside the group again, so a user's entry below it sets the place
        // for new ones. With lines own A, opening, learned, ending, own B, `afterOwn` is 5 and new
        // entries follow B.
        inLearned = false;
      } else if (out[i].kind == LineKind::kOwn && !inLearned) {
        afterOwn = i + 1;
      }
    }
    std::vector<OutLine> added;
    for (const std::string& entry : edit.addOwn) {
      // Recording the entry in `own` also skips repeats within the edit and keeps the same text
      // from being added as learned further down.
      if (own.insert(entry).second) added.push_back(New(entry, LineKind::kOwn));
    }
    const size_t at = afterOwn.value_or(firstLearned.value_or(out.size()));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  }

  // The last group of learned entries ends with its line, and new ones go
  // right above it.
  size_t begin = out.size();
  size_t end = out.size();
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].kind == LineKind::kLearnedOpen) {
      begin = i;
      end = out.size();
    } else if (out[i].kind == LineKind::kLearnedClose) {
      end = i;
    }
  }
  // A group is open at the end of the file, so it gets its ending line after its last learned
  // entry. With the opening at 2, learned lines at 3 and 5 and an own one at 6, `end` becomes 6
  // and the own line moves below the group. With no learned entry it lands right under the opening
  // line, and both are dropped later.
  if (begin != out.size() && end == out.size()) {
    size_t last = begin;
    for (size_t i = begin + 1; i < out.size(); ++i) {
      if (out[i].kind == LineKind::kLearned) last = i;
    }
    end = last + 1;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(end), New(kLearnedEnd, LineKind::kLearnedClose));
  }
  std::vector<OutLine> newLearned;
  for (const std::string& entry : edit.addLearned) {
    if (!own.contains(entry) && learned.insert(entry).second) newLearned.push_back(New(entry, LineKind::kLearned));
  }
  if (!newLearned.empty()) {
    // No group exists yet. `end` is taken between the two insertions, so it is the index of the
    // ending line and the new entries go in above it.
    if (begin == out.size()) {
      out.push_back(New(kLearnedHeader, LineKind::kLearnedOpen));
      end = out.size();
      out.push_back(New(kLearnedEnd, LineKind::kLearnedClose));
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(end), newLearned.begin(), newLearned.end());
  }

  // A group of learned entries with none left loses its comment lines (a
  // repeated opening line inside a group belongs to that group).
  std::vector<bool> drop(out.size(), false);
  // Only the opening and ending lines of an empty group are marked; comments, blank lines and the
  // user's entries between them stay.
  for (size_t open = 0; open < out.size(); ++open) {
    if (out[open].kind != LineKind::kLearnedOpen) continue;
    size_t close = open + 1;
    bool any = false;
    for (; close < out.size() && out[close].kind != LineKind::kLearnedClose; ++close) {
      any = any || out[close].kind == LineKind::kLearned;
    }
    for (size_t i = open; !any && i <= close && i < out.size(); ++i) {
      drop[i] = out[i].kind == LineKind::kLearnedOpen || out[i].kind == LineKind::kLearnedClose;
    }
    open = close;
  }

  // The split cuts at "\n" only, so a Windows line keeps its "\r" in the text. The first line
  // shows the style for new lines, while kept ones carry their own "\r" and need just the "\n".
  const std::string_view newline =
      !lines.empty() && lines.front().ended && lines.front().text.ends_with('\r') ? "\r\n" : "\n";
  // One past the last line that will be written. A kept line that had no line end gets one only if
  // another line follows: as index 2 of 3 it stays bare, but with a new line after it `last` is 4
  // and it is ended.
  size_t last = out.size();
  while (last > 0 && drop[last - 1]) --last;
  std::string written;
  for (size_t i = 0; i < out.size(); ++i) {
    if (drop[i]) continue;
    const OutLine& line = out[i];
    if (line.kept == nullptr) {
      written += line.text;
      written += newline;
      continue;
    }
    written += line.kept->text;
    if (line.kept->ended) {
      written += '\n';
    } else if (i + 1 < last) {
      written += newline;  // a last line without one, no longer last
    }
  }
  return written;
}

// An empty text goes through the same editing code, so a new file and an edited one can't differ
// in layout.
std::string HostsText(const HostsLists& entries) {
  HostsEdit edit;
  edit.addOwn = entries.own;
  edit.addLearned = entries.learned;
  return EditHostsText("", edit);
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

// Unlike an entry the user adds, a learned one never pushes another out: a full list just refuses
// it. False also covers a file that couldn't be read or written.
bool RememberHostText(const std::string& text) {
  if (!IsLearnedText(text)) return false;
  std::lock_guard lock(g_hostsMutex);
  // Lobby traffic names known addresses all the time: the cache answers those.
  const HostsLists cached = ReadHostsLocked();
  if (Holds(cached.own, text) || Holds(cached.learned, text) || Full(cached)) return false;
  const std::optional<std::string> current = ReadHostsTextLocked();
  if (!current) return false;
  const HostsLists entries = ParseHostsLists(*current);
  // The same test again on the text the edit starts from, as a time stamp too coarse to show a
  // change could have left the cache behind.
  if (Holds(entries.own, text) || Holds(entries.learned, text) || Full(entries)) return false;
  HostsEdit edit;
  edit.addLearned = {text};
  return EditHostsLocked(*current, edit);
}

AddedDevice AddKnownDevice(std::string_view text) {
  std::string entry;
  // Blanks inside the text go too, not just those at its ends, so a pasted line break can't split
  // one entry into two lines of the file.
  for (char c : text) {
    if (!IsBlank(c)) entry.push_back(c);
  }
  if (entry.empty() || entry.size() > kMaxKnownDeviceText || entry.front() == '#') return Outcome(AddResult::kInvalid);
  AddedDevice added = RememberOwnHostText(entry);
  // Runs after the hosts mutex is released, and also when the list didn't change, so adding a
  // device already listed still asks for fresh targets.
  RefreshTargets();
  return added;
}

void RemoveKnownDevice(std::string_view text) {
  std::lock_guard lock(g_hostsMutex);
  const std::optional<std::string> current = ReadHostsTextLocked();
  if (!current) return;
  HostsEdit edit;
  // The same text is dropped from both lists, since the caller doesn't say which one holds it. It
  // must match an entry exactly.
  edit.dropOwn = {std::string(text)};
  edit.dropLearned = edit.dropOwn;
  (void)EditHostsLocked(*current, edit);
}

std::vector<uint32_t> OwnIps() {
  std::vector<uint32_t> tailscale;
  std::vector<uint32_t> others;
  for (const Netplay::LocalInterface& local : Netplay::LocalInterfaces()) {
    // The first number of the address sits in the top 8 bits: 0x7F000001 >> 24 is 127, the
    // loopback range, which other machines can't reach.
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

// The address becomes a target even when hosts.txt doesn't take it, for example because 64 entries
// are there; the result of RememberHostText decides only about the log line.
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
    // The user's own entries come first in the list, so they also get the limited places first.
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
  // Starts at a value no list size reaches, so the first call logs even a count of 0; later calls
  // log only when the count changes. Sizes 3, 3, 4 give two lines.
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
  // This device's own entry runs from "Self" to the first closing brace after its address list. If
  // the list or the brace is missing, everything after "Self" counts as its own, so cut-off output
  // doesn't turn this device into a peer.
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
    // Text that breaks off inside a list ends the search, and the peers found until then are kept.
    if (open == std::string_view::npos) break;
    const size_t close = status.find(']', open);
    if (close == std::string_view::npos) break;
    const std::string_view list = status.substr(open + 1, close - open - 1);
    for (size_t quote = list.find('"'); quote != std::string_view::npos;) {
      const size_t end = list.find('"', quote + 1);
      if (end == std::string_view::npos) break;
      Netplay::Address address;
      // Each pair of quotes holds one address; those ParseAddress refuses, such as IPv6 ones, are
      // skipped.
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
    // The first occurrence keeps its place, so a known device that is also a peer stays among the
    // known ones.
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
  // A failed run gives an empty text, which Refresh takes as its sign to try the next command.
  if (!platform::RunForOutput(command, output).ok()) return {};
  return output;
}

// Returns without waiting, as the client and name lookups may take long. A request made while a
// refresh runs is not queued.
void RefreshTargets() {
  {
    std::lock_guard lock(g_seamMutex);
    // Counted before the automatic switch is checked, so tests can see the request without a
    // thread being started.
    ++g_refreshRequests;
    if (!g_automaticRefresh) return;
  }
  // Set on the calling thread, before the new one exists, so WaitForRefresh called right after
  // this can't miss it.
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
    // Asked on each call, ahead of the value read once below, so a test can change the answer even
    // after the environment was read.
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
  // The cache must go with the path: another file could carry the same time stamp and be taken for
  // the old one.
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

// Also sets the request count back to 0, so a test counts from this call on.
void SetAutomaticRefresh(bool on) {
  std::lock_guard lock(NetplayLobby::g_seamMutex);
  NetplayLobby::g_automaticRefresh = on;
  NetplayLobby::g_refreshRequests = 0;
}

int RefreshRequests() {
  std::lock_guard lock(NetplayLobby::g_seamMutex);
  return NetplayLobby::g_refreshRequests;
}

// Runs on the calling thread and leaves g_refreshing alone, so WaitForRefresh doesn't see it.
void RunRefreshNow() { NetplayLobby::Refresh(); }

void WaitForRefresh() {
  while (NetplayLobby::g_refreshing.load()) std::this_thread::yield();
}
}  // namespace NetplayLobbyTesting
