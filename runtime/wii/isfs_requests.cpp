/*
 * Answers a title's file-system requests by acting on host files below the NAND root. A scalar
 * request goes through one switch, where paths are pulled out of fixed-size guest records,
 * translated to host paths and only then used. Directory listings come in as vectors and take
 * their own route, sharing the sorted name list that also gives the count. No state is kept
 * between requests: each answer comes from the host tree or from fixed values.
 */
#include "runtime/wii/isfs_requests.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "runtime/cpu/memory.h"
#include "runtime/wii/ios_device.h"
#include "runtime/wii/ios_guest_memory.h"
#include "runtime/wii/nand_file_system.h"

namespace fs = std::filesystem;

namespace {

// Number 4 is also the vector listing request; here it stands only for its scalar form.
enum IsfsCommand : uint32_t {
  kGetStats = 2,
  kCreateDirectory = 3,
  kReadDirectoryScalar = 4,
  kSetAttributes = 5,
  kGetAttributes = 6,
  kDelete = 7,
  kRename = 8,
  kCreateFile = 9,
  kGetFileStats = 11,
  kGetUsage = 12,
};

// Request records: a path record (attributes and path at offset 6), the
// delete record (path at 0), the rename record (source at 0, destination at
// 64), the attribute output.
constexpr uint32_t kPathRecordSize = 76;
constexpr uint32_t kPathRecordPath = 6;
constexpr uint32_t kDeleteRecordSize = 64;
// Two path fields of 64 bytes each.
constexpr uint32_t kRenameRecordSize = 128;
constexpr uint32_t kRenameDestination = 64;
constexpr uint32_t kAttributeRecordSize = 76;
constexpr uint32_t kStatsSize = 28;
constexpr uint32_t kUsageSize = 8;
// The longest name and its NUL: 12 + 1 = 13 bytes.
constexpr uint32_t kReadDirSlot = kIsfsMaxName + 1;

// The host path of the path field at `field` of a record the title passed;
// nothing when the record is not whole in guest memory, the path does not
// end inside its field (a cut path would name another file), is empty, or
// does not translate.
std::optional<fs::path> HostPathOfField(uint32_t record, uint32_t recordLength, uint32_t minimum, uint32_t field) {
  // Checking the minimum also covers the path field, as long as field + 64 stays within it: 6 + 64
  // = 70 of 76, 0 + 64 of 64, and 64 + 64 of 128.
  if (record == 0 || recordLength < minimum || !Memory::Contains(record, minimum)) return std::nullopt;
  const std::optional<std::string> text = ReadGuestTerminatedString(record + field, kIsfsPathField);
  if (!text || text->empty()) return std::nullopt;
  fs::path host = TranslateNandPath(text->c_str());
  if (host.empty()) return std::nullopt;
  return host;
}

// The statistics and usage requests skip the write when this is false and still answer success.
bool OutputHolds(uint32_t output, uint32_t outputLength, uint32_t needed) {
  return output != 0 && outputLength >= needed && Memory::Contains(output, needed);
}

// Does no checking of its own. The caller must have tested room for 4 bytes a word: 28 for the
// seven statistics, 8 for the two usage values.
void WriteWords(uint32_t output, std::initializer_list<uint32_t> words) {
  for (const uint32_t word : words) {
    Memory::Write32(output, word);
    output += 4;
  }
}

int32_t GetAttributes(uint32_t input, uint32_t output, uint32_t outputLength) {
  if (input == 0 || output == 0) return kIosInvalid;
  // The path sits at the very start of the input here, unlike the record requests that carry it at
  // offset 6.
  const std::optional<std::string> text = ReadGuestTerminatedString(input, kIsfsPathField);
  if (!text || text->empty()) return kIosInvalid;
  const fs::path host = TranslateNandPath(text->c_str());
  if (host.empty() || !PathExists(host)) return kIosNotFound;
  // The whole output, not just its first byte, is cleared: all of it must be
  // guest memory.
  if (outputLength >= kAttributeRecordSize && Memory::Contains(output, outputLength)) {
    uint8_t* bytes = Memory::GetPointer(output, outputLength);
    // The clear comes first, so everything outside the four bytes set below reads as zero.
    std::memset(bytes, 0, outputLength);
    bytes[70] = 3;  // owner, group and other permissions
    bytes[71] = 3;
    // 2 marks a folder, 1 a file.
    bytes[72] = IsDirectory(host) ? 2 : 1;
    bytes[73] = 3;
  }
  // Reached as well when the output was too small or outside guest memory; the title then gets
  // success with nothing written.
  return kIosOk;
}

int32_t CreateFile(const fs::path& host) {
  // An existing entry is left as it is: its content must survive.
  if (PathExists(host)) return kIosExists;
  // The file open does not create folders, so missing parents have to exist first.
  CreateParentDirectories(host);
  // "x": never opens an entry that appeared in the meantime.
  std::FILE* file = NandFopen(host, "wbx");
  // The second look tells an entry that appeared since the first check from a real host failure.
  if (file == nullptr) return PathExists(host) ? kIosExists : kIosIoFailure;
  // The close can fail too, and then the creation is not reported as a success.
  return std::fclose(file) == 0 ? kIosOk : kIosIoFailure;
}

}  // namespace

std::vector<std::string> IsfsDirectoryNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error-code form a missing or unreadable folder sets the error instead of throwing,
  // and the loop never starts.
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    // A name of 13 bytes or more is left out, not shortened, since a cut name would lead the title
    // to no such file.
    if (!name.empty() && name.size() <= kIsfsMaxName) names.push_back(std::move(name));
  }
  // Host iteration order is unspecified. Sorting makes the listing repeatable, also when only its
  // first part fits the title's buffer.
  std::sort(names.begin(), names.end());
  return names;
}

int32_t HandleIsfsIoctl(uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output,
                        uint32_t outputLength) {
  switch (command) {
    case kGetStats:
      // Block size, free blocks, used blocks, reserved, free inodes, used inodes, reserved.
      if (OutputHolds(output, outputLength, kStatsSize)) WriteWords(output, {0x200000, 0x100000, 0, 0, 0, 32, 0});
      return kIosOk;
    case kCreateDirectory: {
      const std::optional<fs::path> host = HostPathOfField(input, inputLength, kPathRecordSize, kPathRecordPath);
      if (!host) return kIosInvalid;
      CreateDirectoryPath(*host);
      // Judged by what is there afterwards: a folder that already existed is a success, a plain
      // file in its place a failure.
      return IsDirectory(*host) ? kIosOk : kIosIoFailure;
    }
    case kReadDirectoryScalar:
      if (OutputHolds(output, outputLength, 4)) Memory::Write32(output, 0);
      return kIosOk;
    case kSetAttributes:
      // Accepted without storing anything; reading attributes gives the same fixed permissions
      // whatever was set.
      return kIosOk;
    case kGetAttributes:
      return GetAttributes(input, output, outputLength);
    case kDelete: {
      const std::optional<fs::path> host = HostPathOfField(input, inputLength, kDeleteRecordSize, 0);
      if (!host) return kIosInvalid;
      // Removing nothing is no success: a missing entry is not found.
      if (!PathExists(*host)) return kIosNotFound;
      // The entry was there a moment ago, yet a removal that fails is also answered as not found.
      return NandRemove(*host) ? kIosOk : kIosNotFound;
    }
    case kRename: {
      const std::optional<fs::path> from = HostPathOfField(input, inputLength, kRenameRecordSize, 0);
      const std::optional<fs::path> to = HostPathOfField(input, inputLength, kRenameRecordSize, kRenameDestination);
      // Both paths must be good before the host tree is touched.
      if (!from || !to) return kIosInvalid;
      return NandRename(*from, *to) ? kIosOk : kIosIoFailure;
    }
    case kCreateFile: {
      const std::optional<fs::path> host = HostPathOfField(input, inputLength, kPathRecordSize, kPathRecordPath);
      if (!host) return kIosInvalid;
      return CreateFile(*host);
    }
    case kGetFileStats:
      LogNandWarning("IOS_Ioctl", "GETFILESTATS on ISFS device - unexpected");
      return kIosInvalid;
    case kGetUsage:
      if (OutputHolds(output, outputLength, kUsageSize)) WriteWords(output, {100, 10000});
      return kIosOk;
    default:
      LogNandWarning("IOS_Ioctl", "unknown ISFS cmd=%u", command);
      return kIosOk;
  }
}

int32_t HandleIsfsReadDir(uint32_t inputCount, uint32_t outputCount, uint32_t vectors) {
  const bool countOnly = inputCount == 1 && outputCount == 1;
  const bool list = inputCount == 2 && outputCount == 2;
  if (!countOnly && !list) {
    LogNandWarning("IOS_Ioctlv", "READDIR unsupported vector shape numIn=%u numOut=%u", inputCount, outputCount);
    return kIosInvalid;
  }
  // Checked before any vector is read, with a 64-bit sum that the two counts cannot wrap.
  if (!IosVectorArrayInMemory(vectors, uint64_t{inputCount} + outputCount)) return kIosInvalid;
  const RuntimeHle::IoVector pathInput = ReadIosVector(vectors, 0);
  const std::string path = ReadGuestCString(pathInput.address, kIsfsPathField);
  if (path.empty()) return kIosInvalid;
  const fs::path host = TranslateNandPath(path.c_str());
  if (host.empty() || !IsDirectory(host)) return kIosNotFound;
  const std::vector<std::string> names = IsfsDirectoryNames(host);

  if (countOnly) {
    const RuntimeHle::IoVector countOutput = ReadIosVector(vectors, 1);
    if (!IosVectorHolds(countOutput, 4)) return kIosInvalid;
    // The full number of listable names, with no maximum applied, so a title can size its buffer
    // from it at 13 bytes a name.
    Memory::Write32(countOutput.address, static_cast<uint32_t>(names.size()));
    return kIosOk;
  }

  const RuntimeHle::IoVector maximumInput = ReadIosVector(vectors, 1);
  const RuntimeHle::IoVector nameBuffer = ReadIosVector(vectors, 2);
  const RuntimeHle::IoVector countOutput = ReadIosVector(vectors, 3);
  // Every buffer is checked before the first name is written, so a refused listing leaves the
  // title's memory untouched.
  if (!IosVectorHolds(maximumInput, 4) || !IosVectorHolds(countOutput, 4) ||
      !IosBufferInMemory(nameBuffer.address, nameBuffer.length)) {
    return kIosInvalid;
  }
  const uint32_t maximum = Memory::Read32(maximumInput.address);
  uint32_t offset = 0;
  uint32_t written = 0;
  for (const std::string& name : names) {
    // A full 13 bytes must be free even for a short name: with 20 bytes, "save.bin" takes 9, and
    // the 11 left end the listing. As a pass advances by 13 at most, the offset cannot exceed the
    // length and the subtraction cannot wrap.
    if (written >= maximum || nameBuffer.length - offset < kReadDirSlot) break;
    uint8_t* slot = Memory::GetPointer(nameBuffer.address + offset, kReadDirSlot);
    // Clearing the slot supplies the NUL after the name.
    std::memset(slot, 0, kReadDirSlot);
    std::memcpy(slot, name.data(), name.size());
    ++written;
    // Names are packed, not spaced 13 apart: "ab" starts at 0 and the next name at 3, over the
    // cleared rest of the slot.
    offset += static_cast<uint32_t>(name.size()) + 1;
  }
  // The number really written, which is below the folder's count when the maximum or the room ran
  // out.
  Memory::Write32(countOutput.address, written);
  return kIosOk;
}
