// The built program's NAND set-up as a player meets it: the program started
// from a working folder outside the source tree finds the Wii bootstrap
// payload beside itself and sets up its managed NAND. The road in is the
// start after a hosted LAN session whose save is still to be carried back,
// which needs the normal NAND before anything else of the game runs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "runtime/wii/nand_root.h"
#include "tests/config/config_test_support.h"

namespace {
namespace fs = std::filesystem;
using config_test::ReadFile;
using config_test::WriteFile;
using testing::HasSubstr;
using testing::Not;

constexpr const char* kSharedSave = "title/00010000/4b515645/data/wiitq9r.sav";

// Starts the program in `folder` with HOME and the XDG folders below it and
// no display; returns its standard error once it ended (killed after 120 s).
std::string RunProgram(const fs::path& folder, int& status) {
  const fs::path errors = folder / "stderr.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) std::_Exit(90);
    ::setenv("HOME", (folder / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("GLOAM_NO_POPUP", "1", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("HALVQ_NETPLAY");
    if (std::freopen(errors.c_str(), "w", stderr) == nullptr) std::_Exit(91);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(92);
    char* const argv[] = {const_cast<char*>(FERROWICK_PROGRAM), nullptr};
    ::execv(FERROWICK_PROGRAM, argv);
    std::_Exit(93);
  }
  status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the program did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ReadFile(errors);
}

TEST(ProgramNand, TheBuiltProgramSetsUpItsNandFromAFolderOutsideTheTree) {
  config_test::TempFolder folder;
  ASSERT_NE(folder.path().string().rfind(FERROWICK_SOURCE_DIR, 0), 0u) << "the folder must lie outside the tree";
  const fs::path userData = folder.path() / "home" / "Documents" / "PellamWiiSaveData";
  // An extracted disc the game folder check accepts.
  const fs::path disc = folder.path() / "disc";
  WriteFile(disc / "sys" / "fst.bin", std::string(12, '\0'));
  WriteFile(disc / "sys" / "boot.bin", std::string("KQWE3J\0\x01", 8) + std::string(24, '\0'));
  fs::create_directories(disc / "files");
  WriteFile(userData / "Config.toml", "[paths]\ndvd_root = \"" + disc.string() + "\"\n");
  // The last session hosted here ended without carrying its save back.
  const fs::path sessionNand = userData / "Netplay" / "SessionNAND";
  WriteFile(sessionNand / ".host", "1\n");
  WriteFile(sessionNand / kSharedSave, "hosted save");

  int status = 0;
  const std::string errors = RunProgram(folder.path(), status);
  const fs::path nand = userData / "NAND";
  EXPECT_THAT(errors, HasSubstr("[nand] using managed NAND root: " + nand.string() + "\n"));
  EXPECT_THAT(errors, HasSubstr("[runtime] netplay: kept the save from the last session you hosted (ok)\n"));
  EXPECT_THAT(errors, Not(HasSubstr("Unable to initialize managed NAND")));
  for (const std::string_view file : RuntimeNandPath::kBootstrapFiles) {
    EXPECT_TRUE(fs::is_regular_file(nand / file)) << file;
  }
  EXPECT_EQ(ReadFile(nand / kSharedSave), "hosted save");
  EXPECT_FALSE(fs::exists(sessionNand / ".host"));
}

}  // namespace
