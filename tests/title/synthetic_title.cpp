/*
 * Builds the byte images of a small GameCube title in memory and writes them out as an extracted
 * disc tree, plus a separate table of audio filter weights. Big-endian words and zero-terminated
 * strings go into zero-filled vectors at fixed offsets, and one helper puts a finished vector on
 * disk. The chosen ending shapes only the data file's text, and through its length the file-system
 * table, so both must be built with the same ending. The guest addresses come from the header
 * shared with the title's code, which reads these strings and samples at run time.
 */
#include "tests/title/synthetic_title.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace synthetic_title {
namespace fs = std::filesystem;
namespace {

// A guest "blr": the text section holds real instructions, though only the
// translated functions registered at its addresses run.
constexpr uint32_t kBlr = 0x4E800020;

constexpr uint32_t kDolHeaderSize = 0x100;
constexpr uint32_t kTextOffset = kDolHeaderSize;
// The sections lie back to back in the file: text 0 at 0x100, text 1 at 0x300, data at 0x320.
// BuildDol's fill loop relies on the two texts being adjacent.
constexpr uint32_t kDvdLibraryOffset = kTextOffset + kTextSize;
constexpr uint32_t kDataOffset = kDvdLibraryOffset + kDvdLibraryTextSize;

// Stores big-endian whatever the host's byte order. Nothing checks the range, so the vector must
// already hold at + 4 bytes.
void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<uint8_t>(value);
}

// Copies the terminating zero too, so the vector needs text.size() + 1 bytes from `at`.
void PutText(std::vector<uint8_t>& bytes, size_t at, const std::string& text) {
  std::memcpy(bytes.data() + at, text.c_str(), text.size() + 1);
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  // A failed open leaves the stream in a failed state, so the one check below covers both the open
  // and this write.
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The file-system table: the root and one file.
std::vector<uint8_t> BuildFst(Ending ending) {
  const std::string name = kDataFile;
  // Two 12-byte entries, then the string table at 24: "hello.txt" makes 24 + 9 + 1 = 34 bytes.
  std::vector<uint8_t> bytes(2 * 12 + name.size() + 1, 0);
  PutWord(bytes, 0, 0x01000000);  // root directory, name at 0
  PutWord(bytes, 4, 0);
  PutWord(bytes, 8, 2);           // entries in the table
  PutWord(bytes, 12, 0x00000000);  // a file, name at 0 of the string table
  PutWord(bytes, 16, kDataFileDiscOffset);
  // Must equal the length of the file MakeGameFolder writes, since the title takes its read length
  // from here.
  PutWord(bytes, 20, static_cast<uint32_t>(DataFileText(ending).size()));
  PutText(bytes, 24, name);
  return bytes;
}

std::vector<uint8_t> BuildBoot(uint32_t fstSize) {
  std::vector<uint8_t> bytes(0x440, 0);
  std::memcpy(bytes.data(), "KQWE3J", 6);
  bytes[6] = 0;  // disc number
  bytes[7] = 1;  // revision
  PutWord(bytes, 0x1C, 0xC2339F3D);  // the GameCube disc mark
  PutText(bytes, 0x20, "Synthetic Title");
  PutWord(bytes, 0x420, 0x00020000);  // main.dol's disc offset
  PutWord(bytes, 0x424, 0x00040000);  // fst.bin's
  PutWord(bytes, 0x428, fstSize);
  PutWord(bytes, 0x42C, fstSize);
  return bytes;
}

}  // namespace

int16_t ToneSample(uint32_t i) {
  // The product starts from a double, so nothing is divided or wrapped as an integer. At i = 200
  // the phase is 2.75 periods, which gives -12000.
  const double phase = 2.0 * std::numbers::pi * kToneFrequency * i / kToneSampleRate;
  return static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(phase)));
}

std::vector<uint8_t> BuildDol() {
  std::vector<uint8_t> bytes(kDataOffset + kDataSize, 0);
  // Text 0 and 1 and data 0; the other fifteen entries stay empty.
  PutWord(bytes, 0x00, kTextOffset);
  PutWord(bytes, 0x48, kTextAddress);
  PutWord(bytes, 0x90, kTextSize);
  PutWord(bytes, 0x04, kDvdLibraryOffset);
  PutWord(bytes, 0x4C, kClearWaitingQueue);
  PutWord(bytes, 0x94, kDvdLibraryTextSize);
  // The header keeps offsets, addresses and sizes in three parallel arrays whose first seven slots
  // are text, so data 0 is slot 7: 0x1C, 0x64 and 0xAC.
  PutWord(bytes, 0x00 + 4 * 7, kDataOffset);
  PutWord(bytes, 0x48 + 4 * 7, kDataAddress);
  PutWord(bytes, 0x90 + 4 * 7, kDataSize);
  PutWord(bytes, 0xD8, kBssAddress);
  PutWord(bytes, 0xDC, kBssSize);
  PutWord(bytes, 0xE0, kEntry);
  for (uint32_t at = 0; at < kTextSize + kDvdLibraryTextSize; at += 4) PutWord(bytes, kTextOffset + at, kBlr);

  // Turns a guest address in the data section into its file offset: kSaveName, 0x70 into the
  // section, lands at 0x320 + 0x70 = 0x390.
  const auto data = [&](uint32_t address) { return kDataOffset + (address - kDataAddress); };
  PutText(bytes, data(kHelloText), "hello from the synthetic title\n");
  PutText(bytes, data(kLineFormat), "%s\n");
  PutText(bytes, data(kDataFileName), kDataFile);
  PutText(bytes, data(kSaveFoundText), "save found\n");
  PutText(bytes, data(kSaveName), kSaveFileName);
  PutText(bytes, data(kSaveWrittenText), "save written\n");
  PutText(bytes, data(kFailureFormat), "title step failed: %s %d\n");
  // The order must match enum Step in title_code.cpp, which finds a name at kStepNames + 16 *
  // step; each name and its zero must fit in 16 bytes.
  const char* const steps[] = {"dvd", "card-mount", "card-create", "card-write", "card-read"};
  for (size_t i = 0; i < std::size(steps); ++i) PutText(bytes, data(kStepNames) + 16 * i, steps[i]);
  for (uint32_t i = 0; i < kToneFrames; ++i) {
    // Going through 16 bits first keeps a negative sample's sign out of the other channel's half:
    // -12000 is 0xD120, and the word is 0xD120D120.
    const auto sample = static_cast<uint16_t>(ToneSample(i));
    const uint32_t word = (uint32_t{sample} << 16) | sample;
    PutWord(bytes, data(kTone) + 4 * i, word);
  }
  return bytes;
}

std::string DataFileText(Ending ending) {
  // A multiple of 32 bytes long, as a disc read's length must be.
  const std::string second = ending == Ending::kReturn
                                 ? std::string("the second line stays unread")
                                 : "ending " + std::to_string(static_cast<uint32_t>(ending));
  std::string text = std::string(kDataFirstLine) + "\n" + second + "\n";
  // Pads after the last newline, so neither line changes: "ending 1" gives 59 bytes, padded to 64.
  // The title refuses a padded length above 0x100.
  text.resize((text.size() + 31) / 32 * 32, '.');
  return text;
}

void MakeGameFolder(const fs::path& folder, Ending ending) {
  // Built first because boot.bin records its size.
  const std::vector<uint8_t> fst = BuildFst(ending);
  WriteBytes(folder / "sys" / "fst.bin", fst);
  WriteBytes(folder / "sys" / "boot.bin", BuildBoot(static_cast<uint32_t>(fst.size())));
  WriteBytes(folder / "sys" / "bi2.bin", std::vector<uint8_t>(0x2000, 0));
  WriteBytes(folder / "sys" / "main.dol", BuildDol());
  const std::string text = DataFileText(ending);
  WriteBytes(folder / "files" / kDataFile, std::vector<uint8_t>(text.begin(), text.end()));
}

void MakeCoefficientFile(const fs::path& root) {
  // Four tables of 128 phases by 4 taps, big-endian Q15: cubic
  // (Catmull-Rom) interpolation weights, the same in each table.
  std::vector<uint8_t> bytes;
  bytes.reserve(4096);
  for (int table = 0; table < 4; ++table) {
    for (int phase = 0; phase < 128; ++phase) {
      const double t = phase / 128.0;
      // The four weights sum to 1. Phase 0 gives 0, 1, 0, 0; phase 64 gives -0.0625, 0.5625,
      // 0.5625, -0.0625.
      const double weights[4] = {(-t * t * t + 2 * t * t - t) / 2, (3 * t * t * t - 5 * t * t + 2) / 2,
                                 (-3 * t * t * t + 4 * t * t + t) / 2, (t * t * t - t * t) / 2};
      for (double weight : weights) {
        // Scaling by 32767 rather than 32768 keeps a weight of 1 within int16_t; -0.0625 rounds to
        // -2048, stored as F8 00.
        const auto value = static_cast<uint16_t>(static_cast<int16_t>(std::lround(weight * 32767.0)));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
      }
    }
  }
  WriteBytes(root / "runtime" / "assets" / "dsp" / "dsp_coef.bin", bytes);
}

}  // namespace synthetic_title
