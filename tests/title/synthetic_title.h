// The synthetic title: a tiny game the real program runs end to end. Its
// "main.dol" (text at the entry 0x80016A00, a data section with its strings
// and a PCM tone, a BSS), the extracted-disc tree of the supported disc
// (game "KQWE3J", revision 1) with one data file, and the audio coefficient
// file. Its code is hand-written in the translated form (title_code.cpp);
// this header names the guest addresses that code and the tests share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace synthetic_title {

// ---- Text: the translated functions' guest addresses.
inline constexpr uint32_t kTextAddress = 0x80016A00;
inline constexpr uint32_t kTextSize = 0x200;
inline constexpr uint32_t kEntry = 0x80016A00;
inline constexpr uint32_t kAudioCallback = 0x80016B00;
// The title's own DVD library routine the runtime's DVDInit calls, where the
// game has it: __DVDClearWaitingQueue, in a second text section.
inline constexpr uint32_t kClearWaitingQueue = 0x80111BE0;
inline constexpr uint32_t kDvdLibraryTextSize = 0x20;

// ---- Data: strings and the tone.
inline constexpr uint32_t kDataAddress = 0x80200000;
inline constexpr uint32_t kHelloText = 0x80200000;        // "hello from the synthetic title\n"
inline constexpr uint32_t kLineFormat = 0x80200040;       // "%s\n"
inline constexpr uint32_t kDataFileName = 0x80200050;     // kDataFile
inline constexpr uint32_t kSaveFoundText = 0x80200060;    // "save found\n"
inline constexpr uint32_t kSaveName = 0x80200070;         // kSaveFileName
inline constexpr uint32_t kSaveWrittenText = 0x80200080;  // "save written\n"
inline constexpr uint32_t kFailureFormat = 0x802000A0;    // "title step failed: %s %d\n"
inline constexpr uint32_t kStepNames = 0x802000C0;        // 16-byte names of the failing steps
inline constexpr uint32_t kTone = 0x80201000;             // big-endian 16-bit stereo PCM
// 44 whole periods of 440 Hz at 32 kHz (0.1 s): the block loops without a
// seam, sounds unbroken for a tenth of a second even when the renderer holds
// the game back behind real time, and fits the output queue (120 ms).
inline constexpr uint32_t kToneSampleRate = 32000;
inline constexpr uint32_t kToneFrequency = 440;
inline constexpr uint32_t kToneFrames = 3200;
inline constexpr uint32_t kToneBytes = kToneFrames * 4;
inline constexpr int16_t kToneAmplitude = 12000;
inline constexpr uint32_t kDataSize = 0x1000 + kToneBytes;

// ---- BSS.
inline constexpr uint32_t kBssAddress = 0x80210000;
static_assert(kDataAddress + kDataSize <= kBssAddress);
inline constexpr uint32_t kBssSize = 0x14000;
inline constexpr uint32_t kFrameCounter = 0x80210000;
inline constexpr uint32_t kSaveState = 0x80210004;  // 0 none, 1 found, 2 written
inline constexpr uint32_t kAudioBlocks = 0x80210008;
inline constexpr uint32_t kFirstAFrame = 0x8021000C;  // 0xFFFFFFFF until A is seen
inline constexpr uint32_t kDvdFileInfo = 0x80210020;  // 0x40 bytes
inline constexpr uint32_t kPadStatus = 0x80210080;    // four 12-byte records
inline constexpr uint32_t kCardFileInfo = 0x802100C0;
inline constexpr uint32_t kReadBuffer = 0x80210100;  // 0x100 bytes
inline constexpr uint32_t kSaveBuffer = 0x80211000;
inline constexpr uint32_t kCardWorkArea = 0x80218000;  // 40 KiB
inline constexpr uint32_t kDvdWaitingQueues = 0x80222000;  // four 8-byte list heads
inline constexpr uint32_t kGxFifoObject = 0x80222100;      // 128 bytes

// ---- Video: buffers the title takes from the arena above its BSS.
inline constexpr uint32_t kGxFifoBase = 0x80300000;
inline constexpr uint32_t kGxFifoSize = 0x10000;
inline constexpr uint32_t kFrameBuffer = 0x80320000;  // 640 x 528, 2 bytes a pixel
inline constexpr uint32_t kEfbWidth = 640;
inline constexpr uint32_t kEfbHeight = 528;
// The triangle: a fixed colour (RGBA), centred at (kTriangleStartX + frame *
// kTriangleStep, kTriangleY) in EFB pixels, kTriangleHalf pixels from its
// centre to each side; the clear colour around it.
inline constexpr uint32_t kTriangleColour = 0xE02020FF;
inline constexpr uint32_t kClearColour = 0x203080FF;
inline constexpr float kTriangleStartX = 120.0f;
inline constexpr float kTriangleStep = 12.0f;
inline constexpr float kTriangleY = 264.0f;
inline constexpr float kTriangleHalf = 60.0f;
inline float TriangleCentreX(uint32_t frame) { return kTriangleStartX + kTriangleStep * static_cast<float>(frame); }

inline constexpr uint32_t kFrames = 30;
// The heavy mode: instead of its triangle frames, the title draws `frames`
// heavy frames (tests/title/heavy_frame.h) of `draws` draws, then returns.
// Off (0 frames) unless a test sets it before the program starts.
struct HeavyMode {
  uint32_t frames = 0;
  uint32_t draws = 0;
};
extern HeavyMode g_heavyMode;
inline constexpr uint32_t kPressAFromFrame = 10;
// Audio blocks the callback counts; it stops counting there, so the end
// state does not depend on how many blocks the last pump completed.
inline constexpr uint32_t kCountedAudioBlocks = 4;

inline constexpr uint32_t kCardSectorSize = 8192;
inline constexpr uint32_t kSaveBlocks = 3;
inline constexpr uint32_t kSaveBytes = kSaveBlocks * kCardSectorSize;
inline constexpr const char* kSaveFileName = "synthetic.sav";
// The title's save bytes.
inline uint8_t SaveByte(uint32_t i) { return static_cast<uint8_t>(i * 31 + 7 + (i >> 8)); }

// ---- How the title ends: named by its data file's second line ("ending"
// and a digit); without one it returns from its entry after kFrames frames.
// Each of the four endings writes the save at kEndingFrame (found or not),
// draws that frame's triangle blended (a pipeline no earlier frame used) and
// ends right after its retrace; kUntilClosed runs on until the window closes,
// kFramesUntilClosed frames at most, then returns 1.
enum class Ending : uint32_t { kReturn = 0, kExit0 = 1, kExit3 = 2, kReset = 3, kPanic = 4, kUntilClosed = 5 };
inline constexpr uint32_t kEndingFrame = 10;
inline constexpr uint32_t kFramesUntilClosed = 600;

// ---- The disc.
inline constexpr const char* kDataFile = "hello.txt";
inline constexpr const char* kDataFirstLine = "the data file says: seven lanterns over the marsh";
inline constexpr uint32_t kDataFileDiscOffset = 0x00100000;

// The PCM sample of the tone at stereo frame `i` (both channels).
int16_t ToneSample(uint32_t i);

// "main.dol", big-endian as the format says.
std::vector<uint8_t> BuildDol();
// Its SHA-256, as 64 lower-case hex digits: the identity digest of this
// test's build (title_dol_digest.cpp); a test checks they agree.
extern const char* const kDolSha256;

// The data file's bytes, first line first; the second names the ending.
std::string DataFileText(Ending ending = Ending::kReturn);

// The extracted game folder: sys/boot.bin, bi2.bin, fst.bin, main.dol and
// files/<kDataFile>.
void MakeGameFolder(const std::filesystem::path& folder, Ending ending = Ending::kReturn);
// runtime/assets/dsp/dsp_coef.bin below `root`: 4,096 bytes.
void MakeCoefficientFile(const std::filesystem::path& root);

}  // namespace synthetic_title
