// The NAND host file system: guest paths to host paths (and that none leaves
// the NAND root), the save redirect, the file table, the host-file helpers and
// the write shadow that replaces a file only on a good close.
#include "runtime/wii/nand_file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/wii/nand_root.h"
#include "tests/config/config_test_support.h"

namespace {
namespace fs = std::filesystem;
using config_test::ReadFile;
using config_test::TempFolder;
using config_test::WriteFile;
using testing::HasSubstr;
using testing::IsEmpty;

// The third folder is the game code as hex text: "RMCE" is 52 4d 43 45.
const std::string kDataDir = "/title/00010000/524d4345/data";

// Whether `path` is `root` or lies below it, compared by components.
bool IsAtOrBelow(const fs::path& path, const fs::path& root) {
  const fs::path normal = path.lexically_normal();
  auto it = normal.begin();
  for (const fs::path& part : root.lexically_normal()) {
    if (part.empty()) continue;
    // Comparing whole components keeps a sibling such as "nandx" from counting as below "nand",
    // which a comparison of string prefixes would allow.
    if (it == normal.end() || *it != part) return false;
    ++it;
  }
  // The components left after root must not climb back out of it.
  for (; it != normal.end(); ++it) {
    if (*it == "..") return false;
  }
  return true;
}

// Runs body and returns what it wrote to stderr. Calls must not be nested, since GoogleTest allows
// only one stderr capture at a time.
std::string CaptureErrors(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

TEST(NandPath, CanonicalFormOfGuestPaths) {
  struct Case {
    const char* name;
    std::string guest;
    std::string canonical;
  };
  // Relative names are joined to the data folder before dot-dots are resolved, so "a/../../b"
  // drops "a" and then "data". That folder is four levels deep, so the row with six dot-dots has
  // two to spare, and these are ignored at the root. The NUL row passes its length, 11, because a
  // string built from the literal alone would already end at the NUL.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"root", "/", "/"},
      {"backslashes", "\\shared2\\x", "/shared2/x"},
      {"doubled separators and a dot", "/shared2//x/.", "/shared2/x"},
      {"trailing separator", "/shared2/x/", "/shared2/x"},
      {"relative to the data folder", "banner.bin", kDataDir + "/banner.bin"},
      {"relative climbs out of the data folder", "a/../../b", "/title/00010000/524d4345/b"},
      {"dot-dot never climbs above the root", "/../../../etc/passwd", "/etc/passwd"},
      {"relative dot-dots stop at the root", "..\\..\\..\\..\\..\\..\\x", "/x"},
      {"dot-dot in the middle", "/a/b/../c", "/a/c"},
      {"only dot-dots", "/../..", "/"},
      {"three dots are a name", "/a/...", "/a/..."},
      {"a guest string ends at NUL", std::string("/a\0/../../b", 11), "/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanonicalNandPath(c.guest, kDataDir), c.canonical) << c.name;
  }
}

TEST(NandPath, TitleDataFolderFromTheGameCode) {
  // The title word is written as eight lower-case hex digits, so 0x524D4345 gives "524d4345".
  EXPECT_EQ(NandDataDirFor(0x524D4345), kDataDir);
  EXPECT_EQ(NandDataDirFor(0x565A5845), "/title/00010000/565a5845/data");

  // With no memory mapped there is no game code to read, and the fallback word 0x565A5845 is used.
  Memory::Reset();
  EXPECT_EQ(CurrentKvrzTitleIdLo(), 0x565A5845u) << "unmapped low memory";
  Memory::Init(Memory::Config::WiiDefaults());
  struct Case {
    const char* code;
    uint32_t word;
  };
  // Letters of either case and digits are taken as they are, so "rm0e" gives 72 6d 30 65. One
  // other byte, be it a hyphen, a space or 0xC3, makes the whole code fall back. The 0xC3 literal
  // is split so that the following E is not read as another hex digit.
  for (const Case& c : std::vector<Case>{{"RMCE", 0x524D4345}, {"rm0e", 0x726D3065}, {"RM-E", 0x565A5845},
                                          {"RM\xC3" "E", 0x565A5845}, {"RM E", 0x565A5845}}) {
    // The four characters are copied in guest byte order, so the first one becomes the top byte of
    // the word: 'R' is the 0x52 in 0x524D4345.
    std::memcpy(Memory::GetPointer(0x80000000, 4), c.code, 4);
    EXPECT_EQ(CurrentKvrzTitleIdLo(), c.word) << c.code;
  }
  std::memcpy(Memory::GetPointer(0x80000000, 4), "RMCE", 4);
  EXPECT_EQ(CurrentNandDataDir(), kDataDir);
  // Unmaps the memory again, so that later tests in this process do not pick up the RMCE code.
  Memory::Reset();
}

TEST(NandPath, HostPathsStayBelowTheRoot) {
  TempFolder folder;
  const fs::path base = folder / "nand";
  // A default record has no redirect present, so paths below the data folder stay in the NAND.
  const RiivolutionSaveRedirectRecord none;
  // An empty guest path gives an empty host path and not the NAND root, so a caller can tell it
  // from "/".
  EXPECT_THAT(TranslateNandPathIn("", base, kDataDir, none).string(), IsEmpty());
  EXPECT_EQ(TranslateNandPathIn("/", base, kDataDir, none), base);
  EXPECT_EQ(TranslateNandPathIn("\\shared2\\x", base, kDataDir, none), base / "shared2" / "x");
  EXPECT_EQ(TranslateNandPathIn("/shared2//x/.", base, kDataDir, none), base / "shared2" / "x");
  EXPECT_EQ(TranslateNandPathIn("a/../../b", base, kDataDir, none), base / "title" / "00010000" / "524d4345" / "b");
  // These climb with both kinds of separator, and the last has the form of a Windows network path.
  // The check asks only that the result stays below base, not where exactly it lands.
  for (const char* guest : {"/../x", "../../../../../../x", "/..\\..\\x", "/a/../../../x", "\\\\server\\share"}) {
    const fs::path host = TranslateNandPathIn(guest, base, kDataDir, none);
    EXPECT_TRUE(IsAtOrBelow(host, base)) << guest << " -> " << host;
  }
  // Empty components are dropped. Appending "//a" to base as a path would otherwise replace base,
  // since it is absolute.
  EXPECT_EQ(BuildHostNandPathIn(base, "//a///b/"), base / "a" / "b");
}

TEST(NandPath, RefusesPathsThroughLinks) {
  TempFolder folder;
  const fs::path base = folder / "nand";
  const fs::path outside = folder / "outside";
  WriteFile(outside / "secret", "host file");
  fs::create_directories(base / "shared2");
  // One link is a folder and one a file, both pointing out of the NAND root. Neither can be
  // noticed from the text of a guest path, only by looking at the host entries.
  fs::create_directory_symlink(outside, base / "shared2" / "escape");
  fs::create_symlink(outside / "secret", base / "shared2" / "file");
  const RiivolutionSaveRedirectRecord none;

  // The last path does not exist yet, but its parent is a link, so creating it would write outside
  // the root. The refusal therefore has to look at every existing component, not just the final
  // one.
  for (const char* guest : {"/shared2/escape/secret", "/shared2/escape", "/shared2/file", "/shared2/escape/new"}) {
    std::string errors;
    fs::path host;
    errors = CaptureErrors([&] { host = TranslateNandPathIn(guest, base, kDataDir, none); });
    // A refusal is reported as an empty path, the same value an empty guest path gives.
    EXPECT_THAT(host.string(), IsEmpty()) << guest;
    EXPECT_THAT(errors, HasSubstr("[nand] TranslateNandPath: WARNING: refusing '")) << guest;
  }
  // Ordinary entries beside the links, and names not there yet, still map.
  EXPECT_EQ(TranslateNandPathIn("/shared2/other/x", base, kDataDir, none), base / "shared2" / "other" / "x");
}

TEST(NandPath, SaveRedirect) {
  TempFolder folder;
  const fs::path base = folder / "nand";
  const fs::path saves = folder / "riivolution" / "save";
  // save.bin exists only in the NAND and kept.bin on both sides with different text, so the
  // content found later tells which copy was used.
  const fs::path nandData = base / "title" / "00010000" / "524d4345" / "data";
  WriteFile(nandData / "save.bin", "nand save");
  WriteFile(nandData / "kept.bin", "nand copy");
  WriteFile(saves / "kept.bin", "redirect copy");
  fs::create_directories(saves);

  RiivolutionSaveRedirectRecord redirect;
  redirect.present = true;
  redirect.clone = true;
  redirect.path = saves;

  // The first translation of a save only the NAND has copies it over.
  EXPECT_EQ(TranslateNandPathIn(kDataDir + "/save.bin", base, kDataDir, redirect), saves / "save.bin");
  // Translating the path is enough to make the copy; nothing has opened the file yet.
  EXPECT_EQ(ReadFile(saves / "save.bin"), "nand save");
  // A redirect copy that exists is never overwritten.
  EXPECT_EQ(TranslateNandPathIn("kept.bin", base, kDataDir, redirect), saves / "kept.bin");
  EXPECT_EQ(ReadFile(saves / "kept.bin"), "redirect copy");
  // The data folder itself, and paths outside it.
  EXPECT_EQ(TranslateNandPathIn(kDataDir, base, kDataDir, redirect), saves);
  // "datax" begins with the name of the data folder but is a different folder, so the redirect
  // must match whole components.
  EXPECT_EQ(TranslateNandPathIn(kDataDir + "x/a", base, kDataDir, redirect), base / "title" / "00010000" /
                                                                                     "524d4345" / "datax" / "a");
  EXPECT_EQ(TranslateNandPathIn("/shared2/x", base, kDataDir, redirect), base / "shared2" / "x");
  // Nested saves get their folders made.
  WriteFile(nandData / "sub" / "deep.bin", "deep");
  EXPECT_EQ(TranslateNandPathIn("sub/deep.bin", base, kDataDir, redirect), saves / "sub" / "deep.bin");
  // The "sub" folder did not exist below saves, so the copy had to create it first.
  EXPECT_EQ(ReadFile(saves / "sub" / "deep.bin"), "deep");

  // Without clone nothing is copied.
  WriteFile(nandData / "other.bin", "other");
  // Without clone the path still points into the redirect folder, but a save that only the NAND
  // has is not found there.
  redirect.clone = false;
  EXPECT_EQ(TranslateNandPathIn("other.bin", base, kDataDir, redirect), saves / "other.bin");
  EXPECT_FALSE(fs::exists(saves / "other.bin"));

  // A redirect without a folder leaves saves in the NAND instead of the
  // working folder.
  redirect.path.clear();
  EXPECT_EQ(TranslateNandPathIn("other.bin", base, kDataDir, redirect), nandData / "other.bin");
}

TEST(NandPath, FailedCloneIsAWarningAndKeepsTheTarget) {
  TempFolder folder;
  const fs::path base = folder / "nand";
  const fs::path saves = folder / "save";
  // The entry to clone is a folder, which cannot be copied as a file, so the clone step fails.
  fs::create_directories(base / "title" / "00010000" / "524d4345" / "data" / "folder");
  fs::create_directories(saves);
  RiivolutionSaveRedirectRecord redirect;
  redirect.present = true;
  redirect.clone = true;
  redirect.path = saves;
  fs::path host;
  const std::string errors = CaptureErrors([&] { host = TranslateNandPathIn("folder", base, kDataDir, redirect); });
  // The redirect target is returned even so, which keeps later reads and writes of this name in
  // one place instead of falling back to the NAND.
  EXPECT_EQ(host, saves / "folder");
  EXPECT_THAT(errors, HasSubstr("[nand] RiivolutionSave: WARNING: failed to clone '"));
  EXPECT_FALSE(fs::exists(saves / "folder"));
}

TEST(NandPath, TranslateUsesTheProcessRoot) {
  // The child needs a process that has not fixed its root or numbered a file
  // yet: a fresh one, not a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder folder;
  const fs::path root = folder / "session";
  // Failed expectations in the child would not reach the parent, so all checks are joined into one
  // flag and reported as the exit code. The override is set before the first path query, because
  // that query fixes the root. The relative name lands under 565a5845, the fallback used while no
  // memory is mapped.
  EXPECT_EXIT(
      {
        config_test::ScopedEnvironment environment;
        config_test::UseHomeIn(environment, folder.path());
        RuntimeNandPath::NandRootOverride() = root;
        const bool good = TranslateNandPath(nullptr).empty() && TranslateNandPath("").empty() &&
                          GetNandBasePath() == root && TranslateNandPath("/shared2/x") == root / "shared2" / "x" &&
                          TranslateNandPath("/") == root &&
                          TranslateNandPath("save.bin") == root / "title/00010000/565a5845/data/save.bin" &&
                          BuildHostNandPath("/a//b") == root / "a" / "b";
        std::_Exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(NandLog, OneTaggedLineCutAt511Bytes) {
  // The limit applies to the message and not to the whole line: 600 characters are cut to 511, and
  // the tag and the newline are still complete. The logger adds no level word of its own, so
  // "WARNING: " in other messages is part of their text.
  const std::string errors = CaptureErrors([] {
    LogNandError("NANDOpen", "FAILED: unknown fd=%d", 7);
    LogNandWarning("nand-shadow", "%s", std::string(600, 'x').c_str());
  });
  EXPECT_EQ(errors, "[nand] NANDOpen: FAILED: unknown fd=7\n[nand] nand-shadow: " + std::string(511, 'x') + "\n");
}

TEST(NandFiles, NumbersStartAt100AndAreNeverReused) {
  // The child needs a process that has not fixed its root or numbered a file
  // yet: a fresh one, not a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both ways of closing are tried: 100 is closed plainly and 101 through the commit, and neither
  // number comes back. INT_MAX - 1 is the last number handed out; the next request gets -1 instead
  // of wrapping around to a negative or used number.
  EXPECT_EXIT(
      {
        const int first = AllocateFd("a", nullptr, 1);
        CloseFd(first);
        const int second = AllocateFd("a", nullptr, 1);
        CommitAndCloseFd("t", second, true);
        const int third = AllocateFd("b", nullptr, 1);
        SetNextFdForTesting(INT_MAX - 1);
        const int last = AllocateFd("c", nullptr, 1);
        const int refused = AllocateFd("d", nullptr, 1);
        const bool good = first == 100 && second == 101 && third == 102 && last == INT_MAX - 1 && refused == -1 &&
                          GetHandle(third) != nullptr && GetHandle(-1) == nullptr;
        std::_Exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(NandFiles, HandleRecordAndOpenPaths) {
  TempFolder folder;
  std::FILE* file = NandFopen(folder / "f.bin", "wb");
  ASSERT_NE(file, nullptr);
  // The table records the path it is given and does not compare it with the stream, so the name
  // here can be that of a shadow while the stream belongs to f.bin.
  const int fd = AllocateFd(folder / "f.bin.nandsafe.tmp", file, 2);
  FileHandle* handle = GetHandle(fd);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->file, file);
  EXPECT_EQ(handle->mode, 2);
  EXPECT_EQ(handle->position, 0u);
  EXPECT_TRUE(handle->commitTarget.empty());
  handle->commitTarget = folder / "target.bin";

  // A path counts as open if it is a handle's own path or its commit target. That is how a file
  // being replaced through a shadow is seen as in use.
  EXPECT_TRUE(IsHostPathOpen(folder / "f.bin.nandsafe.tmp"));
  // The doubled separator shows that paths are normalised before they are compared.
  EXPECT_TRUE(IsHostPathOpen(fs::path(folder.path().string() + "//target.bin")));
  EXPECT_FALSE(IsHostPathOpen(folder / "other.bin"));
  // Handles without a shadow have an empty commit target, so an empty path must be ruled out and
  // not matched against it.
  EXPECT_FALSE(IsHostPathOpen(fs::path()));
  CloseFd(fd);
  // Closing an fd that is already closed does nothing.
  CloseFd(fd);
  EXPECT_EQ(GetHandle(fd), nullptr);
  EXPECT_FALSE(IsHostPathOpen(folder / "target.bin"));
}

TEST(NandFiles, HostFileHelpers) {
  TempFolder folder;
  EXPECT_EQ(NandFopen(folder / "missing", "rb"), nullptr);
  EXPECT_FALSE(PathExists(folder / "missing"));
  EXPECT_FALSE(IsDirectory(folder / "missing"));
  // A bare name has no parent folder to create, which counts as failure, whereas an empty path
  // given to CreateDirectoryPath counts as success.
  EXPECT_FALSE(CreateParentDirectories("name"));
  EXPECT_TRUE(CreateParentDirectories(folder / "a" / "b" / "c.bin"));
  EXPECT_TRUE(IsDirectory(folder / "a" / "b"));
  EXPECT_TRUE(CreateDirectoryPath(""));
  EXPECT_TRUE(CreateDirectoryPath(folder / "d" / "e"));
  EXPECT_TRUE(CreateDirectoryPath(folder / "d" / "e")) << "already a folder";
  WriteFile(folder / "plain", "x");
  // A plain file in the way is a failure, both as the folder itself and as one of its parents.
  EXPECT_FALSE(CreateDirectoryPath(folder / "plain"));
  EXPECT_FALSE(CreateDirectoryPath(folder / "plain" / "below"));
  EXPECT_TRUE(PathExists(folder / "plain"));
  // Asking for something below a plain file makes the host query fail, and that is reported as not
  // existing instead of being thrown.
  EXPECT_FALSE(PathExists(folder / "plain" / "below")) << "a failed query";

  EXPECT_TRUE(NandRename(folder / "plain", folder / "moved"));
  WriteFile(folder / "second", "y");
  // The rename replaces an existing file, which publishing a shadow depends on.
  EXPECT_TRUE(NandRename(folder / "second", folder / "moved"));
  EXPECT_EQ(ReadFile(folder / "moved"), "y");
  EXPECT_FALSE(NandRename(folder / "missing", folder / "x"));
  // Removal is not recursive, so "d" stays as long as "e" is in it.
  EXPECT_FALSE(NandRemove(folder / "d")) << "not empty";
  EXPECT_TRUE(NandRemove(folder / "d" / "e"));
  EXPECT_TRUE(NandRemove(folder / "moved"));
  EXPECT_FALSE(PathExists(folder / "moved"));

  // 0, 1 and 2 map to the start, the current position and the end. Every other value tried here
  // falls back to the start.
  for (const auto& [whence, origin] : std::vector<std::pair<uint32_t, int>>{
           {0, SEEK_SET}, {1, SEEK_CUR}, {2, SEEK_END}, {3, SEEK_SET}, {0xFFFFFFFF, SEEK_SET}}) {
    EXPECT_EQ(NandSeekOrigin(whence), origin) << whence;
  }

  WriteFile(folder / "ten", "0123456789");
  std::FILE* file = NandFopen(folder / "ten", "rb");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 3, SEEK_SET);
  // The pair holds the current position and the file size. Finding the size moves the stream, so
  // it has to be put back, and the next character read is the one at offset 3.
  EXPECT_EQ(NandProbeFileExtent(file), (std::pair<uint32_t, uint32_t>{3, 10}));
  EXPECT_EQ(std::fgetc(file), '3') << "the stream is back at its position";
  std::fclose(file);
  EXPECT_EQ(NandProbeFileExtent(nullptr), (std::pair<uint32_t, uint32_t>{0, 0}));
}

TEST(NandShadow, StaleShadowIsDiscarded) {
  TempFolder folder;
  const fs::path target = folder / "save.bin";
  const fs::path shadow = SafeTempPathFor(target);
  EXPECT_EQ(shadow, folder / "save.bin.nandsafe.tmp");

  // With no shadow present there is nothing to discard, which is a success and logs nothing.
  std::string errors = CaptureErrors([&] { EXPECT_TRUE(DiscardStaleSafeTemp(shadow)); });
  EXPECT_THAT(errors, IsEmpty());

  WriteFile(shadow, "left over");
  errors = CaptureErrors([&] { EXPECT_TRUE(DiscardStaleSafeTemp(shadow)); });
  EXPECT_EQ(errors, "[nand] nand-shadow: WARNING: discarding stale scratch file '" + shadow.string() +
                        "' from a previous run\n");
  EXPECT_FALSE(fs::exists(shadow));

  // The shadow's name now belongs to a folder with a file in it, so the removal fails and the
  // caller learns that it cannot use the name.
  WriteFile(shadow / "inside", "cannot go");
  errors = CaptureErrors([&] { EXPECT_FALSE(DiscardStaleSafeTemp(shadow)); });
  EXPECT_THAT(errors, HasSubstr("[nand] nand-shadow: FAILED to remove stale scratch file '" + shadow.string() + "'\n"));
}

TEST(NandShadow, CommitAndClose) {
  // A read or direct handle works on the target itself and has no commit target. A shadow handle
  // writes beside the target and replaces it on a good close.
  enum class Kind { kRead, kDirect, kShadow };
  struct Case {
    const char* name;
    Kind kind;
    bool fullDisk;     // the stream writes to /dev/full, so its flush fails
    bool noStream;
    bool targetIsFolder;  // the move cannot replace the target
    int32_t result;
    const char* message;  // empty: no message
    bool targetReplaced;
  };
  // -64 is the result of every failed flush or move. A failed shadow leaves the target as it was,
  // and a shadow handle without a stream counts as a failed flush, so an empty shadow is never
  // published.
  const std::vector<Case> cases = {
      {"read handle", Kind::kRead, false, false, false, 0, "", false},
      {"direct write", Kind::kDirect, false, false, false, 0, "", false},
      {"direct write, flush fails", Kind::kDirect, true, false, false, -64, "ERROR: flush of '", false},
      {"shadow published", Kind::kShadow, false, false, false, 0, "", true},
      {"shadow, flush fails", Kind::kShadow, true, false, false, -64, "' failed, discarding it and leaving '", false},
      {"shadow without a stream", Kind::kShadow, false, true, false, -64, "' failed, discarding it and leaving '",
       false},
      {"shadow, move fails", Kind::kShadow, false, false, true, -64, "ERROR: MoveFileEx('", false},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const fs::path target = folder / "save.bin";
    const fs::path shadow = SafeTempPathFor(target);
    // A folder with content cannot be replaced by renaming a file over it, which makes the move
    // fail after a good flush.
    if (c.targetIsFolder) {
      WriteFile(target / "inside", "old");
    } else {
      WriteFile(target, "old bytes");
    }
    int fd = -1;
    if (c.kind == Kind::kRead) {
      fd = AllocateFd(target, NandFopen(target, "rb"), 1);
    } else {
      const fs::path written = c.kind == Kind::kShadow ? shadow : target;
      // Mode "r+b" does not create files, so the shadow has to exist before it is opened.
      if (c.kind == Kind::kShadow) WriteFile(shadow, "");
      // For a full disk only the stream goes to /dev/full. The handle is still registered under
      // the written path, so the clean-up after the failed flush acts on the shadow on disk.
      std::FILE* file = c.noStream ? nullptr : NandFopen(c.fullDisk ? fs::path("/dev/full") : written, "r+b");
      if (!c.noStream) {
        ASSERT_NE(file, nullptr) << c.name;
        // The text stays in the stdio buffer until the close flushes it. It is as long as "old
        // bytes", nine characters, so overwriting the target in place leaves no old tail behind.
        std::fputs("new bytes", file);
      }
      fd = AllocateFd(written, file, 3);
      // Setting the commit target is what turns an ordinary handle into a shadow handle.
      if (c.kind == Kind::kShadow) GetHandle(fd)->commitTarget = target;
    }
    std::string errors;
    // Starts at 1, a value no row expects, so a result that was never assigned cannot pass.
    int32_t result = 1;
    errors = CaptureErrors([&] { result = CommitAndCloseFd("NANDSafeClose", fd, true); });
    EXPECT_EQ(result, c.result) << c.name;
    // The handle is released on every path, failures included, so a caller cannot try the same fd
    // again.
    EXPECT_EQ(GetHandle(fd), nullptr) << c.name;
    if (*c.message == '\0') {
      EXPECT_THAT(errors, IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(errors, HasSubstr("[nand] NANDSafeClose: ")) << c.name;
      EXPECT_THAT(errors, HasSubstr(c.message)) << c.name;
    }
    if (c.kind == Kind::kShadow) {
      EXPECT_FALSE(fs::exists(shadow)) << c.name << ": the shadow never stays";
      if (c.targetReplaced) {
        EXPECT_EQ(ReadFile(target), "new bytes") << c.name;
      } else if (!c.targetIsFolder) {
        EXPECT_EQ(ReadFile(target), "old bytes") << c.name;
      } else {
        // After the failed move the folder must still hold its file.
        EXPECT_EQ(ReadFile(target / "inside"), "old") << c.name;
      }
    } else if (c.kind == Kind::kDirect && !c.fullDisk) {
      EXPECT_EQ(ReadFile(target), "new bytes") << c.name;
    }
  }
}

TEST(NandShadow, UnknownFd) {
  // 99 is below 100, the first number handed out, so it cannot belong to a handle. The last
  // argument decides how an unknown fd is treated: true logs it and returns -8, false returns 0
  // without a message.
  std::string errors = CaptureErrors([] { EXPECT_EQ(CommitAndCloseFd("NANDClose", 99, true), -8); });
  EXPECT_EQ(errors, "[nand] NANDClose: FAILED: unknown fd=99\n");
  errors = CaptureErrors([] { EXPECT_EQ(CommitAndCloseFd("NANDClose", 99, false), 0); });
  EXPECT_THAT(errors, IsEmpty());
}

}  // namespace
