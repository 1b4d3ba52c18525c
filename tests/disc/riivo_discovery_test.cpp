// Overlay discovery on real folders: roots from every source in precedence
// order, the "mods" folder of the temporary user-data directory, Riivolution
// XML turned into mappings, and the game ID read from real guest memory. Each
// test runs the discovery on a fresh state with sources of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_commit.h"
#include "platform/file_lock.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/disc/riivo_discovery.h"
#include "runtime/disc/riivolution_save_redirect.h"
#include "tests/config/config_test_support.h"
#include "tests/support/contains_once.h"
#include "tests/support/killed_child.h"
#include "tests/support/lock_holder.h"

namespace {
namespace fs = std::filesystem;
using RuntimeRiivolution::Mapping;
using RuntimeRiivolution::MappingKind;
using testing::HasSubstr;

// A document whose one option (section S, option O, default as given)
// selects patch "p" with the given body.
std::string Document(const std::string& patchBody, const std::string& extra = "", int defaultChoice = 1) {
  return "<wiidisc version=\"1\">" + extra + "<options><section name=\"S\"><option name=\"O\" default=\"" +
         std::to_string(defaultChoice) + "\"><choice name=\"on\"><patch id=\"p\"/></choice></option></section>"
         "</options><patch id=\"p\">" + patchBody + "</patch></wiidisc>";
}

std::string Canonical(const fs::path& path) { return fs::weakly_canonical(path).string(); }

class RiivoDiscoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    Memory::Init(Memory::Config::WiiDefaults());  // zeroed: the game ID is the default one
    userData_ = RuntimeConfigFile::ApplicationDataDirectory();
    fs::remove_all(userData_ / "mods");
    sources_.userDataDirectory = userData_;
    sources_.executableDirectory = temp_ / "exe";
    fs::create_directories(temp_ / "exe");
  }
  void TearDown() override { fs::remove_all(userData_ / "mods"); }

  fs::path Dir(const fs::path& path) {
    fs::create_directories(path);
    return path;
  }
  fs::path Mod(const std::string& name) { return Dir(userData_ / "mods" / name / "files"); }

  // Runs the discovery and returns what it logged.
  std::string Discover() {
    testing::internal::CaptureStderr();
    RiivoInitialize(state_, sources_);
    return testing::internal::GetCapturedStderr();
  }

  const RuntimeRiivolution::PatchSet& PatchSetOf(size_t index) {
    static const RuntimeRiivolution::PatchSet kNone;
    if (index >= state_.overlays.size() || !state_.overlays[index].patchSet) {
      ADD_FAILURE() << "overlay " << index << " has no patch set";
      return kNone;
    }
    return *state_.overlays[index].patchSet;
  }

  config_test::TempFolder temp_;
  fs::path userData_;
  RiivoSources sources_;
  RiivoState state_;
};

TEST_F(RiivoDiscoveryTest, ModFoldersInDescendingOrderSkippingDisabledAndEmptyOnes) {
  const fs::path alpha = Mod("alpha");
  const fs::path beta = Mod("beta");
  Mod("gamma");
  config_test::WriteFile(userData_ / "mods" / "gamma" / "disabled", "");
  Dir(userData_ / "mods" / "delta" / "textures");  // no "files"
  config_test::WriteFile(userData_ / "mods" / "readme.txt", "not a mod");

  const std::string log = Discover();
  ASSERT_EQ(state_.overlays.size(), 2u);
  EXPECT_EQ(state_.overlays[0].root, Canonical(beta));
  EXPECT_EQ(state_.overlays[1].root, Canonical(alpha));
  EXPECT_FALSE(state_.overlays[0].patchSet.has_value()) << "no riivolution folder: a disc-shaped overlay";
  EXPECT_EQ(log, "[riivolution] overlay root (mod): " + Canonical(beta) + "\n[riivolution] overlay root (mod): " +
                     Canonical(alpha) + "\n");
}

TEST_F(RiivoDiscoveryTest, SourcesInPrecedenceOrderAndEachFolderOnce) {
  const fs::path config = Dir(temp_ / "from-config");
  const fs::path manifest = Dir(temp_ / "from-manifest");
  Mod("beta");
  const fs::path alpha = Mod("alpha");
  Dir(userData_ / "mods" / "alpha" / "x");
  // The same folders spelt apart: letter case, "." and ".." steps. On this
  // file system the upper-case spelling is a folder of its own, and it still
  // counts as the same root, as it would where names ignore case.
  const fs::path betaOtherCase = Dir(userData_ / "MODS" / "beta" / "files");
  const fs::path gameFiles = Dir(temp_ / "exe" / "game_files");
  sources_.configRoots = {config, betaOtherCase, userData_ / "mods" / "alpha" / "x" / ".." / "." / "files",
                          temp_ / "missing"};
  sources_.modRoots = {manifest, config / "."};
  sources_.rustwheelRoot = Dir(temp_ / "rustwheel");  // product kind 0: never looked at

  const std::string log = Discover();
  const std::vector<std::string> expected = {Canonical(config), Canonical(betaOtherCase), Canonical(alpha),
                                             Canonical(manifest), Canonical(gameFiles)};
  std::vector<std::string> roots;
  for (const auto& overlay : state_.overlays) roots.push_back(overlay.root.string());
  EXPECT_EQ(roots, expected);
  const std::string label = "[riivolution] overlay root (command line or Config.toml): ";
  EXPECT_EQ(log, label + Canonical(config) + "\n" + label + Canonical(betaOtherCase) + "\n" + label +
                     Canonical(alpha) + "\n[riivolution] rejected overlay root (command line or Config.toml): " +
                     (temp_ / "missing").string() + " is not a reachable directory\n" +
                     "[riivolution] overlay root (recomp mod manifest): " + Canonical(manifest) + "\n" +
                     "[riivolution] overlay root (built-in game files): " + Canonical(gameFiles) + "\n");
}

TEST_F(RiivoDiscoveryTest, TheRustwheelRootBelongsToProductKindOne) {
  const fs::path rustwheel = Dir(temp_ / "rustwheel");
  sources_.rustwheelRoot = rustwheel;
  sources_.productKind = 1;
  const std::string log = Discover();
  ASSERT_EQ(state_.overlays.size(), 1u);
  EXPECT_EQ(log, "[riivolution] overlay root (canonical Rustwheel installation): " + Canonical(rustwheel) + "\n");
}

TEST_F(RiivoDiscoveryTest, AnEmptyRiivolutionFolderGivesAnEmptyPatchSet) {
  const fs::path root = Canonical(Mod("m"));
  Dir(root / "riivolution");
  const std::string log = Discover();
  ASSERT_EQ(state_.overlays.size(), 1u);
  EXPECT_EQ(PatchSetOf(0).mappings.size(), 0u);
  EXPECT_EQ(PatchSetOf(0).skippedCount, 0u);
  EXPECT_EQ(log, "[riivolution] overlay root (mod): " + Canonical(root) + "\n");
}

TEST_F(RiivoDiscoveryTest, FilesAndFoldersBecomeMappings) {
  const fs::path root = Canonical(Mod("m"));
  config_test::WriteFile(root / "riivolution" / "data" / "a.bin", "a");
  config_test::WriteFile(root / "riivolution" / "other" / "b.bin", "b");
  config_test::WriteFile(root / "top.bin", "t");
  Dir(root / "riivolution" / "stages");
  Dir(root / "riivolution" / "byname");
  config_test::WriteFile(root / "riivolution" / "a.xml",
                         Document("<file disc=\"/a.bin\" external=\"data/a.bin\" create=\"true\"/>"
                                  "<file disc=\"/top.bin\" external=\"/top.bin\"/>"
                                  "<file disc=\"/gone.bin\" external=\"data/gone.bin\"/>"
                                  "<file disc=\"\" external=\"data/a.bin\"/>"
                                  "<file disc=\"/up.bin\" external=\"../top.bin\"/>"
                                  "<file disc=\"/slash.bin\" external=\"data\\a.bin\"/>"
                                  "<folder disc=\"/Stage\" external=\"stages\" recursive=\"false\"/>"
                                  "<folder external=\"byname\"/>"
                                  "<folder disc=\"/x\" external=\"nowhere\"/>"));
  // A patch root inside the XML folder, and one climbing out of it that falls back.
  config_test::WriteFile(root / "riivolution" / "b.xml",
                         "<wiidisc version=\"1\"><options><section name=\"S\"><option name=\"O\" default=\"1\">"
                         "<choice name=\"on\"><patch id=\"in\"/><patch id=\"out\"/></choice></option></section>"
                         "</options><patch id=\"in\" root=\"other\"><file disc=\"/b.bin\" external=\"b.bin\"/></patch>"
                         "<patch id=\"out\" root=\"../..\"><file disc=\"/a2.bin\" external=\"data/a.bin\"/></patch>"
                         "</wiidisc>");
  config_test::WriteFile(root / "riivolution" / "C.XML", "not read: the extension is case-sensitive");

  const std::string log = Discover();
  const RuntimeRiivolution::PatchSet& set = PatchSetOf(0);
  const fs::path xml = root / "riivolution";
  struct Expected {
    MappingKind kind;
    std::string disc;
    fs::path external;
    bool recursive;
    bool create;
  };
  const std::vector<Expected> expected = {
      {MappingKind::File, "/a.bin", xml / "data" / "a.bin", true, true},
      {MappingKind::File, "/top.bin", root / "top.bin", true, false},
      {MappingKind::Folder, "/Stage", xml / "stages", false, false},
      {MappingKind::FolderByName, "", xml / "byname", true, false},
      {MappingKind::File, "/b.bin", xml / "other" / "b.bin", true, false},
      {MappingKind::File, "/a2.bin", xml / "data" / "a.bin", true, false},
  };
  ASSERT_EQ(set.mappings.size(), expected.size()) << log;
  for (size_t i = 0; i < expected.size(); ++i) {
    const Mapping& mapping = set.mappings[i];
    EXPECT_EQ(mapping.kind, expected[i].kind) << i;
    EXPECT_EQ(mapping.discPath, expected[i].disc) << i;
    EXPECT_EQ(mapping.externalPath, expected[i].external) << i;
    EXPECT_EQ(mapping.recursive, expected[i].recursive) << i;
    EXPECT_EQ(mapping.create, expected[i].create) << i;
  }
  // Missing file, empty disc, ".." above the base, backslash, missing folder.
  EXPECT_EQ(set.skippedCount, 5u);
  const std::string prefix = "[riivolution] ";
  EXPECT_EQ(log, prefix + "overlay root (mod): " + Canonical(root) + "\n" + prefix + (xml / "a.xml").string() +
                     ": 1 active patch(es), 4 mapping(s)\n" + prefix + (xml / "b.xml").string() +
                     ": 2 active patch(es), 2 mapping(s)\n" + prefix + Canonical(root) +
                     ": skipped 5 mapping(s) whose external path does not exist\n");
}

TEST_F(RiivoDiscoveryTest, BadDocumentsAreLoggedAndSkipped) {
  const fs::path root = Canonical(Mod("m"));
  const fs::path xml = root / "riivolution";
  config_test::WriteFile(xml / "a.xml", "<wiidisc version=\"1\"><patch");
  config_test::WriteFile(xml / "b.xml", "<riivolution version=\"2\"/>");
  config_test::WriteFile(xml / "c.xml", Document("", "<id game=\"GZL\"/>"));
  config_test::WriteFile(xml / "d.xml", Document("", "<id disc=\"0\"/>"));
  config_test::WriteFile(xml / "e.xml", Document("", "", 0));
  config_test::WriteFile(xml / "f.xml", Document("<file disc=\"/f\" external=\"f\"/>"));
  config_test::WriteFile(xml / "f", "f");

  const std::string log = Discover();
  EXPECT_EQ(PatchSetOf(0).mappings.size(), 1u) << "the good document still counts";
  const std::string p = "[riivolution] ";
  EXPECT_EQ(log, p + "overlay root (mod): " + Canonical(root) + "\n" +
                     p + "WARNING: " + (xml / "a.xml").string() +
                     " is not a valid Riivolution XML (version 1 wiidisc); ignoring it\n" +
                     p + "WARNING: " + (xml / "b.xml").string() +
                     " is not a valid Riivolution XML (version 1 wiidisc); ignoring it\n" +
                     p + (xml / "c.xml").string() + ": not valid for HJWD2T, skipped\n" +
                     p + (xml / "d.xml").string() + ": not valid for HJWD2T, skipped\n" +
                     p + (xml / "e.xml").string() + ": 0 active patch(es), 0 mapping(s)\n" +
                     p + "WARNING: " + (xml / "e.xml").string() + " has no enabled options for HJWD2T; check the "
                     "riivolution option selections (recomp.yml) or " + root.string() +
                     "/riivolution/config/HJWD.xml\n" +
                     p + (xml / "f.xml").string() + ": 1 active patch(es), 1 mapping(s)\n");
}

// The game ID comes from the disc ID in guest memory; it names the option
// configuration, here one that switches the option on.
TEST_F(RiivoDiscoveryTest, GameIdFromGuestMemoryNamesTheConfiguration) {
  struct Case {
    const char* what;
    const char* discId;  // six bytes at 0x80000000
    const char* configName;
    const char* gameId;
  };
  const Case cases[] = {
      {"four zero bytes give the default code", "\0\0\0\0\0\0", "HJWD.xml", "HJWD2T"},
      {"a disc ID of letters and digits", "GZLE01", "GZLE.xml", "GZLE01"},
      {"a maker code that is not letters keeps the default maker", "GZLE\x01 ", "GZLE.xml", "GZLE2T"},
      {"one bad byte in the code replaces all four", "GZ-E01", "HJWD.xml", "HJWD01"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    fs::remove_all(userData_ / "mods");
    std::memcpy(Memory::GetPointer(0x80000000, 6), row.discId, 6);
    EXPECT_EQ(RiivoGameId(), row.gameId);
    const fs::path root = Canonical(Mod("m"));
    config_test::WriteFile(root / "f", "f");
    config_test::WriteFile(root / "riivolution" / "a.xml", Document("<file disc=\"/f\" external=\"/f\"/>", "", 0));
    config_test::WriteFile(root / "riivolution" / "config" / row.configName,
                           "<riivolution version=\"2\"><option id=\"SO\" default=\"1\"/></riivolution>");
    RiivoState state;
    testing::internal::CaptureStderr();
    RiivoInitialize(state, sources_);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(state.overlays.size(), 1u);
    ASSERT_TRUE(state.overlays[0].patchSet.has_value());
    EXPECT_EQ(state.overlays[0].patchSet->mappings.size(), 1u) << log;
  }
}

TEST_F(RiivoDiscoveryTest, ModSelectionsOverrideTheConfigurationFile) {
  const fs::path root = Canonical(Mod("m"));
  config_test::WriteFile(root / "f", "f");
  config_test::WriteFile(root / "riivolution" / "a.xml", Document("<file disc=\"/f\" external=\"/f\"/>", "", 0));
  config_test::WriteFile(root / "riivolution" / "config" / "HJWD.xml",
                         "<riivolution version=\"2\"><option id=\"SO\" default=\"1\"/></riivolution>");
  sources_.selections = {{"S", "O", 0}};
  Discover();
  EXPECT_EQ(PatchSetOf(0).mappings.size(), 0u);
}

// A mod-registered XML file, relative to each root; the root's parent is its base.
TEST_F(RiivoDiscoveryTest, ARegisteredXmlFileTakesThePlaceOfTheFolder) {
  const fs::path root = Canonical(Mod("m"));
  config_test::WriteFile(root.parent_path() / "payload.bin", "p");
  config_test::WriteFile(root / "patch.xml", Document("<file disc=\"/p\" external=\"/payload.bin\"/>"));
  config_test::WriteFile(root / "riivolution" / "ignored.xml", "<wiidisc/>");
  sources_.riivolutionXml = "patch.xml";
  Discover();
  ASSERT_EQ(PatchSetOf(0).mappings.size(), 1u);
  EXPECT_EQ(PatchSetOf(0).mappings[0].externalPath, root.parent_path() / "payload.bin");
}

TEST_F(RiivoDiscoveryTest, TheFirstRootWithASavegameSetsTheRedirect) {
  const fs::path first = Canonical(Dir(temp_ / "first"));
  const fs::path second = Canonical(Dir(temp_ / "second"));
  config_test::WriteFile(first / "riivolution" / "a.xml",
                         Document("<savegame external=\"/saves/{$__gameid}\" clone=\"false\"/>"
                                  "<savegame external=\"/not-this-one\"/>"));
  config_test::WriteFile(second / "riivolution" / "a.xml", Document("<savegame external=\"/other\"/>"));
  sources_.configRoots = {first, second};

  const std::string log = Discover();
  ASSERT_TRUE(state_.saveRedirect.has_value());
  EXPECT_EQ(state_.saveRedirect->path, first / "saves" / "HJW");
  EXPECT_FALSE(state_.saveRedirect->clone);
  EXPECT_NE(log.find("[riivolution] savegame redirect: " + (first / "saves" / "HJW").string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("savegame redirect: " + (second / "other").string()), std::string::npos);

  // The NAND side's copy, with its folder.
  RiivolutionSaveRedirectRecord record;
  FillRiivolutionSaveRedirect(state_.saveRedirect, record);
  EXPECT_TRUE(record.present);
  EXPECT_FALSE(record.clone);
  EXPECT_EQ(record.path, first / "saves" / "HJW");
  EXPECT_TRUE(fs::is_directory(first / "saves" / "HJW"));
  RiivolutionSaveRedirectRecord none;
  FillRiivolutionSaveRedirect(std::nullopt, none);
  EXPECT_FALSE(none.present);
}

TEST_F(RiivoDiscoveryTest, ASavegameClimbingOutOfItsBaseSetsNoRedirect) {
  const fs::path first = Dir(temp_ / "first");
  config_test::WriteFile(first / "riivolution" / "a.xml",
                         Document("<savegame external=\"../../elsewhere\"/>"));
  sources_.configRoots = {first};
  const std::string log = Discover();
  EXPECT_FALSE(state_.saveRedirect.has_value());
  EXPECT_EQ(log.find("savegame redirect"), std::string::npos) << log;
}

// Mend: a patch's root placed its folders but not its savegame, so a mod
// shipping "ModFolder/SaveGame" had its saves redirected to
// "riivolution/SaveGame".
TEST_F(RiivoDiscoveryTest, ARelativeSavegameLiesUnderItsPatchsRoot) {
  struct Case {
    const char* what;
    const char* wiidiscRoot;  // attribute text, empty for none
    const char* patchRoot;
    const char* savegame;
    const char* redirect;  // under the overlay root
    const char* previous;  // where the saves went before the root applied; empty: the same place
  };
  const Case cases[] = {
      {"the patch's root", "", "/ModFolder", "SaveGame", "ModFolder/SaveGame", "riivolution/SaveGame"},
      {"the document's root", "/ModFolder", "", "SaveGame", "ModFolder/SaveGame", "riivolution/SaveGame"},
      {"a root relative to the XML folder", "", "ModFolder", "SaveGame", "riivolution/ModFolder/SaveGame",
       "riivolution/SaveGame"},
      {"no root", "", "", "SaveGame", "riivolution/SaveGame", ""},
      {"an absolute savegame", "", "/ModFolder", "/SaveGame", "SaveGame", ""},
      {"a root that climbs out is no root", "", "../../x", "SaveGame", "riivolution/SaveGame", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = Canonical(Dir(temp_ / c.what));
    const auto rootAttribute = [](const char* text) {
      return *text != '\0' ? std::string(" root=\"") + text + "\"" : std::string();
    };
    config_test::WriteFile(root / "riivolution" / "a.xml",
                           "<wiidisc version=\"1\"" + rootAttribute(c.wiidiscRoot) +
                               "><options><section name=\"S\"><option name=\"O\" default=\"1\"><choice name=\"on\">"
                               "<patch id=\"p\"/></choice></option></section></options><patch id=\"p\"" +
                               rootAttribute(c.patchRoot) + "><folder external=\"Files\"/><savegame external=\"" +
                               c.savegame + "\"/></patch></wiidisc>");
    // The folder entry of the same patch, for comparison.
    const fs::path patchFolder = fs::path(root / c.redirect).parent_path();
    Dir(patchFolder / "Files");
    sources_.configRoots = {root};
    state_ = RiivoState{};
    Discover();
    ASSERT_TRUE(state_.saveRedirect.has_value());
    EXPECT_EQ(state_.saveRedirect->path, root / c.redirect);
    EXPECT_EQ(state_.saveRedirect->previousPath, *c.previous != '\0' ? root / c.previous : fs::path());
    if (*c.savegame != '/') {
      ASSERT_EQ(PatchSetOf(0).mappings.size(), 1u);
      EXPECT_EQ(PatchSetOf(0).mappings[0].externalPath, patchFolder / "Files") << "the folder entry's own place";
    }
  }
}

// What a folder holds: relative path -> bytes, "<folder>" for a folder.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    tree[relative] = it->is_directory()      ? "<folder>"
                     : it->is_regular_file() ? config_test::ReadFile(it->path())
                                             : "<other>";
  }
  return tree;
}

// Writes a tree as Tree gives it.
void WriteTree(const fs::path& folder, const std::map<std::string, std::string>& tree) {
  for (const auto& [relative, bytes] : tree) {
    if (bytes == "<folder>") {
      fs::create_directories(folder / relative);
    } else {
      config_test::WriteFile(folder / relative, bytes);
    }
  }
}

// Mend: a rooted patch's saves moved from the XML folder's "SaveGame" to the
// root's, and the saves a player had in the old folder were no longer
// found. When the new folder holds no save (no such folder, or folders
// only) and the old one does, the old folder is copied over once, through
// a temporary name so that a copy broken off leaves nothing that stops the
// next try; the old folder is never changed.
TEST_F(RiivoDiscoveryTest, SavesInThePatchsOldFolderAreCopiedToItsNewOne) {
  const std::map<std::string, std::string> kSaves{
      {"a.bin", "save a"}, {"slot", "<folder>"}, {"slot/b.bin", "save b"}, {"empty", "<folder>"}};
  const auto writeSaves = [&](const fs::path& folder) { WriteTree(folder, kSaves); };
  enum class Outcome { kCopied, kLeft, kRefused, kFailed };
  struct Case {
    const char* what;
    std::function<void(const fs::path& old, const fs::path& now)> setUp;
    Outcome outcome;
    const char* previous = "old";  // the old folder, under the case's folder
  };
  const Case cases[] = {
      {"saves in the old folder, no new folder", [&](const fs::path& old, const fs::path&) { writeSaves(old); },
       Outcome::kCopied},
      {"the new folder there, with empty folders only",
       [&](const fs::path& old, const fs::path& now) {
         writeSaves(old);
         Dir(now / "nothing" / "here");
       },
       Outcome::kCopied},
      {"a copy that broke off before",
       [&](const fs::path& old, const fs::path& now) {
         writeSaves(old);
         config_test::WriteFile(now.parent_path() / "SaveGame.copying" / "a.bin", "sa");
       },
       Outcome::kCopied},
      {"the new folder holds a save",
       [&](const fs::path& old, const fs::path& now) {
         writeSaves(old);
         config_test::WriteFile(now / "mine.bin", "newer save");
       },
       Outcome::kLeft},
      {"a copy made before, its saves deleted since",
       [&](const fs::path& old, const fs::path& now) {
         writeSaves(old);
         Dir(now / "slot");
         config_test::WriteFile(now.parent_path() / "SaveGame.copied", old.string() + "\n");
       },
       Outcome::kLeft},
      {"no old folder", [](const fs::path&, const fs::path&) {}, Outcome::kLeft},
      {"an old folder with empty folders only", [&](const fs::path& old, const fs::path&) { Dir(old / "empty"); },
       Outcome::kLeft},
      {"the old folder is the new one", [&](const fs::path&, const fs::path& now) { writeSaves(now); },
       Outcome::kLeft, "new/./SaveGame"},
      {"the new folder inside the old one", [&](const fs::path& old, const fs::path&) { writeSaves(old); },
       Outcome::kRefused, "new"},
      {"a copy that fails",
       [&](const fs::path& old, const fs::path&) {
         writeSaves(old);
         ASSERT_EQ(::mkfifo((old / "slot" / "pipe").c_str(), 0600), 0);  // a file the copy cannot take
       },
       Outcome::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = Canonical(Dir(temp_ / c.what));
    const fs::path old = folder / c.previous;
    const fs::path now = folder / "new" / "SaveGame";
    c.setUp(old, now);
    std::map<std::string, std::string> oldBefore = Tree(old);
    if (c.outcome == Outcome::kRefused) oldBefore["SaveGame"] = "<folder>";  // the new folder, made empty
    const std::map<std::string, std::string> nowBefore = Tree(now);

    testing::internal::CaptureStderr();
    for (int run = 0; run < 2; ++run) {  // the second finds the saves in place
      RiivolutionSaveRedirectRecord record;
      FillRiivolutionSaveRedirect(RuntimeRiivolution::SaveRedirect{now, true, old}, record);
      EXPECT_EQ(record.path, now);
    }
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(Tree(old), oldBefore) << "the old folder is left as it was";
    EXPECT_FALSE(fs::exists(folder / "new" / "SaveGame.copying"));
    EXPECT_TRUE(fs::is_directory(now));
    const std::string copied = "[riivolution] copied the saves in " + old.string() + " to " + now.string();
    switch (c.outcome) {
      case Outcome::kCopied:
        EXPECT_EQ(Tree(now), kSaves);
        EXPECT_THAT(log, test_support::ContainsOnce(copied + " (the old folder is kept)\n"));
        EXPECT_EQ(config_test::ReadFile(folder / "new" / "SaveGame.copied"), old.string() + "\n");
        break;
      case Outcome::kLeft:
        EXPECT_EQ(Tree(now), nowBefore);
        EXPECT_EQ(log, "");
        break;
      case Outcome::kRefused:
        EXPECT_THAT(log, HasSubstr("[riivolution] WARNING: not copying the saves in " + old.string() + " to " +
                                   now.string() + ": one folder holds the other\n"));
        break;
      case Outcome::kFailed:
        EXPECT_EQ(Tree(now), (std::map<std::string, std::string>{})) << "no half copy";
        EXPECT_FALSE(fs::exists(folder / "new" / "SaveGame.copied")) << "the next start tries again";
        EXPECT_THAT(log, HasSubstr("[riivolution] WARNING: could not copy the saves in " + old.string() + " to " +
                                   now.string() + ": "));
        break;
    }
  }
}

// The saves from before are copied over once: a player who deletes them in
// the new folder afterwards (the game removes the files and leaves their
// folders) does not get the old ones back at the next start.
TEST_F(RiivoDiscoveryTest, SavesFromBeforeAreCopiedOnlyOnce) {
  const fs::path folder = Canonical(Dir(temp_ / "once"));
  const fs::path old = folder / "old";
  const fs::path now = folder / "new" / "SaveGame";
  config_test::WriteFile(old / "data" / "a.bin", "old save");
  const auto start = [&] {
    RiivolutionSaveRedirectRecord record;
    testing::internal::CaptureStderr();
    FillRiivolutionSaveRedirect(RuntimeRiivolution::SaveRedirect{now, false, old}, record);
    return testing::internal::GetCapturedStderr();
  };
  EXPECT_THAT(start(), test_support::ContainsOnce("[riivolution] copied the saves in "));
  ASSERT_EQ(config_test::ReadFile(now / "data" / "a.bin"), "old save");
  fs::remove(now / "data" / "a.bin");

  EXPECT_EQ(start(), "");
  EXPECT_FALSE(fs::exists(now / "data" / "a.bin")) << "the deleted save stays deleted";
  EXPECT_TRUE(fs::is_directory(now / "data"));
  EXPECT_EQ(config_test::ReadFile(old / "data" / "a.bin"), "old save");
}

// Copies the saves of `old` into `now` as a start does; returns what it logged.
std::string AdoptSaves(const fs::path& old, const fs::path& now) {
  RiivolutionSaveRedirectRecord record;
  testing::internal::CaptureStderr();
  FillRiivolutionSaveRedirect(RuntimeRiivolution::SaveRedirect{now, false, old}, record);
  return testing::internal::GetCapturedStderr();
}

// Around the copy, what a player's machine may do: the start ends right after
// the copy, before its record; the record cannot be written; a save lands in
// the new folder while the copy runs (another copy of the game, the player's
// file manager). Every save stays, the record is there once the copy is, and
// what did not work says so.
TEST_F(RiivoDiscoveryTest, AroundTheCopyNoSaveIsLostAndFailuresSaySo) {
  const fs::path folder = Canonical(Dir(temp_ / "around"));
  const fs::path old = folder / "old";
  const fs::path now = folder / "new" / "SaveGame";
  const fs::path record = folder / "new" / "SaveGame.copied";
  // Enough files that a copy takes a while.
  std::map<std::string, std::string> saves;
  for (int i = 0; i < 1500; ++i) saves["slot" + std::to_string(i % 7) + "/s" + std::to_string(i) + ".bin"] = "v";
  WriteTree(old, saves);
  const std::map<std::string, std::string> oldTree = Tree(old);
  const auto fresh = [&] {
    fs::remove_all(folder / "new");
    Dir(folder / "new");
  };

  {
    SCOPED_TRACE("the start ended after the copy, before its record");
    fresh();
    fs::copy(old, now, fs::copy_options::recursive);
    EXPECT_EQ(AdoptSaves(old, now), "");
    EXPECT_EQ(config_test::ReadFile(record), old.string() + "\n") << "the copy is recognised and recorded";
    fs::remove_all(now / "slot3");
    EXPECT_EQ(AdoptSaves(old, now), "");
    EXPECT_FALSE(fs::exists(now / "slot3")) << "saves deleted since stay deleted";
  }
  {
    SCOPED_TRACE("a new folder with saves of its own is not taken for the copy");
    fresh();
    fs::copy(old, now, fs::copy_options::recursive);
    config_test::WriteFile(now / "slot0" / "s0.bin", "played on");
    EXPECT_EQ(AdoptSaves(old, now), "");
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(config_test::ReadFile(now / "slot0" / "s0.bin"), "played on");
  }
  {
    SCOPED_TRACE("the record cannot be written");
    fresh();
    Dir(folder / "new" / "SaveGame.copied.tmp");  // where the record is written first
    const std::string log = AdoptSaves(old, now);
    EXPECT_EQ(Tree(now), oldTree) << "the copy stands";
    EXPECT_THAT(log, test_support::ContainsOnce("[riivolution] copied the saves in "));
    EXPECT_THAT(log, HasSubstr("[riivolution] WARNING: could not write " + record.string() + " (Is a directory)"));
  }
  {
    SCOPED_TRACE("a save lands in the new folder while the copy runs");
    bool landed = false;
    for (int attempt = 0; attempt < 20 && !landed; ++attempt) {
      fresh();
      Dir(now / "slot0");
      std::thread other([&] {
        // As soon as the copy runs, a save is written into the new folder.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!fs::exists(folder / "new" / "SaveGame.copying") && std::chrono::steady_clock::now() < until) {
        }
        config_test::WriteFile(now / "slot0" / "mine.bin", "newest");
        landed = fs::exists(folder / "new" / "SaveGame.copying");
      });
      const std::string log = AdoptSaves(old, now);
      other.join();
      if (!landed) continue;
      EXPECT_EQ(config_test::ReadFile(now / "slot0" / "mine.bin"), "newest") << log;
      EXPECT_FALSE(fs::exists(folder / "new" / "SaveGame.copying"));
    }
    EXPECT_TRUE(landed) << "the save never landed while the copy ran";
  }
  EXPECT_EQ(Tree(old), oldTree) << "the old folder is never changed";
}

// What the commits saw: each path committed, whether the new folder and
// the record were there at that moment; and the one commit to fail, if any.
struct CommitsSeen {
  struct Commit {
    fs::path path;
    bool newFolderThere;
    bool recordThere;
  };
  fs::path now;
  fs::path record;
  std::vector<Commit> commits;
  std::function<bool(const fs::path&)> fails;  // the commit of this path fails
};
CommitsSeen* g_commitsSeen = nullptr;

std::error_code WatchCommit(const fs::path& path) {
  CommitsSeen& seen = *g_commitsSeen;
  seen.commits.push_back({path, fs::exists(seen.now), fs::exists(seen.record)});
  if (seen.fails && seen.fails(path)) return std::make_error_code(std::errc::io_error);
  return {};
}

// AdoptSaves with its commits watched by `seen`.
std::string AdoptSavesWatched(const fs::path& old, const fs::path& now, CommitsSeen& seen) {
  g_commitsSeen = &seen;
  platform::SetCommitSeamForTesting(WatchCommit);
  const std::string log = AdoptSaves(old, now);
  platform::SetCommitSeamForTesting(nullptr);
  g_commitsSeen = nullptr;
  return log;
}

// A power cut may write what the system holds in any order, so the copy's
// order is made by commits: the saves and their folders reach the disk under
// the temporary name before it is renamed, and the rename before the record;
// a cut anywhere leaves either the old saves to copy again or the whole copy.
// A commit that fails stops the copy there, with a line, and the next start
// finishes it.
TEST_F(RiivoDiscoveryTest, TheCopyReachesTheDiskBeforeItsNameAndItsNameBeforeItsRecord) {
  const fs::path folder = Canonical(Dir(temp_ / "commits"));
  const fs::path old = folder / "old";
  const fs::path now = folder / "new" / "SaveGame";
  const fs::path record = folder / "new" / "SaveGame.copied";
  const fs::path copying = folder / "new" / "SaveGame.copying";
  config_test::WriteFile(old / "a.bin", "save a");
  config_test::WriteFile(old / "slot" / "b.bin", "save b");
  Dir(old / "slot" / "empty");
  const std::map<std::string, std::string> oldTree = Tree(old);
  const std::string what = "the saves in " + old.string() + " to " + now.string();
  const std::string copied = "[riivolution] copied " + what + " (the old folder is kept)\n";
  const struct {
    const char* name;
    std::function<bool(const fs::path&)> fails;
    std::string line;      // what the start says
    bool recorded;         // the copy is recorded by this start
    std::string nextLine;  // what the next start says
  } cases[] = {
      {"every commit works", nullptr, copied, true, ""},
      {"a save cannot be committed", [&](const fs::path& path) { return path == copying / "slot" / "b.bin"; },
       "[riivolution] WARNING: could not copy " + what + ": Input/output error\n", false, copied},
      {"the folder of the new name cannot be committed",
       [&](const fs::path& path) { return path == folder / "new"; },
       "[riivolution] WARNING: could not write " + (folder / "new").string() +
           " to the disk (Input/output error): the copy is recorded at the next start\n" + copied,
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "new");
    CommitsSeen seen{now, record, {}, c.fails};
    EXPECT_EQ(AdoptSavesWatched(old, now, seen), c.line);
    EXPECT_EQ(fs::exists(record), c.recorded);
    EXPECT_FALSE(fs::exists(copying));

    if (!c.fails) {
      // Every file and folder of the copy, committed under the temporary
      // name before the rename, each folder after what it holds.
      std::map<fs::path, size_t> committedAt;
      for (size_t i = 0; i < seen.commits.size(); ++i) {
        const CommitsSeen::Commit& commit = seen.commits[i];
        if (commit.path == copying || commit.path.lexically_relative(copying).begin()->string() != "..") {
          EXPECT_FALSE(commit.newFolderThere || commit.recordThere) << commit.path << " committed after the rename";
          committedAt.emplace(commit.path, i);
        }
      }
      std::vector<fs::path> expected{copying};
      for (const auto& [relative, bytes] : oldTree) expected.push_back(copying / relative);
      for (const fs::path& path : expected) {
        if (committedAt.count(path) == 0) {
          ADD_FAILURE() << path << " never committed";
        } else if (path != copying) {
          EXPECT_LT(committedAt[path], committedAt[path.parent_path()]) << path;
        }
      }
      // The rename itself, committed by its folder before the record.
      bool renameCommitted = false;
      for (const CommitsSeen::Commit& commit : seen.commits) {
        if (commit.path == folder / "new" && commit.newFolderThere && !commit.recordThere) renameCommitted = true;
      }
      EXPECT_TRUE(renameCommitted) << "the rename reaches the disk before the record";
    }
    // The next start, its commits working, finishes what this one left.
    EXPECT_EQ(AdoptSaves(old, now), c.nextLine);
    EXPECT_EQ(Tree(now), oldTree);
    EXPECT_EQ(config_test::ReadFile(record), old.string() + "\n");
  }
  {
    SCOPED_TRACE("a copy found in place, from a start that ended before its record");
    fs::remove_all(folder / "new");
    Dir(folder / "new");
    fs::copy(old, now, fs::copy_options::recursive);
    CommitsSeen seen{now, record, {}, nullptr};
    EXPECT_EQ(AdoptSavesWatched(old, now, seen), "");
    EXPECT_TRUE(fs::exists(record));
    std::set<fs::path> committed;
    for (const CommitsSeen::Commit& commit : seen.commits) {
      if (!commit.recordThere) committed.insert(commit.path);
    }
    EXPECT_TRUE(committed.count(now)) << "the copy is on the disk before its record";
    for (const auto& [relative, bytes] : oldTree) EXPECT_TRUE(committed.count(now / relative)) << relative;

    // Its commit failing, it is not recorded, and that is said.
    fs::remove(record);
    seen = CommitsSeen{now, record, {}, [&](const fs::path& path) { return path == now / "slot" / "b.bin"; }};
    EXPECT_EQ(AdoptSavesWatched(old, now, seen),
              "[riivolution] WARNING: could not write " + now.string() +
                  " to the disk (Input/output error): the copy is recorded at the next start\n");
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(AdoptSaves(old, now), "");
    EXPECT_TRUE(fs::exists(record));
  }
  EXPECT_EQ(Tree(old), oldTree);
}

// A start's copy of the saves of `old` into `now`, its lines unread.
void StartCopy(const fs::path& old, const fs::path& now) {
  RiivolutionSaveRedirectRecord unused;
  FillRiivolutionSaveRedirect(RuntimeRiivolution::SaveRedirect{now, false, old}, unused);
}

// Old saves a copy takes a while over, below a folder of their own: 800 of
// up to 300 bytes in five folders, so that a copy takes some tens of
// milliseconds; and how long one start in a child takes to copy them.
struct SlowCopy {
  fs::path folder;
  fs::path old;
  fs::path now;
  fs::path record;
  std::map<std::string, std::string> oldTree;
  int wholeMicroseconds = 0;

  explicit SlowCopy(const fs::path& at)
      : folder(at), old(at / "old"), now(at / "new" / "SaveGame"), record(at / "new" / "SaveGame.copied") {
    for (int i = 0; i < 800; ++i) {
      config_test::WriteFile(old / ("slot" + std::to_string(i % 5)) / ("s" + std::to_string(i) + ".bin"),
                             std::string(1 + i % 300, static_cast<char>('a' + i % 26)));
    }
    oldTree = Tree(old);
    const auto began = std::chrono::steady_clock::now();
    (void)test_support::WaitForChild(test_support::StartChild([&] { StartCopy(old, now); }));
    wholeMicroseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count());
  }
};

// A start killed anywhere in the copy (in a child, at delays spread over the
// whole copy) leaves the old folder as it was and no half copy under the new
// name, and the next start finishes the copy and its record.
TEST_F(RiivoDiscoveryTest, ACopyBrokenOffAnywhereIsFinishedByTheNextStart) {
  const SlowCopy copy(Canonical(Dir(temp_ / "killed")));
  ASSERT_EQ(Tree(copy.now), copy.oldTree);

  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    const int delay = copy.wholeMicroseconds * round / (kRounds - 10);  // the last rounds let it finish
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us of " + std::to_string(copy.wholeMicroseconds));
    fs::remove_all(copy.folder / "new");
    test_support::RunInChildKilledAfter(delay, [&] { StartCopy(copy.old, copy.now); });
    const std::map<std::string, std::string> left = Tree(copy.now);
    EXPECT_TRUE(left.empty() || left == copy.oldTree) << "no half copy under the new name";
    (void)AdoptSaves(copy.old, copy.now);
    EXPECT_EQ(Tree(copy.now), copy.oldTree);
    EXPECT_EQ(config_test::ReadFile(copy.record), copy.old.string() + "\n");
    EXPECT_FALSE(fs::exists(copy.folder / "new" / "SaveGame.copying"));
    EXPECT_FALSE(fs::exists(copy.folder / "new" / "SaveGame.copying.lock")) << "the killed start's lock file";
    EXPECT_EQ(Tree(copy.old), copy.oldTree);
  }
}

// A start killed after its record but before it let go of the lock leaves
// the lock's empty file beside the saves, and later starts find the record
// and copy nothing: the first of them to find the lock free removes the
// file, without waiting on a lock another copy of the game holds.
TEST_F(RiivoDiscoveryTest, ALockFileLeftBesideACopyGoesWithTheNextStart) {
  const fs::path folder = Canonical(Dir(temp_ / "left"));
  const fs::path old = folder / "old";
  const fs::path now = folder / "new" / "SaveGame";
  const fs::path lockPath = folder / "new" / "SaveGame.copying.lock";
  config_test::WriteFile(old / "a.bin", "old save");
  ASSERT_THAT(AdoptSaves(old, now), test_support::ContainsOnce("[riivolution] copied "));
  enum class Lock { kLeftBehind, kHeld, kAFolder };
  const struct {
    const char* name;
    Lock lock;
    bool stays;
  } cases[] = {
      {"a file left by a killed start", Lock::kLeftBehind, false},
      {"a lock another copy of the game holds", Lock::kHeld, true},
      {"a folder at its name", Lock::kAFolder, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t holder = -1;
    if (c.lock == Lock::kLeftBehind) config_test::WriteFile(lockPath, "");
    if (c.lock == Lock::kAFolder) Dir(lockPath);
    if (c.lock == Lock::kHeld) {
      holder = test_support::StartLockHolder(lockPath, [] { std::this_thread::sleep_for(std::chrono::seconds(60)); });
      ASSERT_GT(holder, 0);
    }
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(AdoptSaves(old, now), "");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << "it did not wait";
    EXPECT_EQ(fs::exists(lockPath), c.stays);
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      (void)test_support::WaitForChild(holder);
    }
    fs::remove_all(lockPath);
    EXPECT_EQ(config_test::ReadFile(now / "a.bin"), "old save");
  }
}

// Two mods may share a save folder while their saves went to two old
// folders before: the copy is made once, from the first, and the second's
// old saves are not copied over it. That is said, so that the player knows
// where they are; a record naming the same old folder otherwise spelt, or an
// old folder with nothing to copy, says nothing.
TEST_F(RiivoDiscoveryTest, AnotherModsOldSavesAreNotCopiedOverTheCopyAndThatIsSaid) {
  const struct {
    const char* name;
    std::string recorded;  // the record's text; "<old>" stands for the old folder
    bool oldHoldsASave;
    bool said;
  } cases[] = {
      {"the record names another old folder", "<other>\n", true, true},
      {"the same, and the old folder holds nothing", "<other>\n", false, false},
      {"the record names this old folder", "<old>\n", true, false},
      {"the record names it otherwise spelt", "<old>/../old/.\n", true, false},
      {"the record names it by a link", "<link>\n", true, false},
      {"a record with a Windows line end", "<old>\r\n", true, false},
      {"an empty record (from no build of ours)", "", true, false},
      {"a record longer than any path", std::string(5000, 'x') + "\n", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Canonical(Dir(temp_ / c.name));
    const fs::path old = folder / "old";
    const fs::path other = folder / "other";
    const fs::path now = folder / "new" / "SaveGame";
    const fs::path record = folder / "new" / "SaveGame.copied";
    Dir(old);
    if (c.oldHoldsASave) config_test::WriteFile(old / "slot" / "b.bin", "the second mod's save");
    config_test::WriteFile(other / "a.bin", "the first mod's save");
    config_test::WriteFile(now / "a.bin", "the first mod's save");
    fs::create_directory_symlink(old, folder / "link");
    std::string text = c.recorded;
    for (const auto& [name, path] : {std::pair{"<old>", old}, {"<other>", other}, {"<link>", folder / "link"}}) {
      const size_t at = text.find(name);
      if (at != std::string::npos) text.replace(at, std::strlen(name), path.string());
    }
    config_test::WriteFile(record, text);
    const std::map<std::string, std::string> oldBefore = Tree(old);
    const std::map<std::string, std::string> nowBefore = Tree(now);

    const std::string log = AdoptSaves(old, now);
    EXPECT_EQ(log, c.said ? "[riivolution] not copying the saves in " + old.string() + " to " + now.string() +
                                ": it holds the saves copied from " + other.string() + " (" + record.string() +
                                " says so); the old folder is kept\n"
                          : "");
    EXPECT_EQ(Tree(old), oldBefore);
    EXPECT_EQ(Tree(now), nowBefore);
    EXPECT_EQ(config_test::ReadFile(record), text) << "the record stays as it was";
  }
}

// Two copies of the game started at once (in two children, the second
// starting at delays spread over the whole copy) make one whole copy between
// them, recorded, and leave no half copy behind.
TEST_F(RiivoDiscoveryTest, TwoCopiesOfTheGameStartingAtOnceMakeOneWholeCopy) {
  const SlowCopy copy(Canonical(Dir(temp_ / "twice")));
  ASSERT_EQ(Tree(copy.now), copy.oldTree);

  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    // The last rounds start the second after the first.
    const int delay = copy.wholeMicroseconds * round / (kRounds - 10);
    SCOPED_TRACE("the second started " + std::to_string(delay) + " us into a copy of " +
                 std::to_string(copy.wholeMicroseconds));
    fs::remove_all(copy.folder / "new");
    test_support::StartingGun gun;
    const pid_t first = test_support::StartChild([&] {
      gun.Wait();
      StartCopy(copy.old, copy.now);
    });
    const pid_t second = test_support::StartChild([&] {
      gun.Wait();
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      StartCopy(copy.old, copy.now);
    });
    gun.Go();
    (void)test_support::WaitForChild(first);
    (void)test_support::WaitForChild(second);
    EXPECT_EQ(Tree(copy.now), copy.oldTree) << "one whole copy";
    EXPECT_EQ(config_test::ReadFile(copy.record), copy.old.string() + "\n");
    EXPECT_FALSE(fs::exists(copy.folder / "new" / "SaveGame.copying"));
    EXPECT_FALSE(fs::exists(copy.folder / "new" / "SaveGame.copying.lock"));
    EXPECT_EQ(Tree(copy.old), copy.oldTree);
    if (HasFailure()) break;
  }
}

// While another copy of the game holds the copy's lock (a child here), a
// start waits for it and then decides again from what is on the disk: the
// other's copy, a save written meanwhile into either folder, a half copy of
// a holder killed. One that cannot wait long enough, or cannot take the
// lock, copies nothing and says so.
TEST_F(RiivoDiscoveryTest, WhileAnotherCopyOfTheGameCopiesThisOneWaitsOrSaysSo) {
  const fs::path folder = Canonical(Dir(temp_ / "waits"));
  const fs::path old = folder / "old";
  const fs::path now = folder / "new" / "SaveGame";
  const fs::path record = folder / "new" / "SaveGame.copied";
  const fs::path lockPath = folder / "new" / "SaveGame.copying.lock";
  const fs::path release = folder / "release";
  const std::map<std::string, std::string> oldTree{{"slot", "<folder>"}, {"slot/a.bin", "old save"}};
  const std::string what = "the saves in " + old.string() + " to " + now.string();
  const std::string waiting = "another copy of the game is copying " + what + ": waiting for it";
  const std::map<std::string, std::string> nothing;
  enum class Other { kLetsGo, kHoldsOn, kIsAFolder };
  const struct {
    const char* name;
    Other other;
    std::function<void()> meanwhile;  // what the other does before it lets go
    std::vector<std::string> lines;   // what this start logs, in order
    std::map<std::string, std::string> nowAfter;
    bool recorded;
  } cases[] = {
      {"the other copies, then lets go", Other::kLetsGo,
       [&] {
         fs::copy(old, now, fs::copy_options::recursive);
         config_test::WriteFile(record, old.string() + "\n");
       },
       {waiting}, oldTree, true},
      {"the other holds on longer than this one waits", Other::kHoldsOn, nullptr,
       {waiting, "WARNING: not copying " + what + ": another copy of the game is still copying the saves"},
       nothing, false},
      {"the lock cannot be made", Other::kIsAFolder, nullptr,
       {"WARNING: not copying " + what + ": could not lock " + lockPath.string() + " (Is a directory)"}, nothing,
       false},
      {"a save lands in the new folder meanwhile", Other::kLetsGo,
       [&] { config_test::WriteFile(now / "slot" / "mine.bin", "played on"); },
       {waiting}, {{"slot", "<folder>"}, {"slot/mine.bin", "played on"}}, false},
      {"a save lands in the old folder meanwhile", Other::kLetsGo,
       [&] { config_test::WriteFile(old / "slot" / "later.bin", "later"); },
       {waiting, "copied " + what + " (the old folder is kept)"},
       {{"slot", "<folder>"}, {"slot/a.bin", "old save"}, {"slot/later.bin", "later"}},
       true},
      {"the other is killed in its copy", Other::kLetsGo,
       [&] {
         config_test::WriteFile(folder / "new" / "SaveGame.copying" / "slot" / "a.bin", "old");
         ::kill(::getpid(), SIGKILL);
       },
       {waiting, "copied " + what + " (the old folder is kept)"}, oldTree, true},
      {"the old saves are moved away meanwhile (the last case: they come back below)", Other::kLetsGo,
       [&] { fs::rename(old / "slot" / "a.bin", folder / "moved.bin"); }, {waiting}, nothing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "new");
    fs::remove_all(old);
    WriteTree(old, oldTree);
    fs::remove(release);
    Dir(folder / "new");
    pid_t other = -1;
    if (c.other == Other::kIsAFolder) {
      Dir(lockPath);
    } else {
      other = test_support::StartLockHolder(lockPath, [&] {
        if (c.other == Other::kHoldsOn) std::this_thread::sleep_for(std::chrono::seconds(60));
        // Acts once this start has long been waiting for the lock, not
        // after a fixed time that a loaded machine may outlast.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(release) && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        c.meanwhile();
      });
      ASSERT_GT(other, 0);
    }
    std::thread releaser;
    if (c.other == Other::kLetsGo) {
      releaser = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        config_test::WriteFile(release, "");
      });
    }
    SetSaveCopyWaitForTesting(std::chrono::milliseconds(c.other == Other::kHoldsOn ? 200 : 30'000));
    const std::string log = AdoptSaves(old, now);
    SetSaveCopyWaitForTesting(std::chrono::seconds(30));
    if (releaser.joinable()) releaser.join();
    if (other > 0) {
      ::kill(other, SIGKILL);
      (void)test_support::WaitForChild(other);
    }
    std::string expected;
    for (const std::string& line : c.lines) expected += "[riivolution] " + line + "\n";
    EXPECT_EQ(log, expected);
    EXPECT_EQ(Tree(now), c.nowAfter);
    EXPECT_EQ(fs::exists(record), c.recorded);
    EXPECT_FALSE(fs::exists(folder / "new" / "SaveGame.copying"));
    if (c.other == Other::kLetsGo) {
      EXPECT_FALSE(fs::exists(lockPath)) << "the lock file goes with its last holder";
    }
  }
  {
    SCOPED_TRACE("the old saves moved away, then back");
    fs::rename(folder / "moved.bin", old / "slot" / "a.bin");
    EXPECT_THAT(AdoptSaves(old, now), test_support::ContainsOnce("[riivolution] copied " + what));
    EXPECT_EQ(Tree(now), oldTree) << "copied once they are back";
  }
}

// The road from the XML: a patch given a root finds the player's saves of
// the folder its saves went to before.
TEST_F(RiivoDiscoveryTest, ARootedPatchFindsTheSavesOfItsOldFolder) {
  const fs::path root = Canonical(Dir(temp_ / "mod"));
  config_test::WriteFile(root / "riivolution" / "a.xml",
                         "<wiidisc version=\"1\"><options><section name=\"S\"><option name=\"O\" default=\"1\">"
                         "<choice name=\"on\"><patch id=\"p\"/></choice></option></section></options>"
                         "<patch id=\"p\" root=\"/ModFolder\"><savegame external=\"SaveGame\"/></patch></wiidisc>");
  config_test::WriteFile(root / "riivolution" / "SaveGame" / "slot.bin", "a player's save");
  sources_.configRoots = {root};
  Discover();
  ASSERT_TRUE(state_.saveRedirect.has_value());
  RiivolutionSaveRedirectRecord record;
  testing::internal::CaptureStderr();
  FillRiivolutionSaveRedirect(state_.saveRedirect, record);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(record.path, root / "ModFolder" / "SaveGame");
  EXPECT_EQ(config_test::ReadFile(root / "ModFolder" / "SaveGame" / "slot.bin"), "a player's save");
  EXPECT_TRUE(fs::exists(root / "riivolution" / "SaveGame" / "slot.bin"));
}

}  // namespace
