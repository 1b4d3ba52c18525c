// The program's only sound output: one SDL playback device on the default
// output, fed 16-bit little-endian stereo at the emulated audio interface's
// rate (32,000 Hz) through SDL's queue. SDL's own device thread consumes the
// queue and converts it for the device.
//
// The backend turns the console's big-endian (right, left) AI blocks into
// (left, right) host samples, applies the master volume and mute while it
// converts (so a change reaches the blocks queued after it), and keeps the
// backlog short by dropping whole blocks when about 120 ms are queued, so
// that sound stays close to the game's timing instead of drifting behind it.
//
// Every member takes the backend's mutex, which covers its fields and its SDL
// calls; no other lock is taken while it is held.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class AudioBackend {
 public:
  static AudioBackend& Instance();

  // Opens the output for this rate and channel count, or keeps the one that
  // is open for them. False, with a line on standard error, when SDL cannot;
  // the next call tries again.
  bool Init(uint32_t rate, uint32_t channels);
  // Clamped to 0..1 (NaN counts as 1).
  void SetMasterVolume(float volume);
  void SetMuted(bool muted);
  float MasterVolume();
  bool Muted();
  // Queues one AI block straight from guest memory: whole 4-byte frames of
  // big-endian (right, left) samples. A full queue drops the block and still
  // answers true.
  bool PushWiiAiSamplesBE16(const uint8_t* data, uint64_t bytes);
  // Queues `count` host-order samples already in stream order.
  bool PushSamplesLE16(const int16_t* samples, uint64_t count);
  // Closes the device and forgets the format it opened; the next Init opens anew.
  void Shutdown();

 private:
  AudioBackend() = default;

  float EffectiveGainLocked() const;
  void ApplyGainLocked();
  bool EnsureInitializedLocked(uint32_t rate, uint32_t channels);
  uint64_t QueueLimitBytesLocked() const;
  bool QueueHasCapacityLocked(int64_t bytes);
  void CloseDeviceLocked();
  bool QueueLocked(const int16_t* samples, uint64_t bytes);

  std::mutex mutex_;
  uint32_t device_ = 0;  // SDL audio device id; 0 while none is open
  uint16_t obtainedFormat_ = 0;
  int obtainedChannels_ = 0;
  int obtainedRate_ = 0;
  uint32_t requestedRate_ = 0;
  uint32_t requestedChannels_ = 0;
  bool open_ = false;
  float masterVolume_ = 1.0f;
  bool muted_ = false;
  bool queueFullWarned_ = false;
  float gain_ = 1.0f;  // applied to the samples of the next blocks
  std::vector<int16_t> scratch_;

  friend struct AudioBackendTesting;
};
