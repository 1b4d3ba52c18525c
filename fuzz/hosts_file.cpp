// hosts.txt as any user or program may leave it, and the Tailscale client's
// status text as any client version may print it: the readers must take any
// bytes and keep their own rules; what they give back must survive a round
// through the writer; and each change the program makes to such a file must
// give the list that change means while keeping every other line the file
// had, in its order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/netplay/known_devices.h"

namespace {
using namespace NetplayLobby;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string_view Cut(std::string_view line) {
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line;
}
bool Holds(const std::vector<std::string>& entries, std::string_view text) {
  return std::find(entries.begin(), entries.end(), text) != entries.end();
}
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}
std::set<std::string> Set(const std::vector<std::string>& entries) { return {entries.begin(), entries.end()}; }

constexpr std::string_view kLearnedHeader =
    "# Learned from players met before, oldest first; the oldest makes room when you add a device.";
constexpr std::string_view kLearnedEnd = "# End of the learned ones: yours go above them or below this line.";

// One change as the program makes them, chosen by the input's first byte,
// with the list it must give.
struct Change {
  HostsEdit edit;
  HostsLists expected;
};
Change ChooseChange(uint8_t choice, std::string_view text, const HostsLists& lists) {
  Change change{{}, lists};
  HostsLists& expected = change.expected;
  std::string entry(Cut(text.substr(0, std::min<size_t>(text.size(), 1 + choice % 16))));
  std::erase_if(entry, IsBlank);
  const bool usable = !entry.empty() && entry.front() != '#';
  switch (choice % 5) {
    case 0: {  // learn an address
      const std::string address = "100.64." + std::to_string(choice) + "." + std::to_string(text.size() % 256);
      change.edit.addLearned = {address};
      if (!Holds(expected.own, address) && !Holds(expected.learned, address)) expected.learned.push_back(address);
      break;
    }
    case 1:  // the user adds an entry of their own
      if (!usable) break;
      change.edit.addOwn = {entry};
      if (!Holds(expected.own, entry)) expected.own.push_back(entry);
      std::erase(expected.learned, entry);
      break;
    case 2:  // a learned entry becomes the user's
      if (lists.learned.empty()) break;
      entry = lists.learned[choice % lists.learned.size()];
      change.edit.dropLearned = {entry};
      change.edit.addOwn = {entry};
      expected.own.push_back(entry);
      std::erase(expected.learned, entry);
      break;
    case 3:  // the oldest learned entry makes room
      if (lists.learned.empty()) break;
      change.edit.dropLearned = {lists.learned.front()};
      expected.learned.erase(expected.learned.begin());
      break;
    case 4: {  // the user removes an entry
      const std::vector<std::string> all = lists.All();
      if (all.empty()) break;
      entry = all[choice % all.size()];
      change.edit.dropOwn = {entry};
      change.edit.dropLearned = {entry};
      std::erase(expected.own, entry);
      std::erase(expected.learned, entry);
      break;
    }
  }
  return change;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const HostsLists lists = ParseHostsLists(text);
  const std::vector<std::string> entries = lists.All();
  Require(entries == ParseHostsText(text));
  Require(Set(entries).size() == entries.size());
  for (const std::string& entry : entries) {
    Require(!entry.empty());
    Require(entry.front() != '#');
    Require(!IsBlank(entry.back()));
    Require(entry.find('\n') == std::string::npos);
  }
  for (const std::string& entry : lists.learned) Require(IsLearnedText(entry));
  Require(ParseHostsLists(HostsText(lists)) == lists);
  Require(ParseHostsLists(EditHostsText(text, {})) == lists);

  if (size > 0) {
    const Change change = ChooseChange(data[0], text.substr(1), lists);
    const std::string edited = EditHostsText(text, change.edit);
    const HostsLists after = ParseHostsLists(edited);
    Require(Set(after.own) == Set(change.expected.own));
    Require(after.learned == change.expected.learned);
    // Every line but those of the entries dropped and the learned ones'
    // comment lines is still there, byte for byte, in its order.
    std::vector<std::string> dropped = change.edit.dropOwn;
    dropped.insert(dropped.end(), change.edit.dropLearned.begin(), change.edit.dropLearned.end());
    // A last line without a line end gets one when lines follow it now.
    const std::vector<std::string_view> now = Lines(edited);
    const std::vector<std::string_view> before = Lines(text);
    size_t at = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      const std::string_view line = before[i];
      const std::string_view cut = Cut(line);
      if (cut == kLearnedHeader || cut == kLearnedEnd || Holds(dropped, cut)) continue;
      const bool unended = i + 1 == before.size() && text.back() != '\n';
      const auto same = [&](std::string_view kept) {
        return kept == line || (unended && kept.size() == line.size() + 1 && kept.starts_with(line) &&
                                kept.back() == '\r');
      };
      while (at < now.size() && !same(now[at])) ++at;
      Require(at < now.size());
      ++at;
    }
  }

  for (const Netplay::Address& peer : TailscalePeerAddresses(text)) {
    Require(peer.ip != 0);
    Require(peer.port != 0);
  }
  return 0;
}
