// The NAND root: the host folder that holds the emulated Wii NAND.
//
// It is, in this order: the override LAN play sets for its session NAND, the
// folder "nand_root" of "[paths]" in "Config.toml" names (never created), or a
// managed root under the user-data directory that the program creates and
// seeds from the bootstrap payload. Several games sharing one user-data
// directory get managed roots of their own: the first claims "NAND" in an
// owner record ".game", every other one uses "Saves/<its save key>/NAND".
// When no usable root can be had the process ends through the fatal contract.
//
// Only static functions and process-wide values: the discovered root, the
// managed path and the override, each made once on first use.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

class RuntimeNandPath {
 public:
  // The first-run files of the console's "shared2" area, by path relative to
  // both the payload and a NAND root, in the order they are copied.
  static constexpr std::array<std::string_view, 11> kBootstrapFiles = {
      "shared2/wc24/misc.bin",          "shared2/wc24/nwc24dl.bin",       "shared2/wc24/nwc24fl.bin",
      "shared2/wc24/nwc24fls.bin",      "shared2/wc24/nwc24msg.cbk",      "shared2/wc24/nwc24msg.cfg",
      "shared2/wc24/mbox/Readme.txt",   "shared2/wc24/mbox/wc24recv.ctl", "shared2/wc24/mbox/wc24recv.mbx",
      "shared2/wc24/mbox/wc24send.ctl", "shared2/wc24/mbox/wc24send.mbx",
  };
  // Written into every managed root the program created; never read back.
  static constexpr std::string_view kManagedMarker = ".kvrz_glasswork_managed_nand";
  static constexpr std::string_view kOwnerRecord = ".game";

  // The process's NAND root with its console settings file made sure of,
  // decided on the first call. Never returns on failure.
  static const std::filesystem::path& DiscoverNandRootPath();
  // Picks and prepares the root without touching the settings file, anew on
  // every call, so it follows changes of the override.
  static std::filesystem::path ResolveNandRootPath();
  // LAN play's session NAND while a session is pending or running; empty
  // otherwise. Read and written without a lock: LAN play changes it only while
  // a session starts or ends.
  static std::filesystem::path& NandRootOverride();
  // The managed root, created, seeded and marked; never returns on failure.
  static std::filesystem::path CreateManagedNandRoot();
  // The managed root's path, decided on the first call (reads or writes the
  // owner record).
  static const std::filesystem::path& ManagedNandRootPath();
  // The save key of the configured disc root (see GameSaveKeyOf).
  static std::string GameSaveKey();
  static std::optional<std::filesystem::path> BootstrapPayloadPath();
  // Copies every bootstrap file the root lacks; false when there is no
  // payload or a copy failed (the files after it are not tried).
  static bool SeedMissingBootstrapFiles(const std::filesystem::path& root);
  // Copies one file unless anything is at the target already.
  static bool CopyBootstrapFile(const std::filesystem::path& payload, const std::filesystem::path& root,
                                const std::filesystem::path& relative, std::error_code& error);
  // The fatal NAND report; an empty message stands for a generic one.
  [[noreturn]] static void FailNandRoot(std::string_view message, const std::filesystem::path& path);

  // ---- The decisions above with their inputs given, uncached.
  // 16 lower-case hexadecimal digits of a hash over the sorted relative paths
  // and sizes of the disc folder's files; empty when the folder is missing or
  // has no file. Independent of the folder's own location and listing order.
  static std::string GameSaveKeyOf(const std::filesystem::path& disc);
  // "wii_bootstrap" in the executable's folder, else "runtime/assets/wii" in
  // `start` or the nearest of its ancestors: the first that has a
  // "shared2/wc24" folder.
  static std::optional<std::filesystem::path> FindBootstrapPayload(
      const std::optional<std::filesystem::path>& executableDirectory, const std::filesystem::path& start);
  static bool SeedMissingBootstrapFilesFrom(const std::optional<std::filesystem::path>& payload,
                                            const std::filesystem::path& root);
  // "NAND" in the user-data directory, unless its owner record names another
  // game's key: then "Saves/<key>/NAND". Writes the owner record when it has
  // none.
  static std::filesystem::path ChooseManagedNandRoot(const std::filesystem::path& userData, const std::string& key,
                                                     const std::filesystem::path& discRoot);
};
