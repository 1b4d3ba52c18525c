// The "LAN Play" menu of the overlay's menu bar: the addresses under which
// other players reach this PC, and the devices the LAN lobby asks for rooms
// directly (hosts.txt, through NetplayLobby's known-device operations). It
// needs no running lobby or session. Game thread only.
#pragma once

#include <string>
#include <string_view>

namespace settings_overlay {

// Draws the page inside the open "LAN Play" menu.
void DrawLanPlaySettings();

// What the add field's text becomes: blanks (space, tab, CR, LF) removed as
// the known-device list removes them, then checked strictly, since it goes
// into hosts.txt and on to the system resolver. Accepted are a dotted IPv4
// address or a host name (dot-separated parts of 1 to 63 letters, digits or
// '-', no '-' at either end of a part, 253 characters at most), either with
// an optional ":port" from 1 to 65535.
struct DeviceTextCheck {
  std::string text;         // the text without blanks
  std::string_view problem; // empty when the text is usable, else the message shown
};
DeviceTextCheck CheckDeviceText(std::string_view typed);

// Forgets the cached own addresses, the add field and the shown result (the
// page keeps them for the whole run); for tests.
void ResetLanPlayPage();

}  // namespace settings_overlay
