#include "runtime/app/game_folder.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/console.h"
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

void WriteToStandardError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

constexpr std::string_view kTypePrompt =
    "Type the path of the extracted game folder and press Enter (an empty line quits): ";

// A folder as typed at a terminal: surrounding blanks and one pair of quotes
// (what dropping a folder onto a terminal adds) go, and a leading "~" is the
// home folder, as the shell would have read it. A relative folder is the one
// it names in the working folder, made absolute (and lexically normalised)
// before it is checked and stored: the stored text is read against the
// configuration file's folder, so a relative one was lost at once and every
// start said no game disc was set up.
fs::path TypedFolder(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  text.erase(0, first);
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  if (text == "~" || text.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') text = std::string(home) + text.substr(1);
  }
  if (text.empty()) return {};
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(text), ec);
  return ec ? fs::path(text) : absolute.lexically_normal();
}

// The way to the folder without any dialog: the line to add to the
// configuration file, and where that file is.
std::string ByHandText() {
  const std::string file = RuntimeConfigFile::PathToUtf8(RuntimeConfigFile::ResolveConfigPath());
  return "To set the folder by hand instead, open " + file +
         " and add this line under its [paths] line, with the folder Dolphin extracted the game to:\n"
         "dvd_root = \"/full/path/of/the/extracted/folder\"\n"
         "Then start the program again.";
}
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
    fs::path picked;
    const platform::BoxAnswer answer = platform::ShowOkCancelInformationBox(kBoxTitle, message);
    if (answer == platform::BoxAnswer::kCancel) return false;
    if (answer == platform::BoxAnswer::kNotShown) {
      // The box logged why; the prompt goes to the terminal instead, with the
      // way to set the folder by hand, and a terminal may answer it.
      WriteToStandardError("[runtime] " + std::string(kBoxTitle) + "\n" + message + "\n\n" + ByHandText() + "\n");
      std::string typed;
      if (!platform::AskOnTerminal(kTypePrompt, typed)) {
        WriteToStandardError(
            "[runtime] no game folder set: no message box could be shown and there is no terminal to type one in\n");
        return false;
      }
      picked = TypedFolder(typed);
      if (picked.empty()) {
        WriteToStandardError("[runtime] no game folder set: none was typed\n");
        return false;
      }
    } else {
      const platform::FolderChoice choice = platform::PickFolder(kPickerTitle);
      if (choice.outcome != platform::FolderChoice::Outcome::kChosen || choice.folder.empty()) {
        // A cancelled pick brings the same box back. A chooser that could not
        // start or failed logged why; the box comes back saying so and how
        // to go on without it (OK tries the chooser again), and the log
        // keeps the way too.
        if (choice.outcome != platform::FolderChoice::Outcome::kCancelled) {
          message = choice.problem + "\n\n" + ByHandText() + "\n\n" + FirstRunText();
          WriteToStandardError("[runtime] " + ByHandText() + "\n");
        }
        continue;
      }
      picked = choice.folder;
    }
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
