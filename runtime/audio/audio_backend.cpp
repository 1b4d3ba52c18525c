/*
 * Plays 16-bit sample blocks through an SDL output device fed by its queue. Init opens the device;
 * each push then scales the samples by the current gain and queues them, or drops the whole block
 * when too much sound is already waiting, which bounds the delay. Volume and mute only change the
 * gain used for later blocks. One mutex guards the backend's state: the public methods take it,
 * and those ending in Locked expect it to be held already.
 */
#include "runtime/audio/audio_backend.h"

#include <SDL.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "runtime/audio/audio_backend_testing.h"

namespace {

// Samples per device period: 16 ms at 32,000 Hz.
constexpr Uint16 kDevicePeriodSamples = 512;
// SDL takes one queued chunk's length as a 32-bit count.
constexpr uint64_t kMaxQueuedChunkBytes = 0x7FFFFFFF;

// Read only when a device is opened, so a test must set it before Init; a device already open is
// not affected.
bool g_keepDevicePaused = false;

void ReportSdlFailure(const char* call) {
  std::fprintf(stderr, "[audio] %s failed: %s\n", call, SDL_GetError());
  std::fflush(stderr);
}

// Builds the value byte by byte, so neither the host's byte order nor the pointer's alignment
// matters: 0xFF 0x38 gives 0xFF38, which is -200.
int16_t LoadBig16(const uint8_t* p) { return static_cast<int16_t>((uint16_t{p[0]} << 8) | p[1]); }

int16_t Scaled(int16_t sample, float gain) {
  // Full volume passes samples through bit for bit, without the trip through float.
  if (gain == 1.0f) return sample;
  // gain is within 0..1, so the product stays within the s16 range.
  return static_cast<int16_t>(std::lrintf(static_cast<float>(sample) * gain));
}

}  // namespace

AudioBackend& AudioBackend::Instance() {
  static AudioBackend backend;
  return backend;
}

bool AudioBackend::Init(uint32_t rate, uint32_t channels) {
  std::lock_guard<std::mutex> lock(mutex_);
  return EnsureInitializedLocked(rate, channels);
}

void AudioBackend::SetMasterVolume(float volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  // NaN is caught first because its comparisons are all false and clamp would let it through into
  // the gain. Otherwise 1.5 becomes 1 and -0.2 becomes 0.
  masterVolume_ = std::isnan(volume) ? 1.0f : std::clamp(volume, 0.0f, 1.0f);
  ApplyGainLocked();
}

void AudioBackend::SetMuted(bool muted) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The master volume is left alone, so unmuting brings back the earlier level: 0.4 goes to 0 and
  // returns to 0.4.
  muted_ = muted;
  ApplyGainLocked();
}

float AudioBackend::MasterVolume() {
  std::lock_guard<std::mutex> lock(mutex_);
  return masterVolume_;
}

bool AudioBackend::Muted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return muted_;
}

float AudioBackend::EffectiveGainLocked() const { return muted_ ? 0.0f : masterVolume_; }

// SDL2's queue has no gain of its own: the gain is applied while blocks are
// converted, so it reaches every block queued after the change.
void AudioBackend::ApplyGainLocked() { gain_ = EffectiveGainLocked(); }

bool AudioBackend::EnsureInitializedLocked(uint32_t rate, uint32_t channels) {
  // Compares with what was asked for last time, not with what SDL delivered, so repeating the same
  // Init keeps the device and its queued sound. A different request closes the old device first;
  // if the new one then fails to open, none is left.
  if (open_ && requestedRate_ == rate && requestedChannels_ == channels) return true;
  CloseDeviceLocked();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
    ReportSdlFailure("SDL_InitSubSystem(SDL_INIT_AUDIO)");
    return false;
  }
  SDL_AudioSpec wanted{};
  // SDL holds the rate in an int and the channel count in 8 bits; without the limits, 256 channels
  // would be cut to 0.
  wanted.freq = static_cast<int>(std::min<uint32_t>(rate, INT32_MAX));
  wanted.format = AUDIO_S16LSB;
  wanted.channels = static_cast<Uint8>(std::min<uint32_t>(channels, 255));
  wanted.samples = kDevicePeriodSamples;
  wanted.callback = nullptr;  // fed through the queue
  SDL_AudioSpec obtained{};
  // The null name picks the default output, and the final 0 allows no change of format, so SDL
  // converts for the hardware itself when it has to.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (device == 0) {
    // The error text is read before the next SDL call can replace it. The quit that follows gives
    // back the reference just taken, since no device will hold it.
    ReportSdlFailure("SDL_OpenAudioDeviceStream");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  // Devices open paused; tests keep them so, so that what is queued stays.
  if (!g_keepDevicePaused) SDL_PauseAudioDevice(device, 0);
  ApplyGainLocked();
  // Recorded only after a successful open; after a failure open_ stays false and the next Init
  // tries again.
  device_ = device;
  obtainedFormat_ = obtained.format;
  obtainedChannels_ = obtained.channels;
  obtainedRate_ = obtained.freq;
  requestedRate_ = rate;
  requestedChannels_ = channels;
  open_ = true;
  return true;
}

void AudioBackend::CloseDeviceLocked() {
  // The test makes a second close harmless: the subsystem reference is given back once per device.
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    // Each open device holds one reference on SDL's audio subsystem.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  open_ = false;
}

// 240 / 1000 of a second of samples per channel, counted in bytes: at
// 32,000 Hz stereo that is 15,360 bytes, 120 ms of 16-bit stereo.
uint64_t AudioBackend::QueueLimitBytesLocked() const {
  return static_cast<uint64_t>(std::max(obtainedRate_, 0)) * static_cast<uint64_t>(std::max(obtainedChannels_, 0)) *
         240 / 1000;
}

bool AudioBackend::QueueHasCapacityLocked(int64_t bytes) {
  if (device_ == 0) return false;
  const uint64_t queued = SDL_GetQueuedAudioSize(device_);
  const uint64_t limit = QueueLimitBytesLocked();
  // A block that fills the queue exactly still fits: with a limit of 15,360 bytes and 12,800
  // queued, 2,560 more are accepted and 2,564 are not.
  if (limit >= queued + static_cast<uint64_t>(std::max<int64_t>(bytes, 0))) return true;
  // Warns once, not for every dropped block; Shutdown arms the warning again, while reopening
  // through Init does not.
  if (!queueFullWarned_) {
    queueFullWarned_ = true;
    std::fprintf(stderr, "[audio] output queue full (%" PRIu64 "/%" PRIu64
                 " bytes); dropping blocks to preserve continuity\n", queued, limit);
    std::fflush(stderr);
  }
  return false;
}

bool AudioBackend::QueueLocked(const int16_t* samples, uint64_t bytes) {
  // SDL copies the samples during the call, so scratch_ and the caller's buffer may be reused at
  // once. Both callers limit bytes to kMaxQueuedChunkBytes, so the cast loses nothing.
  if (SDL_QueueAudio(device_, samples, static_cast<Uint32>(bytes)) < 0) {
    ReportSdlFailure("SDL_PutAudioStreamData");
    return false;
  }
  return true;
}

bool AudioBackend::PushWiiAiSamplesBE16(const uint8_t* data, uint64_t bytes) {
  if (data == nullptr || bytes == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_ || device_ == 0 || bytes / 2 == 0 || bytes > kMaxQueuedChunkBytes) return false;
  // The buffer only grows between shutdowns, so blocks of a steady size stop allocating after the
  // first.
  if (scratch_.size() < bytes / 2) scratch_.resize(bytes / 2);
  // The console writes each frame as (right, left); the device takes (left, right).
  const uint64_t frames = bytes / 4;
  for (uint64_t i = 0; i < frames; ++i) {
    scratch_[2 * i] = Scaled(LoadBig16(data + 4 * i + 2), gain_);
    scratch_[2 * i + 1] = Scaled(LoadBig16(data + 4 * i), gain_);
  }
  // Only complete 4-byte frames are queued: of 10 bytes, 8 go out and the last 2 are ignored.
  const uint64_t whole = bytes & ~uint64_t{3};
  // A block dropped because the queue is full still counts as success; false is kept for unusable
  // input, a closed device or an SDL failure.
  if (!QueueHasCapacityLocked(static_cast<int64_t>(whole))) return true;
  return QueueLocked(scratch_.data(), whole);
}

// The count is in single samples, not frames, and their order is kept, so the caller supplies them
// interleaved as the device expects.
bool AudioBackend::PushSamplesLE16(const int16_t* samples, uint64_t count) {
  if (samples == nullptr || count == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before doubling, so the byte count can neither overflow nor exceed what one queue call
  // takes.
  if (!open_ || device_ == 0 || count > kMaxQueuedChunkBytes / 2) return false;
  const uint64_t bytes = count * 2;
  // Comes before the scaling, so a dropped block costs no conversion.
  if (!QueueHasCapacityLocked(static_cast<int64_t>(bytes))) return true;
  if (gain_ == 1.0f) return QueueLocked(samples, bytes);
  if (scratch_.size() < count) scratch_.resize(count);
  for (uint64_t i = 0; i < count; ++i) scratch_[i] = Scaled(samples[i], gain_);
  return QueueLocked(scratch_.data(), bytes);
}

// Volume and mute survive, so a later Init plays at the same level.
void AudioBackend::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseDeviceLocked();
  queueFullWarned_ = false;
  requestedRate_ = 0;
  requestedChannels_ = 0;
  scratch_.clear();
  scratch_.shrink_to_fit();
}

void AudioBackendTesting::KeepDevicePaused(bool paused) { g_keepDevicePaused = paused; }

void AudioBackendTesting::ResumeDevice() {
  AudioBackend& backend = AudioBackend::Instance();
  std::lock_guard<std::mutex> lock(backend.mutex_);
  if (backend.device_ != 0) SDL_PauseAudioDevice(backend.device_, 0);
}

uint32_t AudioBackendTesting::QueuedBytes() {
  AudioBackend& backend = AudioBackend::Instance();
  std::lock_guard<std::mutex> lock(backend.mutex_);
  return backend.device_ == 0 ? 0 : SDL_GetQueuedAudioSize(backend.device_);
}

bool AudioBackendTesting::IsOpen() {
  AudioBackend& backend = AudioBackend::Instance();
  std::lock_guard<std::mutex> lock(backend.mutex_);
  return backend.open_;
}

void AudioBackendTesting::Reset() {
  AudioBackend& backend = AudioBackend::Instance();
  // Must come before the lock: Shutdown takes the same non-recursive mutex and would deadlock
  // under it. The keep-paused switch is not reset here.
  backend.Shutdown();
  std::lock_guard<std::mutex> lock(backend.mutex_);
  backend.masterVolume_ = 1.0f;
  backend.muted_ = false;
  backend.gain_ = 1.0f;
}
