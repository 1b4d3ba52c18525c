/*
 * Publishes whether other media is playing through atomic flags that one detached thread keeps up
 * to date. The first enabling SetEnabled launches that thread, which connects to the media
 * sessions, reports the outcome and then alternates between a query and a pause. The getters and
 * TickGuest just load flags, so they do not wait for a query. The stop request and the counters
 * sit in MonitorControl under its mutex, and its condition variable works both ways: it wakes
 * waiting tests after a poll and wakes the thread when it must stop. SetSoundPlayerVolume is
 * independent of all this and writes to guest memory.
 */
#include "runtime/audio/music_attenuation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/media_sessions.h"
#include "runtime/audio/music_attenuation_testing.h"
#include "runtime/cpu/memory.h"

namespace MusicAttenuation {
namespace {

constexpr std::chrono::milliseconds kPollInterval{250};
constexpr uint32_t kPlayerVolumeOffset = 0x2C;

// Each flag is written by one thread and read by others.
std::atomic<bool> g_enabled{false};
std::atomic<bool> g_externalMediaPlaying{false};
std::atomic<bool> g_mediaControlAvailable{false};
std::atomic<bool> g_initializationComplete{false};
// Stays set even when the connection fails, so later SetEnabled calls do not try again;
// StopMonitorForTesting clears it.
std::atomic<bool> g_monitorStarted{false};

// What the monitor thread shares with the rest. Allocated once and never
// freed: the detached thread may still run while the process exits.
struct MonitorControl {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;  // only tests stop the monitor
  bool running = false;
  uint64_t polls = 0;
  uint64_t starts = 0;
};

MonitorControl& Control() {
  static MonitorControl* const control = new MonitorControl;
  return *control;
}

void MarkMonitorEnded(MonitorControl& control) {
  {
    std::lock_guard<std::mutex> lock(control.mutex);
    control.running = false;
  }
  control.changed.notify_all();
}

// Polls the desktop's media players every 250 ms for the rest of the process.
void MonitorMediaSessions() {
  MonitorControl& control = Control();
  platform::MediaSessions sessions;
  if (const platform::Status status = sessions.Connect(); !status) {
    // Both results are stored before g_initializationComplete, so a reader that sees completion
    // also sees the final availability.
    g_mediaControlAvailable = false;
    g_externalMediaPlaying = false;
    g_initializationComplete = true;
    std::fprintf(stderr, "[audio] media-session monitoring unavailable: %s\n", status.message().c_str());
    std::fflush(stderr);
    MarkMonitorEnded(control);
    return;
  }
  g_mediaControlAvailable = true;
  g_initializationComplete = true;
  std::unique_lock<std::mutex> lock(control.mutex);
  while (!control.stop) {
    // The query runs without the mutex; otherwise StopMonitorForTesting and the counter readers
    // would be blocked for as long as it takes.
    lock.unlock();
    bool playing = false;
    // A bus that cannot be asked this time reads as nothing playing.
    if (!sessions.AnyPlaying(playing)) playing = false;
    g_externalMediaPlaying = playing;
    lock.lock();
    // Counted after the flag is stored, so a test that waited for this poll sees its result.
    ++control.polls;
    control.changed.notify_all();
    // The pause starts after the query, so the period is 250 ms plus the query's own time. A stop
    // request ends it early.
    control.changed.wait_for(lock, kPollInterval, [&control] { return control.stop; });
  }
  // MarkMonitorEnded locks the same non-recursive mutex, so it has to be free by then.
  lock.unlock();
  sessions.Close();
  MarkMonitorEnded(control);
}

void StartMonitor() {
  MonitorControl& control = Control();
  {
    std::lock_guard<std::mutex> lock(control.mutex);
    // A stop left over from StopMonitorForTesting would end the new thread's loop before its first
    // poll.
    control.stop = false;
    // Set here and not in the thread, so a wait for the end cannot succeed before the thread has
    // begun.
    control.running = true;
    ++control.starts;
  }
  std::thread(MonitorMediaSessions).detach();
}

}  // namespace

void SetEnabled(bool enabled) {
  // The test of enabled comes first, so SetEnabled(false) does not use up the single start.
  if (enabled && !g_monitorStarted.exchange(true)) StartMonitor();
  g_enabled = enabled;
}

bool IsExternalMediaPlaying() { return g_externalMediaPlaying; }
bool IsMediaControlAvailable() { return g_mediaControlAvailable; }
bool IsMediaControlInitializationComplete() { return g_initializationComplete; }

void SetMusicVolume(float /*volume*/) {}
void SetSoundEffectsVolume(float /*volume*/) {}
void SetUiVolume(float /*volume*/) {}
void SetVoicesVolume(float /*volume*/) {}

bool TickGuest() { return g_enabled && g_externalMediaPlaying; }

void SetSoundPlayerVolume(uint32_t player, float volume) {
  // NaN compares false with both bounds, so clamp alone would not bring it into range; it becomes
  // full volume. Otherwise 1.7 gives 1.0 and -0.2 gives 0.0.
  const float clamped = std::isnan(volume) ? 1.0f : std::clamp(volume, 0.0f, 1.0f);
  Memory::WriteFloat32(player + kPlayerVolumeOffset, static_cast<double>(clamped));
}

uint64_t MonitorStartsForTesting() {
  MonitorControl& control = Control();
  std::lock_guard<std::mutex> lock(control.mutex);
  return control.starts;
}

uint64_t MonitorPollsForTesting() {
  MonitorControl& control = Control();
  std::lock_guard<std::mutex> lock(control.mutex);
  return control.polls;
}

bool WaitForMonitorPollsForTesting(uint64_t polls) {
  MonitorControl& control = Control();
  std::unique_lock<std::mutex> lock(control.mutex);
  // The cap only keeps a broken monitor from hanging the test program.
  control.changed.wait_for(lock, std::chrono::seconds(30),
                           [&] { return control.polls >= polls || !control.running; });
  // Checked again because the wait also ends when the monitor has ended or the cap has passed.
  return control.polls >= polls;
}

bool WaitForMonitorEndForTesting() {
  MonitorControl& control = Control();
  std::unique_lock<std::mutex> lock(control.mutex);
  return control.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !control.running; });
}

void StopMonitorForTesting() {
  MonitorControl& control = Control();
  {
    std::unique_lock<std::mutex> lock(control.mutex);
    control.stop = true;
    control.changed.notify_all();
    control.changed.wait(lock, [&] { return !control.running; });
    control.polls = 0;
    control.starts = 0;
  }
  // The flags are reset only once the thread has ended, since its last poll could otherwise
  // overwrite them.
  g_monitorStarted = false;
  g_enabled = false;
  g_externalMediaPlaying = false;
  g_mediaControlAvailable = false;
  g_initializationComplete = false;
}

}  // namespace MusicAttenuation
