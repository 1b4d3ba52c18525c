// The start-up screen: an animated title card over the whole window (sky,
// clouds, hills, a tilted paper sign with the title, credits and hotkey
// hint, a pulsing prompt with its button picture, and character sprites),
// drawn by the overlay while StartupScreenVisible.
//
// Its font and pictures are files of the served title: the font
// "files/font/pellamquillset_US.bfn" in the game folder, the pictures
// "startup/<name>.png" in the working directory. A picture that is missing or does not decode is
// reported once and left out; without the font the screen shows its two
// text lines in ImGui's own font. Game thread only.
#pragma once

#include <string>

namespace settings_overlay {

inline constexpr const char* kStartupFontName = "pellamquillset_US.bfn";
inline constexpr const char* kStartupWindowName = "Ferrowick Startup";

// Draws the screen's window for this ImGui frame; the font and each picture
// are loaded the first time they are needed and kept until exit.
void DrawStartupScreen();

// Test seam: forgets the font and the pictures, so that the next frame
// loads them again, the font by the name given.
void ResetStartupScreenForTesting(const std::string& fontName = kStartupFontName);

}  // namespace settings_overlay
