#include "runtime/app/game_folder.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "platform/dialog.h"
#include "platform/folder_picker.h"
#include "runtime/config/runtime_config_file.h"

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kSupportedGameId = "KQWE3J";
constexpr uint8_t kSupportedRevision = 1;
constexpr size_t kBootHeaderRead = 8;
constexpr size_t kRevisionByte = 7;

constexpr std::string_view kBoxTitle = "Brindlecap: Vesperine";
constexpr std::string_view kPickerTitle = "Choose the folder Dolphin extracted Brindlecap! Gloamhollow to";

constexpr std::string_view kNotExtractedText =
    "That folder isn't an extracted game: it needs the files and sys folders Dolphin's Extract Entire Disc makes.";
constexpr std::string_view kNoBootText = "That folder has no sys/boot.bin, so the game can't be identified.";

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void LogGameFolder(const fs::path& folder) {
  const std::string line = "[runtime] game folder: " + RuntimeConfigFile::PathToUtf8(folder) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string WithFirstRunText(const std::string& problem) { return problem + "\n\n" + GameFolder::FirstRunText(); }
}  // namespace

bool IsExtractedDisc(const fs::path& path) {
  try {
    return IsDirectory(path / "files") && IsRegularFile(path / "sys" / "fst.bin");
  } catch (...) {
    return false;
  }
}

namespace GameFolder {

std::string FirstRunText() {
  return "Brindlecap: Vesperine runs your own copy of Brindlecap! Gloamhollow (USA, KQWE3J, GameCube). Extract it "
         "once with Dolphin:\n\n"
         "1. Open Dolphin on this computer and find Brindlecap! Gloamhollow in the game list.\n"
         "2. Right-click it, choose Properties, then the Filesystem tab.\n"
         "3. Right-click the disc at the top and choose Extract Entire Disc, then pick an empty folder.\n"
         "4. Click OK here and choose that folder. Keep it: the game reads it every time.\n\n"
         "(Dolphin shows the revision under Properties > Info. Or put the extracted folder next to this program and "
         "name it \"game\".)";
}

fs::path Find(const fs::path& path) {
  if (path.empty()) return {};
  if (IsExtractedDisc(path)) return path;
  fs::path data = path / "DATA";
  if (IsExtractedDisc(data)) return data;
  return {};
}

std::string Problem(const fs::path& path) {
  if (!IsExtractedDisc(path)) return std::string(kNotExtractedText);
  std::array<char, kBootHeaderRead> boot{};
  std::ifstream in(path / "sys" / "boot.bin", std::ios::binary);
  if (!in || !in.read(boot.data(), boot.size())) return std::string(kNoBootText);
  const std::string_view id(boot.data(), kSupportedGameId.size());
  if (id != kSupportedGameId) {
    return "That is " + std::string(id) +
           ", not Brindlecap! Gloamhollow for the USA (KQWE3J). This port runs only the USA disc, revision 1.";
  }
  const uint8_t revision = static_cast<uint8_t>(boot[kRevisionByte]);
  if (revision != kSupportedRevision) {
    return "That is Brindlecap! Gloamhollow revision " + std::to_string(revision) +
           ". This port runs only revision 1 (Dolphin shows it under Properties > Info).";
  }
  return {};
}

bool EnsureConfiguredBeside(const std::optional<fs::path>& executableDirectory) {
  // A "game" folder beside the program wins. It is stored only when no folder
  // is configured: a configured one stays as the user set it.
  if (executableDirectory) {
    const fs::path beside = Find(*executableDirectory / "game");
    if (!beside.empty() && Problem(beside).empty()) {
      const std::optional<std::string>& stored = RuntimeConfigFile::Get().dvd_root;
      if (stored && !stored->empty()) {
        RuntimeConfigFile::UseDvdRootForThisRun(beside);
      } else {
        RuntimeConfigFile::SetDvdRoot(beside);
      }
      LogGameFolder(beside);
      return true;
    }
  }

  const fs::path configuredRoot = RuntimeConfigFile::ResolvedDvdRoot();
  const fs::path configured = Find(configuredRoot);
  if (!configured.empty() && Problem(configured).empty()) {
    // Accepted through its "DATA" sub-folder: that is what the loader and
    // the disc layer must read, so it becomes this run's folder. The file
    // keeps the user's text. Without this every start failed to find
    // "main.dol" in the parent and the prompt never came back.
    if (configured != configuredRoot) RuntimeConfigFile::UseDvdRootForThisRun(configured);
    return true;
  }

  std::string message = configured.empty() ? FirstRunText() : WithFirstRunText(Problem(configured));
  for (;;) {
    if (!platform::ShowOkCancelInformationBox(kBoxTitle, message)) return false;
    const fs::path picked = platform::PickFolder(kPickerTitle);
    if (picked.empty()) continue;
    const fs::path found = Find(picked);
    const std::string problem = Problem(found.empty() ? picked : found);
    if (!problem.empty()) {
      message = WithFirstRunText(problem);
      continue;
    }
    RuntimeConfigFile::SetDvdRoot(found);
    LogGameFolder(found);
    return true;
  }
}

bool EnsureConfigured() { return EnsureConfiguredBeside(RuntimeConfigFile::ExecutableDirectory()); }

}  // namespace GameFolder
