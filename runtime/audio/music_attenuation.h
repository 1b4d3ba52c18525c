// Whether another application on this desktop is playing media, and the
// per-category volumes (music, sound effects, interface, voices) that the
// settings overlay offers.
//
// A background monitor, started by the first SetEnabled(true) and then kept
// for the life of the process, asks the desktop's media players every 250 ms
// and only writes atomic flags. In this build these values change no sound:
// the category setters store nothing and the audio pump asks TickGuest once
// per scheduler-idle poll without using the answer. Only the output's master
// volume and mute change what is heard.
#pragma once

#include <cstdint>

namespace MusicAttenuation {

// Starts the monitor (once per process) when enabled, then stores the choice.
// Disabling does not stop the monitor.
void SetEnabled(bool enabled);
bool IsExternalMediaPlaying();
bool IsMediaControlAvailable();
// The monitor has finished its first attempt to reach the media players.
bool IsMediaControlInitializationComplete();

// The overlay's category volumes (per cent x 0.01); nothing uses them.
void SetMusicVolume(float volume);
void SetSoundEffectsVolume(float volume);
void SetUiVolume(float volume);
void SetVoicesVolume(float volume);

// True when enabled and another application's media is playing.
bool TickGuest();

// Writes the volume clamped to 0..1 as a big-endian f32 at player + 0x2C.
void SetSoundPlayerVolume(uint32_t player, float volume);

}  // namespace MusicAttenuation
