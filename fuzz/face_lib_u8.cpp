// Any bytes as the face library's U8 archive: the search for the resource
// must stay inside the archive, and what it finds is a non-empty slice of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "runtime/wii/face_lib_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so a read past it is caught.
  const std::vector<uint8_t> archive(data, data + size);
  const std::vector<uint8_t> found = FindInU8(archive, kFaceLibResourceName);
  if (found.size() > archive.size()) std::abort();
  if (!found.empty() &&
      std::search(archive.begin(), archive.end(), found.begin(), found.end()) == archive.end()) {
    std::abort();
  }
  return 0;
}
