// The output backend on SDL's own audio drivers: "disk" (into a temporary
// file) for the bytes that reach the device, "dummy" with the device kept
// paused for exact queue sizes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/audio_test_support.h"

namespace audio_test {
namespace {

// Takes ints so that values above 0x7F need no casts, and builds a string that may hold zero
// bytes.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

bool Push(const std::string& block) {
  return AudioBackend::Instance().PushWiiAiSamplesBE16(reinterpret_cast<const uint8_t*>(block.data()), block.size());
}

class AudioBackendTest : public AudioTest {
 protected:
  AudioBackend& backend = AudioBackend::Instance();
};

TEST_F(AudioBackendTest, DeviceGetsLeftThenRightLittleEndianWithTheGainOfLaterBlocks) {
  const fs::path output = folder_ / "device.raw";
  // Set before Init, since SDL picks its driver and output file when audio is opened.
  environment_.Set("SDL_AUDIODRIVER", "disk");
  environment_.Set("SDL_DISKAUDIOFILE", output.string());
  ASSERT_TRUE(backend.Init(32000, 2));
  // Frames as the console writes them: right, then left, big-endian.
  ASSERT_TRUE(Push(Bytes({0x00, 0x01, 0x00, 0x02, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44})));
  // Changed while the first block is still queued on the paused device. That block comes out at
  // full gain, so the gain is applied when a block is pushed, not when it is played.
  backend.SetMasterVolume(0.5f);
  ASSERT_TRUE(Push(Bytes({0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55})));
  AudioBackendTesting::ResumeDevice();
  // SDL's device thread drains the queue into the file; the limit only keeps
  // a broken driver from hanging the test.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (AudioBackendTesting::QueuedBytes() != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  backend.Shutdown();  // joins the device thread, which closes the file

  // The first frame, right 0x0001 and left 0x0002, becomes 02 00 01 00. At half gain, right 0x1111
  // (4369) gives 2184.5 and is stored as 2184, 0x0888; right 0x3333 (13107) gives 6553.5 and is
  // stored as 6554, 0x199A. Ties thus go to the even value.
  const std::string expected =
      Bytes({0x02, 0x00, 0x01, 0x00, 0x22, 0x22, 0x11, 0x11, 0x44, 0x44, 0x33, 0x33}) +  // unity gain
      Bytes({0x11, 0x11, 0x88, 0x08, 0x22, 0x22, 0x9A, 0x19});  // half, the trailing half frame dropped
  const std::string written = config_test::ReadFile(output);
  // Searched for rather than compared whole, because the driver writes full device buffers and
  // silence may surround the queued bytes.
  EXPECT_NE(written.find(expected), std::string::npos) << written.size() << " bytes written";
}

TEST_F(AudioBackendTest, OnlyWholeFramesAreQueued) {
  ASSERT_TRUE(backend.Init(32000, 2));
  // A stereo frame is 4 bytes, so 6 bytes queue one frame and drop the other 2. Blocks of 3 and 2
  // bytes succeed but queue nothing; 1 byte, less than a single sample, is refused.
  EXPECT_TRUE(Push(std::string(6, '\1')));
  EXPECT_EQ(AudioBackendTesting::QueuedBytes(), 4u);
  EXPECT_TRUE(Push(std::string(3, '\1')));
  EXPECT_TRUE(Push(std::string(2, '\1')));
  EXPECT_EQ(AudioBackendTesting::QueuedBytes(), 4u);
  EXPECT_FALSE(Push(std::string(1, '\1')));
  EXPECT_FALSE(backend.PushWiiAiSamplesBE16(nullptr, 4));
  const int16_t samples[3] = {1, 2, 3};
  // This entry point does not cut to whole frames: three samples add 6 bytes to the 4 already
  // queued.
  EXPECT_TRUE(backend.PushSamplesLE16(samples, 3));
  EXPECT_EQ(AudioBackendTesting::QueuedBytes(), 10u);
  EXPECT_FALSE(backend.PushSamplesLE16(samples, 0));
}

TEST_F(AudioBackendTest, VolumeIsClampedAndMuteKeepsIt) {
  struct Case {
    float volume;
    float stored;
  };
  // Values outside 0 to 1 go to the nearer end, and NaN, which no comparison would clamp, becomes
  // full volume. The 0.25 case must stay last, as the mute checks below rely on it.
  for (const Case c : {Case{1.5f, 1.0f}, Case{-0.2f, 0.0f}, Case{NAN, 1.0f}, Case{0.25f, 0.25f}}) {
    backend.SetMasterVolume(c.volume);
    EXPECT_EQ(backend.MasterVolume(), c.stored) << c.volume;
  }
  backend.SetMuted(true);
  EXPECT_TRUE(backend.Muted());
  EXPECT_EQ(backend.MasterVolume(), 0.25f);
  backend.SetMuted(false);
  EXPECT_EQ(backend.MasterVolume(), 0.25f);
}

TEST_F(AudioBackendTest, MutedOutputQueuesSilence) {
  const fs::path output = folder_ / "device.raw";
  environment_.Set("SDL_AUDIODRIVER", "disk");
  environment_.Set("SDL_DISKAUDIOFILE", output.string());
  backend.SetMuted(true);  // before the device exists
  ASSERT_TRUE(backend.Init(32000, 2));
  // 0x7F marks audible data: silence is zero bytes, so a single 0x7F in the file would mean that
  // sound got through.
  ASSERT_TRUE(Push(std::string(4000, '\x7F')));
  AudioBackendTesting::ResumeDevice();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (AudioBackendTesting::QueuedBytes() != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  backend.Shutdown();
  const std::string written = config_test::ReadFile(output);
  // Muted blocks still take up their full length, as silence, instead of being skipped.
  EXPECT_GE(written.size(), 4000u);
  EXPECT_EQ(written.find('\x7F'), std::string::npos);
}

TEST_F(AudioBackendTest, FullQueueDropsBlocksAsSuccessWithOneLine) {
  ASSERT_TRUE(backend.Init(32000, 2));
  const std::string block(640, '\0');
  // 23 blocks of 640 bytes make 14720, leaving room for exactly one more below the limit of 15360.
  // That limit is 120 ms at 32,000 Hz with 4 bytes a frame.
  for (int i = 0; i < 23; ++i) ASSERT_TRUE(Push(block));
  ASSERT_EQ(AudioBackendTesting::QueuedBytes(), 14720u);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Push(block));
  EXPECT_EQ(AudioBackendTesting::QueuedBytes(), 15360u) << "accepted: exactly the limit";
  EXPECT_TRUE(Push(block));
  // A second drop in a row, which must not print the line again.
  EXPECT_TRUE(Push(block));
  EXPECT_EQ(AudioBackendTesting::QueuedBytes(), 15360u) << "dropped";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[audio] output queue full (15360/15360 bytes); dropping blocks to preserve continuity\n");
}

TEST_F(AudioBackendTest, SecondInitKeepsTheDeviceAndAnotherRateReopensIt) {
  ASSERT_TRUE(backend.Init(32000, 2));
  ASSERT_TRUE(Push(std::string(64, '\0')));
  // The same rate and channel count leave the open device alone, so the 64 queued bytes survive;
  // the new rate below loses them with the old device.
  ASSERT_TRUE(backend.Init(32000, 2));
  EXPECT_EQ(AudioBackendTesting::QueuedBytes(), 64u);
  ASSERT_TRUE(backend.Init(48000, 2));
  EXPECT_EQ(AudioBackendTesting::QueuedBytes(), 0u);
  // 48,000 Hz stereo holds 23,040 bytes.
  for (int i = 0; i < 36; ++i) ASSERT_TRUE(Push(std::string(640, '\0')));
  EXPECT_EQ(AudioBackendTesting::QueuedBytes(), 23040u);
}

TEST_F(AudioBackendTest, FailedOpenIsReportedAndRetried) {
  environment_.Set("SDL_AUDIODRIVER", "no-such-driver");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(backend.Init(32000, 2));
  const std::string err = testing::internal::GetCapturedStderr();
  // A match at position 0 checks the start of the message only, since SDL's own reason follows it.
  EXPECT_EQ(err.rfind("[audio] SDL_InitSubSystem(SDL_INIT_AUDIO) failed: ", 0), 0u) << err;
  // With no open device a push fails, unlike a push to a full queue, which reports success.
  EXPECT_FALSE(Push(std::string(4, '\0')));
  // A failed Init must leave nothing behind that blocks the next one, so a usable driver is enough
  // to recover.
  environment_.Set("SDL_AUDIODRIVER", "dummy");
  EXPECT_TRUE(backend.Init(32000, 2));
  EXPECT_TRUE(Push(std::string(4, '\0')));
}

}  // namespace
}  // namespace audio_test
