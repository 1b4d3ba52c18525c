// The overlay's "LAN Play" page: own addresses (refreshed at most every
// ~2 s, since asking for the network interfaces is slow), the known-device
// list with a "Remove" button per device, and the add field.
#include "runtime/ui/lan_play_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/netplay/known_devices.h"
#include "runtime/netplay/netplay_transport.h"
#include "runtime/ui/settings_overlay_state.h"

namespace settings_overlay {

namespace {

constexpr std::chrono::milliseconds kOwnAddressesFreshFor{2000};
// Includes the terminating null, so the field takes at most 127 bytes.
constexpr size_t kEntryBytes = 128;
constexpr float kEntryWidth = 260.0f;
constexpr size_t kMaxLabel = 63;
constexpr uint32_t kMaxPort = 65535;

constexpr std::string_view kAlreadyKnown = "Already in your list";
constexpr std::string_view kOnlyBlanks = "Not a name or address: the field holds only blanks";
constexpr std::string_view kTooLong = "Too long for a name: at most 253 characters";
constexpr std::string_view kBadCharacter =
    "Not a name or address: use letters, digits, '-' and '.', then an optional :port";
constexpr std::string_view kBadPart =
    "Not a name: each part between dots has 1 to 63 letters, digits or '-', and no '-' at either end";
constexpr std::string_view kBadIpv4 = "Not an IPv4 address: four numbers from 0 to 255, not 0.0.0.0";
constexpr std::string_view kBadPort = "Not a port: after ':' comes a number from 1 to 65535";
constexpr std::string_view kListFull = "The list is full (64 devices): remove one first";
constexpr std::string_view kNotWritten = "Couldn't write hosts.txt: the device was not added";

struct PageState {
  std::vector<std::string> ownAddresses;
  std::optional<std::chrono::steady_clock::time_point> ownAddressesAt;  // none: never fetched
  std::array<char, kEntryBytes> entry{};
  std::string result;  // empty shows nothing
};

// Built on the first call and kept until the program ends, so text, result and addresses survive
// between frames.
PageState& Page() {
  static PageState page;
  return page;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameCharacter(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Digits only, 1 to 65535.
bool IsPort(std::string_view text) {
  // Five digits at most keep the sum below 100000, so it can't overflow before the range check.
  // Leading zeros count towards the five: "00080" passes as 80, "000080" doesn't.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value >= 1 && value <= kMaxPort;
}

// Checks only the length and hyphens of each part, so the caller must have checked the characters.
// An empty result means the name is fine. In "pc." the last dot leaves `at` at the end of the
// host, where substr gives an empty part, so the name is refused.
std::string_view HostNameProblem(std::string_view host) {
  size_t at = 0;
  while (true) {
    const size_t dot = host.find('.', at);
    const std::string_view part = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (part.empty() || part.size() > kMaxLabel || part.front() == '-' || part.back() == '-') return kBadPart;
    if (dot == std::string_view::npos) return {};
    at = dot + 1;
  }
}

bool IsTailscaleText(const std::string& address) {
  Netplay::Address parsed;
  // A text that doesn't parse counts as not Tailscale, and `parsed.ip` is then not read.
  return Netplay::ParseAddress(address, 1, parsed) && Netplay::IsTailscaleIp(parsed.ip);
}

void RefreshOwnAddresses(PageState& page) {
  const std::chrono::steady_clock::time_point now = Now();
  // Without a time stamp the first call always fetches. The stamp is taken before the fetch, so a
  // slow fetch uses up part of its own two seconds.
  if (page.ownAddressesAt && now - *page.ownAddressesAt <= kOwnAddressesFreshFor) return;
  page.ownAddresses = NetplayLobby::OwnAddresses();
  page.ownAddressesAt = now;
}

void DrawKnownDevices() {
  // A list of its own for this frame, so a removal inside the loop doesn't disturb the iteration;
  // the removed row goes away on the next draw.
  const std::vector<std::string> devices = NetplayLobby::KnownDevices();
  if (devices.empty()) {
    ImGui::TextDisabled("none yet: playing together adds them");
    return;
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  for (const std::string& device : devices) {
    // The ID hashes the text's bytes: ImGui's string IDs restart at "###",
    // which would give a hand-edited "a###x" and "b###x" one ID, and the
    // second "Remove" would then never take a click.
    ImGui::PushOverrideID(ImHashData(device.data(), device.size(), window->IDStack.back()));
    if (ImGui::SmallButton("Remove")) NetplayLobby::RemoveKnownDevice(device);
    ImGui::SameLine();
    ImGui::TextUnformatted(device.c_str(), device.c_str() + device.size());
    ImGui::PopID();
  }
}

// What AddKnownDevice did with a checked text, in the page's words.
std::string AddedText(const std::string& text, const NetplayLobby::AddedDevice& added) {
  switch (added.result) {
    case NetplayLobby::AddResult::kAdded:
      // An empty `madeRoom` means no other device was dropped for this one.
      if (added.madeRoom.empty()) return "Added " + text;
      return "Added " + text + " in place of " + added.madeRoom + " (learned from players met before)";
    case NetplayLobby::AddResult::kMadeOwn:
      return text + " is yours now: it was learned from players met before and is no longer dropped to make room";
    case NetplayLobby::AddResult::kAlreadyOwn:
      return std::string(kAlreadyKnown);
    case NetplayLobby::AddResult::kInvalid:
      return std::string(kBadCharacter);
    case NetplayLobby::AddResult::kListFull:
      return std::string(kListFull);
    case NetplayLobby::AddResult::kNotWritten:
      return std::string(kNotWritten);
  }
  // Every case above returns; this covers a value outside the listed ones.
  return std::string(kNotWritten);
}

void AddEntry(PageState& page) {
  // An empty field does nothing and leaves the last result on screen; one holding only blanks goes
  // on and gets a message.
  if (page.entry[0] == '\0') return;
  const DeviceTextCheck check = CheckDeviceText(page.entry.data());
  // The list is asked only when the check found no problem, and it gets the text with blanks
  // already removed. The field is cleared either way, so a refused entry has to be typed again.
  page.result = check.problem.empty() ? AddedText(check.text, NetplayLobby::AddKnownDevice(check.text)) : check.problem;
  page.entry.fill('\0');
}

}  // namespace

// Removes blanks, then checks length, port, characters and finally the address or name, stopping
// at the first problem. An empty `problem` means the text can be used. Blanks go from the middle
// too: " my-pc : 5000" becomes "my-pc:5000".
DeviceTextCheck CheckDeviceText(std::string_view typed) {
  DeviceTextCheck check;
  for (char c : typed) {
    if (!IsBlank(c)) check.text.push_back(c);
  }
  // This view and `host` point into `check.text`, which must not change from here on.
  const std::string_view text = check.text;
  if (text.empty()) {
    check.problem = kOnlyBlanks;
    return check;
  }
  if (text.size() > NetplayLobby::kMaxKnownDeviceText) {
    check.problem = kTooLong;
    return check;
  }
  std::string_view host = text;
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    host = text.substr(0, colon);
    if (!IsPort(text.substr(colon + 1))) {
      // A second colon means the text was no host with a port: "fe80::1" gets the general message,
      // while "pc:" and "pc:99999" get the port message.
      check.problem = text.find(':', colon + 1) != std::string_view::npos ? kBadCharacter : kBadPort;
      return check;
    }
  }
  if (!std::all_of(host.begin(), host.end(), [](char c) { return IsNameCharacter(c) || c == '.'; })) {
    check.problem = kBadCharacter;
    return check;
  }
  // An empty host, as in ":5000", passes both all_of tests and is left to ParseAddress.
  if (std::all_of(host.begin(), host.end(), [](char c) { return IsDigit(c) || c == '.'; })) {
    // Only digits and dots: meant as an address, so it must be a whole one
    // (a resolver would read "10.1" as 10.0.0.1).
    Netplay::Address parsed;
    if (!Netplay::ParseAddress(text, 1, parsed)) check.problem = kBadIpv4;
    return check;
  }
  // The host now holds at least one letter or hyphen, so it is judged as a name.
  check.problem = HostNameProblem(host);
  return check;
}

void DrawLanPlaySettings() {
  PageState& page = Page();
  // Runs before the addresses are drawn, so the first frame already lists them.
  RefreshOwnAddresses(page);

  ImGui::TextUnformatted("Rooms are found on your Wi-Fi by themselves, and over Tailscale through");
  ImGui::TextUnformatted("the devices in `tailscale status` and the ones below.");
  ImGui::Separator();
  ImGui::TextUnformatted("This PC (tell other players one of these):");
  for (const std::string& address : page.ownAddresses) {
    ImGui::BulletText("%s%s", address.c_str(), IsTailscaleText(address) ? "  (Tailscale)" : "");
  }

  ImGui::Separator();
  ImGui::TextUnformatted("Devices asked for rooms directly:");
  DrawKnownDevices();

  ImGui::SetNextItemWidth(kEntryWidth);
  // Returns true only when Enter is pressed, not on each edit; the typed text is kept in
  // `page.entry` between frames.
  const bool entered = ImGui::InputTextWithHint("##add-device", "Tailscale name or address", page.entry.data(),
                                                page.entry.size(), ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  // Called on its own line so the button is drawn even in the frame where Enter was pressed;
  // inside the `||` it would be skipped.
  const bool clicked = ImGui::Button("Add");
  // The device list was drawn above, so a new device shows up there on the next frame, while the
  // result text below appears in this one.
  if (entered || clicked) AddEntry(page);
  if (!page.result.empty()) ImGui::TextDisabled("%s", page.result.c_str());
}

// Assigns in place, so references from Page() stay valid. Typed text and result are dropped, and
// with the time stamp gone the next draw fetches the addresses again.
void ResetLanPlayPage() { Page() = PageState{}; }

}  // namespace settings_overlay
