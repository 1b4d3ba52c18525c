// The one NAND root of a test process. The file system fixes its root at the
// first use for the life of the process, so every fixture of a program roots
// it in the same temporary folder, with HOME beside it. The configuration is
// left unread: some tests write theirs before its first read.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/wii/nand_file_system.h"
#include "runtime/wii/nand_root.h"
#include "tests/config/config_test_support.h"

namespace process_nand {

inline const std::filesystem::path& Folder() {
  static config_test::TempFolder folder;
  return folder.path();
}

// Roots the process on the first call; the NAND root ("nand" in Folder()).
inline const std::filesystem::path& Root() {
  static const std::filesystem::path root = [] {
    static config_test::ScopedEnvironment environment;
    config_test::UseHomeIn(environment, Folder());
    RuntimeNandPath::NandRootOverride() = Folder() / "nand";
    testing::internal::CaptureStderr();
    std::filesystem::path base = GetNandBasePath();
    (void)testing::internal::GetCapturedStderr();
    return base;
  }();
  return root;
}

}  // namespace process_nand
