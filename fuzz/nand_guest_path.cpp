// Guest NAND paths are whatever the guest passes: any bytes give a canonical
// path without empty, "." or ".." components, and a host path at or below the
// NAND root (or the save redirect's folder), never through a link planted in
// the tree. The first byte picks the redirect's shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/scratch_folder.h"
#include "runtime/wii/nand_file_system.h"

namespace {
namespace fs = std::filesystem;

const std::string kDataDir = "/title/00010000/565a5845/data";

struct Tree {
  fs::path base;
  fs::path saves;
  fs::path outside;
};

// A NAND with a folder link and a file link pointing outside it, and a
// redirect folder with the same.
const Tree& ScratchTree() {
  static const Tree tree = [] {
    const fs::path& scratch = fuzz_scratch::ScratchFolder("ferrowick-fuzz-nand-", true);
    Tree made{scratch / "nand", scratch / "saves", scratch / "outside"};
    std::error_code ignored;
    fs::create_directories(made.base / "shared2", ignored);
    fs::create_directories(made.base / "title/00010000/565a5845/data", ignored);
    fs::create_directories(made.saves, ignored);
    fs::create_directories(made.outside, ignored);
    fs::create_directory_symlink(made.outside, made.base / "shared2" / "link", ignored);
    fs::create_directory_symlink(made.outside, made.saves / "link", ignored);
    return made;
  }();
  return tree;
}

// Whether `path` is `root` or below it and does not pass through the link
// `root` / `link`.
bool AtOrBelow(const fs::path& path, const fs::path& root, const fs::path& link) {
  const std::string text = path.string();
  const std::string prefix = root.string();
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  if (text.size() > prefix.size() && text[prefix.size()] != '/') return false;
  const fs::path relative = path.lexically_relative(root);
  for (const fs::path& part : relative) {
    if (part == "..") return false;
  }
  auto it = relative.begin();
  for (const fs::path& part : link) {
    if (it == relative.end() || *it != part) return true;
    ++it;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Tree& tree = ScratchTree();
  const std::string_view guest(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string canonical = CanonicalNandPath(guest, kDataDir);
  const std::string_view cString = guest.substr(0, guest.find('\0'));
  if (canonical.empty() != cString.empty()) std::abort();
  if (!canonical.empty()) {
    if (canonical.front() != '/' || canonical.find('\\') != std::string::npos) std::abort();
    if (canonical.size() > 1 && canonical.back() == '/') std::abort();
    if (canonical.find("//") != std::string::npos) std::abort();
    if ((canonical + "/").find("/./") != std::string::npos) std::abort();
    if ((canonical + "/").find("/../") != std::string::npos) std::abort();
    if (CanonicalNandPath(canonical, kDataDir) != canonical) std::abort();
  }

  // Never clone here: the copy would leave files behind between inputs.
  RiivolutionSaveRedirectRecord redirect;
  redirect.present = (data[0] & 1) != 0;
  redirect.path = (data[0] & 2) != 0 ? tree.saves : fs::path();
  const fs::path host = TranslateNandPathIn(guest, tree.base, kDataDir, redirect);
  if (host.empty()) return 0;
  if (!AtOrBelow(host, tree.base, "shared2/link") && !(redirect.present && AtOrBelow(host, tree.saves, "link"))) {
    std::abort();
  }
  return 0;
}
